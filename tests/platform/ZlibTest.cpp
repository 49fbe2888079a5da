// The inflating stream: every wrapper it detects, fed whole, byte by byte and in
// random pieces; and the ways compressed data goes wrong (corrupt, cut short,
// followed by more bytes), none of which may pass as a good stream.
#include <Support/ZlibCompressionAlgorithm.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Format { Gzip, Zlib, Raw };

const char*
format_name(Format format)
{
	switch (format) {
		case Format::Gzip: return "gzip";
		case Format::Zlib: return "zlib";
		case Format::Raw: return "raw";
	}
	return "?";
}


// Compresses everything in one deflate() call. The dictionary and the gzip header are optional;
// the header may only be given with Format::Gzip, as zlib refuses it for other wrappers.
std::string
compress(const std::string& data, Format format, const std::string& dictionary = {},
	gz_header* gzipHeader = nullptr)
{
	int windowBits = 15;
	switch (format) {
		// zlib picks the wrapper by this number: 15 is the 32 KB window with a zlib wrapper,
		// adding 16 asks for gzip, and a negative value gives raw deflate without header or
		// checksum.
		case Format::Gzip: windowBits = 15 + 16; break;
		case Format::Zlib: windowBits = 15; break;
		case Format::Raw: windowBits = -15; break;
	}
	z_stream stream = {};
	EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
		Z_DEFAULT_STRATEGY), Z_OK);
	// Has to come before the first deflate() call. With the zlib wrapper it also puts the
	// dictionary's checksum into the header, so the data can't be inflated without that
	// dictionary.
	if (!dictionary.empty()) {
		deflateSetDictionary(&stream,
			reinterpret_cast<const Bytef*>(dictionary.data()),
			static_cast<uInt>(dictionary.size()));
	}
	if (gzipHeader != nullptr) {
		EXPECT_EQ(deflateSetHeader(&stream, gzipHeader), Z_OK);
	}
	// Room to spare for a gzip header's optional fields.
	std::string out(deflateBound(&stream, data.size()) + 16, '\0');
	// zlib declares its input pointer without const but does not write through it.
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
	stream.avail_in = static_cast<uInt>(data.size());
	stream.next_out = reinterpret_cast<Bytef*>(out.data());
	stream.avail_out = static_cast<uInt>(out.size());
	// Z_FINISH reaches Z_STREAM_END in a single call only because deflateBound() reserved enough
	// room; with a smaller buffer it would return Z_OK and need more calls.
	EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
	out.resize(stream.total_out);
	deflateEnd(&stream);
	return out;
}


// Text with long repeats and stretches of noise, so that both literal and match
// codes occur.
std::string
sample_payload(size_t size)
{
	// The fixed seed gives the same payload on each run, so a failure can be repeated.
	std::mt19937 random(7);
	std::string data;
	while (data.size() < size) {
		// About one round in three adds 200 random bytes, the others a 45-byte sentence.
		if (random() % 3 == 0) {
			for (int i = 0; i < 200; i++)
				data += static_cast<char>(random());
		} else
			data += "The quick brown fox jumps over the lazy dog. ";
	}
	// The last round usually overshoots, so the text is cut to the exact size.
	data.resize(size);
	return data;
}


// A gzip member whose header carries its own CRC (FHCRC).
std::string
compress_gzip_with_header_crc(const std::string& data)
{
	gz_header header = {};
	// Makes zlib set the header CRC flag and add two CRC bytes after the header. The struct has to
	// live until deflate() has run, which it does, as compress() finishes before returning.
	header.hcrc = 1;
	return compress(data, Format::Gzip, {}, &header);
}


std::string
output_text(const BMallocIO& output)
{
	// The length is passed along because the payload may contain zero bytes.
	return std::string(static_cast<const char*>(output.Buffer()), output.BufferLength());
}


// Joins a decompressing stream to a memory buffer. The output is declared before the stream so
// that it is destroyed after it, since the stream writes into it.
struct Inflating {
	Inflating()
	{
		BDataIO* created = nullptr;
		EXPECT_EQ(BZlibCompressionAlgorithm::CreateDecompressingOutputStream(&output,
			nullptr, created), B_OK);
		// The factory hands out a BDataIO; the cast gives the tests access to IsFinished(),
		// ErrorText() and the byte counters.
		stream.reset(static_cast<BZlibDecompressionStream*>(created));
	}

	// Writes the data in pieces of the given sizes (the last one takes the rest);
	// returns the first failure or B_OK.
	status_t Feed(const std::string& data, const std::vector<size_t>& pieces = {})
	{
		size_t offset = 0;
		// Runs until the data is used up, not the list. With 25 bytes and pieces {10} it writes 10
		// and then 15; sizes beyond the data are trimmed. Empty data causes no Write() at all.
		for (size_t i = 0; offset < data.size(); i++) {
			size_t size = i < pieces.size() ? std::min(pieces[i], data.size() - offset)
				: data.size() - offset;
			ssize_t result = stream->Write(data.data() + offset, size);
			if (result < 0)
				return static_cast<status_t>(result);
			// A write that succeeds must take all it was given; there are no short writes.
			EXPECT_EQ(result, static_cast<ssize_t>(size));
			offset += size;
		}
		return B_OK;
	}

	BMallocIO output;
	std::unique_ptr<BZlibDecompressionStream> stream;
};


// Pieces of 1 to 97 bytes, repeatable for a given seed. Their sum may pass the total, which Feed()
// trims.
std::vector<size_t>
random_pieces(size_t total, unsigned seed)
{
	std::mt19937 random(seed);
	std::vector<size_t> pieces;
	for (size_t sum = 0; sum < total;) {
		size_t piece = 1 + random() % 97;
		pieces.push_back(piece);
		sum += piece;
	}
	return pieces;
}


const Format kFormats[] = {Format::Gzip, Format::Zlib, Format::Raw};

} // namespace


TEST(ZlibTest, InflatesEveryWrapperWhateverTheWriteSizes)
{
	// Even the empty payload compresses to some bytes, so each format has a real stream to feed.
	const std::string payloads[] = {std::string(), "hello", sample_payload(64 * 1024)};
	for (Format format : kFormats) {
		for (const std::string& payload : payloads) {
			std::string compressed = compress(payload, format);
			const std::pair<const char*, std::vector<size_t>> splits[] = {
				{"whole", {}},
				{"byte by byte", std::vector<size_t>(compressed.size(), 1)},
				{"random pieces", random_pieces(compressed.size(), 42)},
			};
			for (const auto& [splitName, pieces] : splits) {
				SCOPED_TRACE(std::string(format_name(format)) + ", "
					+ std::to_string(payload.size()) + " bytes, " + splitName);
				Inflating inflating;
				ASSERT_EQ(inflating.Feed(compressed, pieces), B_OK)
					<< inflating.stream->ErrorText();
				EXPECT_EQ(inflating.stream->Flush(), B_OK);
				EXPECT_TRUE(inflating.stream->IsFinished());
				EXPECT_EQ(output_text(inflating.output), payload);
				// The input count includes the wrapper's header and trailer, not just the deflate
				// data.
				EXPECT_EQ(inflating.stream->BytesIn(), static_cast<off_t>(compressed.size()));
				EXPECT_EQ(inflating.stream->BytesOut(), static_cast<off_t>(payload.size()));
				EXPECT_STREQ(inflating.stream->ErrorText(), "");
			}
		}
	}
}


TEST(ZlibTest, WritesOutWhatIsInflatedBeforeTheEnd)
{
	// Half of the compressed data must already give a good part of the payload:
	// nothing is held back until the end of the stream.
	std::string payload = sample_payload(256 * 1024);
	std::string compressed = compress(payload, Format::Gzip);
	Inflating inflating;
	ASSERT_EQ(inflating.Feed(compressed.substr(0, compressed.size() / 2)), B_OK);
	ASSERT_EQ(inflating.stream->Flush(), B_OK);
	std::string partial = output_text(inflating.output);
	// A quarter is a loose bound: noise and text compress differently, so half of the input need
	// not give half of the payload.
	EXPECT_GT(partial.size(), payload.size() / 4);
	EXPECT_EQ(partial, payload.substr(0, partial.size()));
	EXPECT_FALSE(inflating.stream->IsFinished());
}


TEST(ZlibTest, StreamCutShortIsNotFinished)
{
	std::string payload = sample_payload(10000);
	for (Format format : kFormats) {
		std::string compressed = compress(payload, format);
		// Cut inside the header, inside the data, and right before the last byte.
		for (size_t keep : {size_t(1), size_t(2), compressed.size() / 2, compressed.size() - 1}) {
			SCOPED_TRACE(std::string(format_name(format)) + ", keep " + std::to_string(keep));
			Inflating inflating;
			// Running out of input is no error: Feed() and Flush() both succeed. Only IsFinished()
			// tells a cut stream from a whole one, so a caller has to ask it at the end.
			EXPECT_EQ(inflating.Feed(compressed.substr(0, keep)), B_OK);
			EXPECT_EQ(inflating.stream->Flush(), B_OK);
			EXPECT_FALSE(inflating.stream->IsFinished());
		}
	}
}


TEST(ZlibTest, BytesAfterTheEndAreRefused)
{
	const std::string kText = "Unexpected data after the end of the compressed stream";
	for (Format format : kFormats) {
		std::string compressed = compress("payload", format);
		// In the same write, in a write of their own, and a lone byte at the end.
		for (const std::string& trailer : {std::string("junk"), std::string("x"),
				std::string("\x1f")}) {
			for (bool separate : {false, true}) {
				SCOPED_TRACE(std::string(format_name(format)) + ", trailer \"" + trailer
					+ "\"" + (separate ? ", separate write" : ""));
				Inflating inflating;
				status_t status;
				if (separate) {
					ASSERT_EQ(inflating.Feed(compressed), B_OK);
					status = inflating.Feed(trailer);
				} else
					status = inflating.Feed(compressed + trailer);
				// 0x1f is the first byte of the gzip signature, so the stream has to wait for the
				// next byte before it can refuse. For zlib and raw data there is no second member
				// and the same byte is refused at once.
				if (format == Format::Gzip && trailer == "\x1f") {
					// Could be the start of another gzip member.
					EXPECT_EQ(status, B_OK);
					EXPECT_FALSE(inflating.stream->IsFinished());
					continue;
				}
				EXPECT_EQ(status, B_BAD_DATA);
				EXPECT_EQ(inflating.stream->ErrorText(), kText);
				// The payload before the trailer has already been written out when the error is
				// found.
				EXPECT_EQ(output_text(inflating.output), "payload");
				// Holds in the separate case too, where the stream was complete until the trailer
				// arrived.
				EXPECT_FALSE(inflating.stream->IsFinished());
			}
		}
	}
}


TEST(ZlibTest, ConcatenatedGzipMembersInflateInOrder)
{
	std::string compressed = compress("first ", Format::Gzip)
		+ compress("second", Format::Gzip);
	Inflating inflating;
	// One byte per write puts the border between the members, and the second member's signature,
	// across separate writes.
	ASSERT_EQ(inflating.Feed(compressed, std::vector<size_t>(compressed.size(), 1)), B_OK);
	EXPECT_TRUE(inflating.stream->IsFinished());
	EXPECT_EQ(output_text(inflating.output), "first second");

	// A zlib stream after a gzip member is not another member.
	Inflating mixed;
	// The zlib header starts with 0x78 rather than 0x1f, so it counts as unexpected data.
	EXPECT_EQ(mixed.Feed(compress("first", Format::Gzip) + compress("x", Format::Zlib)),
		B_BAD_DATA);
}


TEST(ZlibTest, CorruptDataFailsWithTheZlibReason)
{
	std::string payload = sample_payload(5000);
	std::string gzip = compress(payload, Format::Gzip);
	std::string zlib = compress(payload, Format::Zlib);
	std::string gzipBadCrc = gzip;
	// A gzip member ends in eight bytes: the CRC-32, then the length, both with the low byte
	// first. Index size - 8 is therefore the lowest CRC byte.
	gzipBadCrc[gzipBadCrc.size() - 8] ^= 0x55;
	std::string zlibBadAdler = zlib;
	// A zlib stream ends in its Adler-32, so the last byte belongs to the checksum.
	zlibBadAdler.back() ^= 0x55;
	std::string gzipBadMethod = gzip;
	// Byte 2 of a gzip header names the compression method, and 8, deflate, is the one zlib knows.
	gzipBadMethod[2] = 7;
	std::string gzipBadLength = gzip;
	// Flips the lowest bit of the highest length byte: the stored length becomes 5000 + 16777216 =
	// 16782216, while the CRC still matches.
	gzipBadLength[gzipBadLength.size() - 1] ^= 0x01;

	const struct {
		const char* name;
		std::string data;
		const char* reason;
	} cases[] = {
		{"plain text read as raw deflate", "this is not compressed at all", nullptr},
		{"gzip with a wrong CRC", gzipBadCrc, "incorrect data check"},
		{"zlib with a wrong Adler-32", zlibBadAdler, "incorrect data check"},
		{"gzip with an unknown method", gzipBadMethod, "unknown compression method"},
		{"gzip with a wrong length", gzipBadLength, "incorrect length check"},
		{"zlib needing a dictionary", compress("abc", Format::Zlib, "dictionary"),
			"a preset dictionary is required"},
	};
	for (const auto& test : cases) {
		SCOPED_TRACE(test.name);
		Inflating inflating;
		EXPECT_EQ(inflating.Feed(test.data), B_BAD_DATA);
		std::string text = inflating.stream->ErrorText();
		// rfind() with position 0 can only match at the very start, so this is a prefix check.
		EXPECT_EQ(text.rfind("Invalid compressed data: ", 0), 0u) << text;
		if (test.reason != nullptr) {
			EXPECT_NE(text.find(test.reason), std::string::npos) << text;
		}
		// Some reason must follow the prefix, also in the case that names none because its wording
		// is left open.
		EXPECT_GT(text.size(), strlen("Invalid compressed data: "));
		EXPECT_FALSE(inflating.stream->IsFinished());

		// The failure sticks.
		EXPECT_EQ(inflating.stream->Write("x", 1), B_BAD_DATA);
		// Even an empty write returns the earlier failure.
		EXPECT_EQ(inflating.stream->Write("x", 0), B_BAD_DATA);
		EXPECT_EQ(inflating.stream->Flush(), B_BAD_DATA);
	}
}


// The CRC-32 and length of a gzip member are checked however the writes fall
// around the trailer, also when the data takes many output blocks.
TEST(ZlibTest, GzipTrailerIsCheckedHoweverTheWritesFall)
{
	std::string payload = sample_payload(300 * 1024);
	std::string good = compress(payload, Format::Gzip);
	const size_t size = good.size();
	std::string badCrcLow = good;
	// Counted from the end, the CRC takes size - 8 to size - 5 and the length size - 4 to size -
	// 1. The four variants flip one bit in the outer bytes of each field, so a check that skipped
	// part of a field would show.
	badCrcLow[size - 8] ^= 0x01;
	std::string badCrcHigh = good;
	badCrcHigh[size - 5] ^= 0x80;
	std::string badLength = good;
	badLength[size - 4] ^= 0x01;
	std::string badLengthHigh = good;
	badLengthHigh[size - 1] ^= 0x40;

	const struct {
		const char* name;
		const std::string& data;
		const char* text;
	} cases[] = {
		{"good", good, nullptr},
		{"CRC, low byte", badCrcLow, "Invalid compressed data: incorrect data check"},
		{"CRC, high byte", badCrcHigh, "Invalid compressed data: incorrect data check"},
		{"length, low byte", badLength, "Invalid compressed data: incorrect length check"},
		{"length, high byte", badLengthHigh,
			"Invalid compressed data: incorrect length check"},
	};
	// Flipping bits keeps the size, so these splits fit all five variants. A plain gzip header is
	// ten bytes long, and {size - 6} leaves two CRC bytes in the first write and the other two in
	// the second.
	const std::pair<const char*, std::vector<size_t>> splits[] = {
		{"whole", {}},
		{"header apart", {10}},
		{"trailer split inside the CRC", {size - 6}},
		{"trailer split between CRC and length", {size - 4}},
		{"last byte apart", {size - 1}},
		{"byte by byte", std::vector<size_t>(size, 1)},
		{"random pieces", random_pieces(size, 9)},
	};
	for (const auto& test : cases) {
		for (const auto& [splitName, pieces] : splits) {
			SCOPED_TRACE(std::string(test.name) + ", " + splitName);
			Inflating inflating;
			status_t status = inflating.Feed(test.data, pieces);
			// The whole payload is out even when the trailer is wrong, because the trailer comes
			// after the data. Only the status tells the two apart, so output must not be taken as
			// good before it is known.
			EXPECT_EQ(output_text(inflating.output), payload);
			if (test.text == nullptr) {
				EXPECT_EQ(status, B_OK) << inflating.stream->ErrorText();
				EXPECT_TRUE(inflating.stream->IsFinished());
				continue;
			}
			EXPECT_EQ(status, B_BAD_DATA);
			EXPECT_STREQ(inflating.stream->ErrorText(), test.text);
			EXPECT_FALSE(inflating.stream->IsFinished());
			EXPECT_EQ(inflating.stream->Flush(), B_BAD_DATA);
		}
	}
}


// zlib still checks a header's own CRC, and each member of several has its own
// check.
TEST(ZlibTest, GzipHeaderCrcAndEveryMemberAreChecked)
{
	std::string payload = sample_payload(100 * 1024);
	std::string withHeaderCrc = compress_gzip_with_header_crc(payload);
	// Byte 3 holds the header flags and 0x02 is the header CRC bit. Without it byte 10 would be
	// deflate data and the next case would test something else.
	ASSERT_EQ(withHeaderCrc[3] & 0x02, 0x02);
	std::string badHeaderCrc = withHeaderCrc;
	// The header has no optional fields before the CRC, so the CRC follows the ten fixed bytes and
	// starts at index 10.
	badHeaderCrc[10] ^= 0x01;
	std::string secondBad = compress(payload, Format::Gzip);
	// The second of the four CRC bytes, changed before the intact first member is put in front.
	secondBad[secondBad.size() - 7] ^= 0x10;
	secondBad = compress("first ", Format::Gzip) + secondBad;

	const struct {
		const char* name;
		const std::string& data;
		// What must have been written by the end: nothing after a bad header, since no data was
		// reached, but both payloads when only the last trailer is wrong.
		std::string output;
		const char* text;
	} cases[] = {
		{"header CRC", withHeaderCrc, payload, nullptr},
		{"wrong header CRC", badHeaderCrc, "",
			"Invalid compressed data: header crc mismatch"},
		{"second member's CRC wrong", secondBad, "first " + payload,
			"Invalid compressed data: incorrect data check"},
	};
	for (const auto& test : cases) {
		for (bool byteByByte : {false, true}) {
			SCOPED_TRACE(std::string(test.name) + (byteByByte ? ", byte by byte" : ""));
			Inflating inflating;
			// The empty list makes Feed() write everything at once.
			status_t status = inflating.Feed(test.data,
				byteByByte ? std::vector<size_t>(test.data.size(), 1) : std::vector<size_t>());
			EXPECT_EQ(output_text(inflating.output), test.output);
			if (test.text == nullptr) {
				EXPECT_EQ(status, B_OK) << inflating.stream->ErrorText();
				EXPECT_TRUE(inflating.stream->IsFinished());
			} else {
				EXPECT_EQ(status, B_BAD_DATA);
				EXPECT_STREQ(inflating.stream->ErrorText(), test.text);
			}
		}
	}
}


TEST(ZlibTest, FailingOutputIsReported)
{
	struct FailingOutput : BDataIO {
		// Refuses each write with the status for EIO, which the stream must pass on instead of a
		// code of its own.
		ssize_t Write(const void*, size_t) override { return status_from_errno(EIO); }
	} output;
	BDataIO* created = nullptr;
	ASSERT_EQ(BZlibCompressionAlgorithm::CreateDecompressingOutputStream(&output, nullptr,
		created), B_OK);
	std::unique_ptr<BZlibDecompressionStream> stream(
		static_cast<BZlibDecompressionStream*>(created));
	std::string compressed = compress("some payload", Format::Zlib);
	// The whole stream goes in at once, so this one call must both inflate the data and run into
	// the failing output.
	EXPECT_EQ(stream->Write(compressed.data(), compressed.size()), status_from_errno(EIO));
	EXPECT_STREQ(stream->ErrorText(), "Cannot write the inflated data");
}


TEST(ZlibTest, CreationRefusesBadArguments)
{
	BMallocIO output;
	BDataIO* stream = nullptr;
	// Parameters are refused when the pointer is not null; the other tests pass nullptr.
	int parameters = 0;
	EXPECT_EQ(BZlibCompressionAlgorithm::CreateDecompressingOutputStream(nullptr, nullptr,
		stream), B_BAD_VALUE);
	EXPECT_EQ(BZlibCompressionAlgorithm::CreateDecompressingOutputStream(&output,
		&parameters, stream), B_BAD_VALUE);
	// A refused creation leaves the caller's pointer as it was, here null.
	EXPECT_EQ(stream, nullptr);
}
