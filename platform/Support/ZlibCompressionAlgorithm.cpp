#include "ZlibCompressionAlgorithm.h"

#include "Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>


// Owns one z_stream set up for inflating; inflateEnd runs whatever way the stream
// goes. The output block is kept with it so that a Write allocates nothing; at 64
// KiB, twice the window, most matches copy from the block itself rather than from
// zlib's window, and one block takes what a step's input usually inflates to.
//
// A gzip member's CRC-32 is computed here (crc32_update is faster than zlib's own)
// and checked against the trailer, together with the length; zlib's check is
// turned off once the header is behind, so that the header's own CRC, if it has
// one, is still checked by zlib.
class BZlibDecompressionStream::Inflater {
public:
	Inflater() = default;
	Inflater(const Inflater&) = delete;
	Inflater& operator=(const Inflater&) = delete;
	~Inflater()
	{
		if (fInitialized)
			inflateEnd(&fStream);
	}

	// windowBits 15 + 32: zlib or gzip wrapper, found from the header.
	int Init()
	{
		int result = inflateInit2(&fStream, 15 + 32);
		fInitialized = result == Z_OK;
		return result;
	}

	// Called after each reset for a gzip member.
	int StartGzipMember()
	{
		fGzipHeader = {};
		fCrc = 0;
		fLength = 0;
		fOwnCheck = false;
		int result = inflateGetHeader(&fStream, &fGzipHeader);
		if (result == Z_OK)
			result = inflateValidate(&fStream, 1);
		return result;
	}

	// After each inflate call of a gzip member: adds what it produced to the check
	// and keeps the last eight bytes it took, the trailer once the member ends.
	void NoteGzipProgress(const unsigned char* taken, size_t takenSize,
		const unsigned char* produced, size_t producedSize)
	{
		fCrc = crc32_update(fCrc, produced, producedSize);
		fLength += static_cast<uint32>(producedSize);
		if (takenSize >= sizeof(fTail))
			memcpy(fTail, taken + takenSize - sizeof(fTail), sizeof(fTail));
		else if (takenSize > 0) {
			memmove(fTail, fTail + takenSize, sizeof(fTail) - takenSize);
			memcpy(fTail + sizeof(fTail) - takenSize, taken, takenSize);
		}
		if (!fOwnCheck && fGzipHeader.done == 1 && inflateValidate(&fStream, 0) == Z_OK)
			fOwnCheck = true;
	}

	// The check of a member that has just ended; nullptr when it holds, else the
	// reason in zlib's words. Trailer: CRC-32 and length, both little-endian.
	const char* GzipTrailerFault() const
	{
		if (!fOwnCheck)
			return nullptr;
		if (little_endian_32(fTail) != fCrc)
			return "incorrect data check";
		if (little_endian_32(fTail + 4) != fLength)
			return "incorrect length check";
		return nullptr;
	}

	z_stream fStream = {};
	bool fInitialized = false;
	unsigned char fOut[65536];

private:
	static uint32 little_endian_32(const unsigned char* bytes)
	{
		return static_cast<uint32>(bytes[0]) | static_cast<uint32>(bytes[1]) << 8
			| static_cast<uint32>(bytes[2]) << 16 | static_cast<uint32>(bytes[3]) << 24;
	}

	gz_header fGzipHeader = {};
	uint32 fCrc = 0;
	uint32 fLength = 0;
	bool fOwnCheck = false;
	unsigned char fTail[8] = {};
};


static constexpr int kAutoHeaderWindowBits = 15 + 32;
static constexpr int kRawDeflateWindowBits = -15;
static const char* const kTrailingDataText
	= "Unexpected data after the end of the compressed stream";


static bool
is_gzip_magic(const unsigned char header[2])
{
	return header[0] == 0x1f && header[1] == 0x8b;
}


// RFC 1950: CMF (method 8, window at most 32 KiB) and FLG, with CMF * 256 + FLG a
// multiple of 31. Raw deflate almost never starts like this: it would take a
// stored first block with non-zero padding bits.
static bool
is_zlib_header(const unsigned char header[2])
{
	return (header[0] & 0x0f) == 8 && (header[0] >> 4) <= 7
		&& (header[0] * 256 + header[1]) % 31 == 0;
}


status_t
BZlibCompressionAlgorithm::CreateDecompressingOutputStream(BDataIO* output,
	const void* parameters, BDataIO*& stream)
{
	if (output == nullptr || parameters != nullptr)
		return B_BAD_VALUE;

	std::unique_ptr<BZlibDecompressionStream::Inflater> inflater(
		new(std::nothrow) BZlibDecompressionStream::Inflater);
	if (!inflater)
		return B_NO_MEMORY;
	switch (inflater->Init()) {
		case Z_OK:
			break;
		case Z_MEM_ERROR:
			return B_NO_MEMORY;
		default:
			return B_ERROR;
	}

	BZlibDecompressionStream* created
		= new(std::nothrow) BZlibDecompressionStream(output, std::move(inflater));
	if (created == nullptr)
		return B_NO_MEMORY;
	stream = created;
	return B_OK;
}


BZlibDecompressionStream::BZlibDecompressionStream(BDataIO* output,
	std::unique_ptr<Inflater> inflater)
	:
	fOutput(output),
	fInflater(std::move(inflater))
{
}


BZlibDecompressionStream::~BZlibDecompressionStream() = default;


ssize_t
BZlibDecompressionStream::Write(const void* buffer, size_t size)
{
	const unsigned char* data = static_cast<const unsigned char*>(buffer);
	size_t left = size;
	while (left > 0) {
		switch (fState) {
			case State::Header: {
				size_t take = std::min(left, sizeof(fHeader) - fHeaderLength);
				std::copy_n(data, take, fHeader + fHeaderLength);
				fHeaderLength += take;
				data += take;
				left -= take;
				// After a gzip member a stray first byte is refused at once, not
				// kept waiting for a second one that may never come.
				if (fGzip && fHeader[0] != 0x1f)
					return _Fail(B_BAD_DATA, kTrailingDataText);
				if (fHeaderLength < sizeof(fHeader))
					break;
				status_t status = _StartStream();
				if (status != B_OK)
					return status;
				break;
			}

			case State::Inflating: {
				size_t consumed = 0;
				status_t status = _Inflate(data, left, consumed);
				if (status != B_OK)
					return status;
				data += consumed;
				left -= consumed;
				break;
			}

			case State::Finished:
				// Only gzip allows another member after the end of one.
				if (!fGzip)
					return _Fail(B_BAD_DATA, kTrailingDataText);
				fState = State::Header;
				break;

			case State::Failed:
				return fStatus;
		}
	}
	if (fState == State::Failed)
		return fStatus;
	return static_cast<ssize_t>(size);
}


status_t
BZlibDecompressionStream::Flush()
{
	switch (fState) {
		case State::Failed:
			return fStatus;

		case State::Inflating: {
			// Everything is written out as it is inflated; this only picks up what
			// zlib might still hold back.
			size_t consumed = 0;
			status_t status = _Inflate(nullptr, 0, consumed);
			if (status != B_OK)
				return status;
			break;
		}

		case State::Header:
		case State::Finished:
			break;
	}
	status_t status = fOutput->Flush();
	if (status != B_OK)
		return _Fail(status, "Cannot flush the output of the inflated data");
	return B_OK;
}


bool
BZlibDecompressionStream::IsFinished() const
{
	return fState == State::Finished;
}


// Picks the format from the two header bytes now in fHeader and feeds them in.
status_t
BZlibDecompressionStream::_StartStream()
{
	z_stream& stream = fInflater->fStream;
	int result;
	if (fGzip) {
		// Past the end of a gzip member: only another member may follow.
		if (!is_gzip_magic(fHeader))
			return _Fail(B_BAD_DATA, kTrailingDataText);
		result = inflateReset(&stream);
	} else if (is_gzip_magic(fHeader)) {
		fGzip = true;
		result = inflateReset2(&stream, kAutoHeaderWindowBits);
	} else if (is_zlib_header(fHeader)) {
		result = inflateReset2(&stream, kAutoHeaderWindowBits);
	} else
		result = inflateReset2(&stream, kRawDeflateWindowBits);
	if (result == Z_OK && fGzip)
		result = fInflater->StartGzipMember();
	if (result != Z_OK)
		return _Fail(B_ERROR, "Cannot reset the inflater");

	fState = State::Inflating;
	fHeaderLength = 0;
	size_t consumed = 0;
	status_t status = _Inflate(fHeader, sizeof(fHeader), consumed);
	if (status != B_OK)
		return status;
	if (consumed < sizeof(fHeader)) {
		// A raw deflate stream can be as short as two bytes; anything less
		// leaves a byte after its end.
		return _Fail(B_BAD_DATA, kTrailingDataText);
	}
	return B_OK;
}


// Inflates `size` bytes (none: only drain what zlib holds) and writes the output
// on. Stops early at the end of the compressed stream; `consumed` tells how far.
status_t
BZlibDecompressionStream::_Inflate(const unsigned char* data, size_t size,
	size_t& consumed)
{
	z_stream& stream = fInflater->fStream;
	consumed = 0;
	while (true) {
		// avail_in is 32 bits wide: feed a larger run in slices.
		size_t slice = std::min<size_t>(size - consumed, UINT32_MAX);
		stream.next_in = const_cast<unsigned char*>(data + consumed);
		stream.avail_in = static_cast<uInt>(slice);
		stream.next_out = fInflater->fOut;
		stream.avail_out = sizeof(fInflater->fOut);

		int result = inflate(&stream, size == 0 ? Z_SYNC_FLUSH : Z_NO_FLUSH);

		size_t taken = slice - stream.avail_in;
		consumed += taken;
		fBytesIn += static_cast<off_t>(taken);
		size_t produced = sizeof(fInflater->fOut) - stream.avail_out;
		if (fGzip) {
			fInflater->NoteGzipProgress(data + consumed - taken, taken, fInflater->fOut,
				produced);
		}
		if (produced > 0) {
			status_t status = fOutput->WriteExactly(fInflater->fOut, produced);
			if (status != B_OK)
				return _Fail(status, "Cannot write the inflated data");
			fBytesOut += static_cast<off_t>(produced);
		}

		switch (result) {
			case Z_OK:
				break;
			case Z_STREAM_END:
				if (fGzip) {
					if (const char* fault = fInflater->GzipTrailerFault()) {
						return _Fail(B_BAD_DATA,
							std::string("Invalid compressed data: ") + fault);
					}
				}
				fState = State::Finished;
				return B_OK;
			case Z_BUF_ERROR:
				// No progress was possible: all input is used and no output is
				// pending.
				return B_OK;
			case Z_NEED_DICT:
				return _Fail(B_BAD_DATA,
					"Invalid compressed data: a preset dictionary is required");
			case Z_DATA_ERROR:
				return _Fail(B_BAD_DATA, std::string("Invalid compressed data: ")
					+ (stream.msg != nullptr ? stream.msg : "corrupt stream"));
			case Z_MEM_ERROR:
				return _Fail(B_NO_MEMORY, "Out of memory while inflating");
			default:
				return _Fail(B_ERROR, std::string("Inflater failure: ")
					+ (stream.msg != nullptr ? stream.msg : "unknown"));
		}

		// Output space left over means zlib has nothing more for now.
		if (consumed == size && stream.avail_out > 0)
			return B_OK;
	}
}


status_t
BZlibDecompressionStream::_Fail(status_t status, std::string text)
{
	fState = State::Failed;
	fStatus = status;
	fErrorText = std::move(text);
	return status;
}
