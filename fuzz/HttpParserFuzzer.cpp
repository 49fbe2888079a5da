// Arbitrary bytes through the response parser, cut into pieces of the fuzzer's
// choosing and read the way the session reads them: one read into the 8192-byte
// transfer buffer, then one parse step, the end of the data when a read gives
// nothing.
//
// Input: a flags byte (bit 0: the answer to a HEAD request), a count k (at most
// 16), k piece sizes as 16-bit little-endian numbers (0 reads as 1; the sizes
// repeat), then the response. Without sizes every read takes what fits.
#include "HttpParser.h"

#include "ErrorsExt.h"
#include "HttpBuffer.h"
#include "HttpFields.h"
#include "HttpResult.h"

#include <Support/DataIO.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace BPrivate::Network;

namespace {

// The sink keeps at most this much, so that an inflated body costs bounded memory
// however large it grows.
constexpr size_t kSinkKeep = 1024 * 1024;


class PieceSource : public BDataIO {
public:
	PieceSource(const uint8_t* data, size_t size, std::vector<size_t> pieces)
		:
		fData(data),
		fSize(size),
		fPieces(std::move(pieces))
	{
	}

	ssize_t Read(void* buffer, size_t size) override
	{
		size_t count = std::min(size, fSize - fOffset);
		if (!fPieces.empty()) {
			count = std::min(count, fPieces[fNextPiece]);
			fNextPiece = (fNextPiece + 1) % fPieces.size();
		}
		memcpy(buffer, fData + fOffset, count);
		fOffset += count;
		return static_cast<ssize_t>(count);
	}

private:
	const uint8_t* fData;
	size_t fSize;
	size_t fOffset = 0;
	std::vector<size_t> fPieces;
	size_t fNextPiece = 0;
};


bool
is_decoded(const BHttpFields& fields)
{
	BHttpFields::ConstIterator encoding = fields.FindField("Content-Encoding");
	return encoding != fields.end()
		&& (encoding->Value() == "gzip" || encoding->Value() == "deflate");
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	const bool head = (data[0] & 1) != 0;
	const size_t count = std::min<size_t>(data[1], 16);
	size_t offset = 2;
	std::vector<size_t> pieces;
	for (size_t i = 0; i < count && offset + 2 <= size; i++, offset += 2)
		pieces.push_back(std::max<size_t>(1, data[offset] | (data[offset + 1] << 8)));

	PieceSource source(data + offset, size - offset, std::move(pieces));
	HttpBuffer buffer(kHttpBufferSize);
	HttpParser parser;
	if (head)
		parser.SetNoContent();
	BHttpStatus status;
	BHttpFields fields;
	std::string body;
	size_t sinkBytes = 0;
	HttpTransferFunction sink = [&](const std::byte* bytes, size_t length) {
		if (body.size() + length > kSinkKeep)
			body.clear();
		body.append(reinterpret_cast<const char*>(bytes), std::min(length, kSinkKeep));
		sinkBytes += length;
		return length;
	};

	off_t stepSum = 0;
	size_t reads = 0;
	try {
		for (bool done = false; !done;) {
			// Each read brings a byte or ends the data: more reads than bytes
			// means the parser waits for something that cannot come.
			if (++reads > size + 1)
				__builtin_trap();
			ssize_t bytesRead = buffer.ReadFrom(&source);
			bool readEnd = bytesRead == 0;
			switch (parser.State()) {
				case HttpParserState::StatusLine:
					if (!parser.ParseStatus(buffer, status)) {
						done = readEnd;
						break;
					}
					[[fallthrough]];
				case HttpParserState::HeaderFields:
					if (!parser.ParseFields(buffer, fields)) {
						done = readEnd;
						break;
					}
					if (!parser.HasContent()) {
						done = true;
						break;
					}
					[[fallthrough]];
				case HttpParserState::Body:
					stepSum += static_cast<off_t>(parser.ParseBody(buffer, sink, readEnd));
					done = parser.Complete() || readEnd;
					break;
				case HttpParserState::Done:
					done = true;
					break;
			}
		}
	} catch (const BError&) {
		// Refusing a response is an answer; anything else thrown is a finding. A
		// step that threw reported no count, so the counts below need not agree.
		return 0;
	}

	// What the steps reported is what the parser counted, and a complete body of
	// known size has exactly that size; without a content coding every body byte
	// taken reached the sink.
	if (parser.BodyBytesTransferred() != stepSum)
		__builtin_trap();
	std::optional<off_t> total = parser.BodyBytesTotal();
	if (parser.Complete() && total && *total != stepSum)
		__builtin_trap();
	if (!is_decoded(fields) && static_cast<off_t>(sinkBytes) != stepSum)
		__builtin_trap();
	return 0;
}
