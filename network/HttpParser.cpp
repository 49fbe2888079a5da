// The response parser and its body parsers. Each step takes whole units out of
// the buffer (CR LF lines, or body bytes) and leaves a partial unit for the next
// step, after the session has read more.
#include "HttpParser.h"

#include "ErrorsExt.h"

#include <Kernel/OS.h>
#include <Support/UrlEncoding.h>
#include <Support/ZlibCompressionAlgorithm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

namespace BPrivate {
namespace Network {

namespace {

constexpr const char* kParseStatusOrigin
	= "bool BPrivate::Network::HttpParser::ParseStatus(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::BHttpStatus&)";
constexpr const char* kParseFieldsOrigin
	= "bool BPrivate::Network::HttpParser::ParseFields(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::BHttpFields&)";
constexpr const char* kRawBodyOrigin
	= "virtual BPrivate::Network::BodyParseResult "
	  "BPrivate::Network::HttpRawBodyParser::ParseBody(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::HttpTransferFunction, bool)";
constexpr const char* kChunkedBodyOrigin
	= "virtual BPrivate::Network::BodyParseResult "
	  "BPrivate::Network::HttpChunkedBodyParser::ParseBody(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::HttpTransferFunction, bool)";
constexpr const char* kDecompressionOrigin
	= "virtual BPrivate::Network::BodyParseResult "
	  "BPrivate::Network::HttpBodyDecompression::ParseBody(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::HttpTransferFunction, bool)";
constexpr const char* kCreateStreamOrigin
	= "BZlibCompressionAlgorithm().CreateCompressingOutputStream";
constexpr const char* kStreamWriteOrigin = "BDataIO::WriteExactly()";
constexpr const char* kStreamFlushOrigin = "BZlibDecompressionStream::Flush()";

constexpr const char* kIncompleteBodyText
	= "Message body is incomplete; less data received than expected";
constexpr const char* kShortSinkText
	= "Could not write all available body bytes to the target.";
constexpr const char* kTruncatedCompressedText
	= "Compressed body is incomplete; the body ended before the end of the compressed "
	  "stream";


// Called when no whole line is buffered. A line that has not ended within a full
// buffer never will: nothing more fits, and reading into a full buffer gives
// nothing. With the unread bytes filling the whole capacity (read position 0) the
// line with its CR LF is longer than the buffer; a line that fills the buffer
// exactly, CR LF included, was found by GetNextLine.
void
check_line_fits(const HttpBuffer& buffer, const char* origin)
{
	if (buffer.RemainingBytes() < buffer.Capacity())
		return;
	BString message("The line does not fit the transfer buffer of ");
	message << static_cast<unsigned long>(buffer.Capacity()) << " bytes";
	throw BNetworkRequestError(origin, BNetworkRequestError::ProtocolError, message);
}


// Consumes the next whole line and returns it without its CR LF, read where it
// lies: its bytes stay in place until the next read into the buffer. No value
// while the line is incomplete (after refusing one that can never fit).
inline std::optional<std::string_view>
take_line(HttpBuffer& buffer, const char* origin)
{
	const std::string_view unread = buffer.Data();
	const size_t end = HttpBuffer::FindLineEnd(unread);
	if (end == std::string_view::npos) {
		check_line_fits(buffer, origin);
		return std::nullopt;
	}
	buffer.Skip(end + 2);
	return unread.substr(0, end);
}


// The status code's three characters as strtol reads them in base 10: white
// space, a sign, then digits up to the first other character. No value when
// there is no digit.
std::optional<long>
read_status_code(const char* code)
{
	int i = 0;
	while (i < 3 && (code[i] == ' ' || (code[i] >= '\t' && code[i] <= '\r')))
		i++;
	bool negative = false;
	if (i < 3 && (code[i] == '+' || code[i] == '-')) {
		negative = code[i] == '-';
		i++;
	}
	if (i == 3 || code[i] < '0' || code[i] > '9')
		return std::nullopt;
	long value = 0;
	for (; i < 3 && code[i] >= '0' && code[i] <= '9'; i++)
		value = value * 10 + (code[i] - '0');
	return negative ? -value : value;
}


// hex_digit_value for every byte, so that a chunk size costs one load per digit.
constexpr std::array<int8_t, 256> kHexDigitValues = [] {
	std::array<int8_t, 256> values{};
	for (int c = 0; c < 256; c++)
		values[c] = static_cast<int8_t>(hex_digit_value(static_cast<char>(c)));
	return values;
}();


// The common chunk size line, hex digits and CR LF alone, read in one pass at the
// start of `text`: returns the line's length without the CR LF and sets `size`,
// or returns npos (and leaves `size`) for any other line and one not yet whole,
// which HttpChunkedBodyParser::_ReadChunkSizeLine then reads the same way.
inline size_t
read_plain_chunk_size(std::string_view text, off_t& size)
{
	// Fifteen hex digits cannot overflow a 64-bit size.
	const size_t limit = std::min<size_t>(text.size(), 15);
	uint64_t value = 0;
	size_t i = 0;
	for (int digit; i < limit
			&& (digit = kHexDigitValues[static_cast<unsigned char>(text[i])]) >= 0; i++)
		value = (value << 4) | static_cast<uint64_t>(digit);
	if (i == 0 || i + 1 >= text.size() || text[i] != '\r' || text[i + 1] != '\n')
		return std::string_view::npos;
	size = static_cast<off_t>(value);
	return i;
}


BString
stream_error_text(const BDataIO* stream)
{
	const BZlibDecompressionStream* zlibStream
		= dynamic_cast<const BZlibDecompressionStream*>(stream);
	return zlibStream != nullptr ? BString(zlibStream->ErrorText()) : BString();
}

} // namespace


// #pragma mark - HttpBodyParser


HttpBodyParser::~HttpBodyParser() = default;


std::optional<off_t>
HttpBodyParser::TotalBodySize() const
{
	return std::nullopt;
}


// #pragma mark - HttpRawBodyParser


HttpRawBodyParser::HttpRawBodyParser() = default;


HttpRawBodyParser::HttpRawBodyParser(off_t bodyBytesTotal)
	:
	fBodyBytesTotal(bodyBytesTotal)
{
	if (bodyBytesTotal < 0)
		debugger("A body length cannot be negative");
}


BodyParseResult
HttpRawBodyParser::ParseBody(HttpBuffer& buffer,
	const HttpTransferFunction& writeToBody, bool readEnd)
{
	size_t bytesToRead = buffer.RemainingBytes();
	if (fBodyBytesTotal) {
		off_t left = *fBodyBytesTotal - fTransferredBodySize;
		if (static_cast<off_t>(bytesToRead) > left)
			bytesToRead = static_cast<size_t>(left);
		else if (readEnd && static_cast<off_t>(bytesToRead) < left) {
			throw BNetworkRequestError(kRawBodyOrigin, BNetworkRequestError::ProtocolError,
				kIncompleteBodyText);
		}
	}

	size_t written = buffer.WriteTo(writeToBody, bytesToRead);
	fTransferredBodySize += static_cast<off_t>(written);
	if (written != bytesToRead) {
		throw BNetworkRequestError(kRawBodyOrigin, BNetworkRequestError::SystemError,
			kShortSinkText);
	}

	bool complete = fBodyBytesTotal ? fTransferredBodySize == *fBodyBytesTotal : readEnd;
	return {bytesToRead, bytesToRead, complete};
}


std::optional<off_t>
HttpRawBodyParser::TotalBodySize() const
{
	return fBodyBytesTotal;
}


// #pragma mark - HttpChunkedBodyParser


BodyParseResult
HttpChunkedBodyParser::ParseBody(HttpBuffer& buffer,
	const HttpTransferFunction& writeToBody, bool)
{
	// The end of the data is not looked at: a body whose last chunk never came
	// simply does not complete, and the caller decides what that means. Each
	// state acts only on unread bytes; a step that finds none is not complete.
	// A step mostly holds the end of one chunk's data, the framing and the start
	// of the next chunk's: the states follow each other in that order, without
	// going back through the loop between them.
	size_t totalWritten = 0;
	for (;;) {
		switch (fChunkState) {
			case ChunkState::ChunkData: {
				const size_t unread = buffer.RemainingBytes();
				const size_t bytesToWrite = static_cast<off_t>(unread) > fRemainingChunkSize
					? static_cast<size_t>(fRemainingChunkSize) : unread;
				const size_t written = buffer.WriteTo(writeToBody, bytesToWrite);
				if (written != bytesToWrite) {
					throw BNetworkRequestError(kChunkedBodyOrigin,
						BNetworkRequestError::SystemError, kShortSinkText);
				}
				fTransferredBodySize += static_cast<off_t>(written);
				totalWritten += written;
				fRemainingChunkSize -= static_cast<off_t>(written);
				// Short of the chunk's end, every unread byte was data.
				if (fRemainingChunkSize > 0)
					return {totalWritten, totalWritten, false};
				fChunkState = ChunkState::ChunkDataEnd;
				[[fallthrough]];
			}

			case ChunkState::ChunkDataEnd: {
				// Wait for both bytes, so that a CR LF split across reads is whole.
				const std::string_view unread = buffer.Data();
				if (unread.size() < 2)
					return {totalWritten, totalWritten, false};
				// The next line must be the empty one: anything else before a CR LF,
				// or no CR LF at all, is not.
				if (unread[0] != '\r' || unread[1] != '\n')
					throw BNetworkRequestError(kChunkedBodyOrigin, BNetworkRequestError::ProtocolError);
				buffer.Skip(2);
				fChunkState = ChunkState::ChunkSizeLine;
				[[fallthrough]];
			}

			case ChunkState::ChunkSizeLine: {
				// The size is read where it lies; only the line is consumed.
				const std::string_view unread = buffer.Data();
				size_t lineLength = read_plain_chunk_size(unread, fRemainingChunkSize);
				if (lineLength == std::string_view::npos)
					lineLength = _ReadChunkSizeLine(unread);
				if (lineLength == std::string_view::npos) {
					check_line_fits(buffer, kChunkedBodyOrigin);
					return {totalWritten, totalWritten, false};
				}
				buffer.Skip(lineLength + 2);
				fChunkState = fRemainingChunkSize > 0 ? ChunkState::ChunkData
					: ChunkState::Trailers;
				break;
			}

			case ChunkState::Trailers:
				return {totalWritten, totalWritten, _SkipTrailers(buffer)};

			case ChunkState::ChunkedBodyDone:
				// As in every state, a step without unread bytes is not complete.
				return {totalWritten, totalWritten, buffer.RemainingBytes() > 0};
		}
	}
}


// Drops the trailer field lines that are whole and returns true at the empty line
// that ends the body (a step without any unread bytes is not complete).
bool
HttpChunkedBodyParser::_SkipTrailers(HttpBuffer& buffer)
{
	for (;;) {
		const std::optional<std::string_view> line = take_line(buffer, kChunkedBodyOrigin);
		if (!line)
			return false;
		if (line->empty()) {
			fChunkState = ChunkState::ChunkedBodyDone;
			return true;
		}
	}
}


// Reads any chunk size line at the start of `unread` into fRemainingChunkSize
// and returns its length without the CR LF, or npos while the line is not whole
// (a plain number: an optional returned here stalled the caller on its flag).
size_t
HttpChunkedBodyParser::_ReadChunkSizeLine(std::string_view unread)
{
	const size_t end = HttpBuffer::FindLineEnd(unread);
	if (end != std::string_view::npos)
		fRemainingChunkSize = _ParseChunkSize(unread.substr(0, end));
	return end;
}


// chunk-size [ chunk-ext ], where chunk-ext begins with ";" and is ignored. The
// number is read as strtoll reads base 16: blanks before it, a sign and a "0x"
// prefix pass, and the line counts up to its first NUL byte. A negative size is
// refused like any other bad size: it is not the last chunk. (Read here by hand:
// strtoll's locale handling costs more than the rest of a chunk's framing.)
off_t
HttpChunkedBodyParser::_ParseChunkSize(std::string_view text) const
{
	// No scan stops at or passes a NUL (it is no blank, sign or digit), so the
	// first NUL ends the text wherever it is met.
	const size_t end = text.size();
	size_t i = 0;
	while (i < end && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
		i++;
	bool negative = false;
	if (i < end && (text[i] == '+' || text[i] == '-')) {
		negative = text[i] == '-';
		i++;
	}
	// As with strtoll, "0x" is a prefix only when a digit follows it.
	if (i + 2 < end && text[i] == '0' && (text[i + 1] | 0x20) == 'x'
		&& hex_digit_value(text[i + 2]) >= 0)
		i += 2;

	const size_t digits = i;
	uint64_t value = 0;
	bool overflow = false;
	for (int d; i < end && (d = hex_digit_value(text[i])) >= 0; i++) {
		overflow |= value > (static_cast<uint64_t>(INT64_MAX) >> 4);
		value = (value << 4) | static_cast<uint64_t>(d);
	}
	overflow |= value > static_cast<uint64_t>(INT64_MAX);
	if (i == digits || overflow || (negative && value != 0)
		|| (i < end && text[i] != ';' && text[i] != '\0'))
		throw BNetworkRequestError(kChunkedBodyOrigin, BNetworkRequestError::ProtocolError);
	return static_cast<off_t>(value);
}


// #pragma mark - HttpBodyDecompression


HttpBodyDecompression::HttpBodyDecompression(std::unique_ptr<HttpBodyParser> bodyParser)
	:
	fDecompressedData(std::make_unique<BMallocIO>())
{
	BDataIO* stream = nullptr;
	status_t status = BZlibCompressionAlgorithm::CreateDecompressingOutputStream(
		fDecompressedData.get(), nullptr, stream);
	if (status != B_OK) {
		throw BNetworkRequestError(kCreateStreamOrigin, BNetworkRequestError::SystemError,
			status);
	}
	fDecompressingStream.reset(stream);
	fBodyParser = std::move(bodyParser);
}


HttpBodyDecompression::~HttpBodyDecompression() = default;


BodyParseResult
HttpBodyDecompression::ParseBody(HttpBuffer& buffer,
	const HttpTransferFunction& writeToBody, bool readEnd)
{
	HttpTransferFunction inflate = [this](const std::byte* data, size_t size) -> size_t {
		status_t status = fDecompressingStream->WriteExactly(data, size);
		if (status != B_OK) {
			throw BNetworkRequestError(kStreamWriteOrigin, BNetworkRequestError::SystemError,
				status, stream_error_text(fDecompressingStream.get()));
		}
		return size;
	};
	BodyParseResult result = fBodyParser->ParseBody(buffer, inflate, readEnd);
	fTransferredBodySize += static_cast<off_t>(result.bytesParsed);

	if (readEnd || result.complete) {
		status_t status = fDecompressingStream->Flush();
		if (status != B_OK) {
			throw BNetworkRequestError(kStreamFlushOrigin, BNetworkRequestError::SystemError,
				status, stream_error_text(fDecompressingStream.get()));
		}
	}

	// A body that ends inside the compressed stream must not pass for a whole
	// one. A body without any bytes is empty, as with a Content-Length of 0.
	if (result.complete && fTransferredBodySize > 0) {
		const BZlibDecompressionStream* zlibStream
			= dynamic_cast<const BZlibDecompressionStream*>(fDecompressingStream.get());
		if (zlibStream != nullptr && !zlibStream->IsFinished()) {
			throw BNetworkRequestError(kDecompressionOrigin, BNetworkRequestError::SystemError,
				kTruncatedCompressedText);
		}
	}

	size_t written = 0;
	off_t available = fDecompressedData->Position();
	if (available > 0) {
		written = writeToBody(static_cast<const std::byte*>(fDecompressedData->Buffer()),
			static_cast<size_t>(available));
		if (written != static_cast<size_t>(available)) {
			throw BNetworkRequestError(kDecompressionOrigin, BNetworkRequestError::SystemError,
				B_PARTIAL_WRITE);
		}
		// The next inflated bytes overwrite the delivered ones: the memory stream
		// never grows past what one step inflates.
		fDecompressedData->Seek(0, SEEK_SET);
	}
	return {result.bytesParsed, written, result.complete};
}


std::optional<off_t>
HttpBodyDecompression::TotalBodySize() const
{
	return fBodyParser->TotalBodySize();
}


// #pragma mark - HttpParser


void
HttpParser::SetNoContent()
{
	if (fState == HttpParserState::Body || fState == HttpParserState::Done)
		debugger("Cannot set the parser to no content after parsing of the body has started");
	fBodyKind = HttpBodyKind::NoContent;
}


// status-line = HTTP-version SP status-code SP [ reason-phrase ]
// The version is not looked at. The code is the three characters after the first
// blank, which must be followed by a blank; they are read as strtol reads base 10.
bool
HttpParser::ParseStatus(HttpBuffer& buffer, BHttpStatus& status)
{
	if (fState != HttpParserState::StatusLine)
		debugger("The Status line has already been parsed");

	std::optional<BString> line = buffer.GetNextLine();
	if (!line) {
		check_line_fits(buffer, kParseStatusOrigin);
		return false;
	}

	std::string_view text(*line);
	size_t codeStart = text.find(' ');
	codeStart = codeStart == std::string_view::npos ? 0 : codeStart + 1;
	size_t codeEnd = text.find(' ', codeStart);
	if (codeEnd == std::string_view::npos || codeEnd - codeStart != 3)
		throw BNetworkRequestError(kParseStatusOrigin, BNetworkRequestError::ProtocolError);

	const std::optional<long> value = read_status_code(text.data() + codeStart);
	if (!value)
		throw BNetworkRequestError(kParseStatusOrigin, BNetworkRequestError::ProtocolError);

	status.code = static_cast<int16>(*value);
	status.text = std::move(*line);
	fStatus.code = status.code;
	fState = HttpParserState::HeaderFields;
	return true;
}


bool
HttpParser::ParseFields(HttpBuffer& buffer, BHttpFields& fields)
{
	if (fState != HttpParserState::HeaderFields)
		debugger("The parser is not expecting header fields at this point");

	while (true) {
		// The list copies each line once, into its own storage.
		const std::optional<std::string_view> line = take_line(buffer, kParseFieldsOrigin);
		if (!line)
			return false;
		if (line->empty())
			break;

		fHeaderSectionSize += line->size();
		if (fHeaderSectionSize > kMaxHeaderSectionSize) {
			BString message("The header fields exceed the limit of ");
			message << static_cast<unsigned long>(kMaxHeaderSectionSize)
				<< " bytes for one response";
			throw BNetworkRequestError(kParseFieldsOrigin,
				BNetworkRequestError::ProtocolError, message);
		}
		// Obsolete line folding starts with white space, which the field refuses.
		_NoteFramingField(fields._AddFieldLine(*line));
	}

	if (fBodyKind == HttpBodyKind::NoContent || fStatus.code == 204 || fStatus.code == 304) {
		fBodyKind = HttpBodyKind::NoContent;
		fState = HttpParserState::Done;
		return true;
	}

	// Only "chunked" exactly, as the first Transfer-Encoding field, is chunked; any
	// other value (other letter case, a list of codings) leaves the body framed by
	// Content-Length or by the end of the connection.
	off_t contentLength = 0;
	if (fTransferEncoding != nullptr && fTransferEncoding->Value() == "chunked")
		fBodyKind = HttpBodyKind::Chunked;
	else if (fContentLength != nullptr) {
		contentLength = _ParseContentLength();
		if (contentLength == 0) {
			fBodyKind = HttpBodyKind::NoContent;
			fState = HttpParserState::Done;
			return true;
		}
		fBodyKind = HttpBodyKind::FixedSize;
	}
	fState = HttpParserState::Body;

	switch (fBodyKind) {
		case HttpBodyKind::UntilClose:
			fBodyParser = std::make_unique<HttpRawBodyParser>();
			break;
		case HttpBodyKind::FixedSize:
			fBodyParser = std::make_unique<HttpRawBodyParser>(contentLength);
			break;
		case HttpBodyKind::Chunked:
			fBodyParser = std::make_unique<HttpChunkedBodyParser>();
			break;
		case HttpBodyKind::NoContent:
			break;
	}

	// Content codings are matched exactly too: "GZIP" or "gzip, br" stay as sent.
	if (fContentEncoding != nullptr
		&& (fContentEncoding->Value() == "gzip" || fContentEncoding->Value() == "deflate")) {
		fBodyParser = std::make_unique<HttpBodyDecompression>(std::move(fBodyParser));
	}
	return true;
}


size_t
HttpParser::ParseBody(HttpBuffer& buffer, const HttpTransferFunction& writeToBody,
	bool readEnd)
{
	if (fState != HttpParserState::Body)
		debugger("The parser is not in the correct state to parse a body");

	BodyParseResult result = fBodyParser->ParseBody(buffer, writeToBody, readEnd);
	if (result.complete)
		fState = HttpParserState::Done;
	return result.bytesParsed;
}


std::optional<off_t>
HttpParser::BodyBytesTotal() const noexcept
{
	if (!fBodyParser)
		return std::nullopt;
	return fBodyParser->TotalBodySize();
}


off_t
HttpParser::BodyBytesTransferred() const noexcept
{
	if (!fBodyParser)
		return 0;
	return fBodyParser->TransferredBodySize();
}


// The fields that frame the body, noted as each field line is added, so the end
// of the header section needs no search through the list: the first
// Transfer-Encoding, Content-Encoding and Content-Length, and whether a later
// Content-Length differs from the first. The list keeps its nodes in place.
void
HttpParser::_NoteFramingField(const BHttpFields::Field& field)
{
	const std::string_view name = field.Name();
	switch (name.size()) {
		case 14:
			if (field.Name() == "Content-Length") {
				if (fContentLength == nullptr)
					fContentLength = &field;
				else if (field.Value() != fContentLength->Value())
					fContentLengthsDiffer = true;
			}
			break;
		case 16:
			if (fContentEncoding == nullptr && field.Name() == "Content-Encoding")
				fContentEncoding = &field;
			break;
		case 17:
			if (fTransferEncoding == nullptr && field.Name() == "Transfer-Encoding")
				fTransferEncoding = &field;
			break;
	}
}


// Every Content-Length field must carry the same text as the first; that text
// is read as strtoll reads base 10 (digits after blanks and a sign, anything after
// the digits ignored). A negative length is refused: no body has one.
off_t
HttpParser::_ParseContentLength() const
{
	if (fContentLengthsDiffer) {
		throw BNetworkRequestError(kParseFieldsOrigin, BNetworkRequestError::ProtocolError,
			"Multiple Content-Length fields with differing values");
	}

	std::string value(fContentLength->Value());
	char* end = nullptr;
	errno = 0;
	long long length = strtoll(value.c_str(), &end, 10);
	if (end == value.c_str() || errno == ERANGE || length < 0) {
		throw BNetworkRequestError(kParseFieldsOrigin, BNetworkRequestError::ProtocolError,
			"Cannot parse Content-Length field value (logic_error)");
	}
	return static_cast<off_t>(length);
}

} // namespace Network
} // namespace BPrivate
