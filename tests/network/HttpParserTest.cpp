// The response parser, driven the way the session drives it: read from the peer
// into an 8192-byte buffer, one parse step per read, the end of the data when a
// read gives nothing. Every response in the table is fed whole, one byte at a time
// and in random pieces, and must come out the same each way.
#include "HttpParser.h"

#include "ErrorsExt.h"
#include "HttpBuffer.h"
#include "HttpFields.h"
#include "HttpResult.h"

#include "HttpResponses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace BPrivate::Network;

namespace {

// Feeds prepared HTTP responses to the parser and compares what comes out with exact expectations.
// Five of the tests go through run_response, once for each split: PieceSource deals bytes into the
// buffer, the parser moves from status line to header fields to body, and an Outcome collects the
// results, with a caught error flattened to one string. The other tests call the parser or a
// single body parser directly, to fix what one step does. The origins below are compared as text,
// so they must match the signatures that the errors report.
constexpr const char* kStatusOrigin
	= "bool BPrivate::Network::HttpParser::ParseStatus(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::BHttpStatus&)";
constexpr const char* kFieldsOrigin
	= "bool BPrivate::Network::HttpParser::ParseFields(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::BHttpFields&)";
constexpr const char* kRawOrigin
	= "virtual BPrivate::Network::BodyParseResult "
	  "BPrivate::Network::HttpRawBodyParser::ParseBody(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::HttpTransferFunction, bool)";
constexpr const char* kChunkedOrigin
	= "virtual BPrivate::Network::BodyParseResult "
	  "BPrivate::Network::HttpChunkedBodyParser::ParseBody(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::HttpTransferFunction, bool)";
constexpr const char* kDecompressionOrigin
	= "virtual BPrivate::Network::BodyParseResult "
	  "BPrivate::Network::HttpBodyDecompression::ParseBody(BPrivate::Network::HttpBuffer&, "
	  "BPrivate::Network::HttpTransferFunction, bool)";
// Corrupt or surplus compressed data is noticed while bytes are written into the decompressing
// stream, so those errors carry this origin. A stream that merely ends too early is reported by
// ParseBody under kDecompressionOrigin.
constexpr const char* kStreamWriteOrigin = "BDataIO::WriteExactly()";
// Errors the session itself raises when the data ends too early; the driver
// below raises them the same way under this origin.
constexpr const char* kSessionOrigin = "session";

// The limit includes the CR LF: a line of 8190 characters still fits, one of 8191 does not.
constexpr const char* kLineTooLong = "The line does not fit the transfer buffer of 8192 bytes";
constexpr const char* kSinkShort = "Could not write all available body bytes to the target.";
constexpr const char* kTruncatedCompressed
	= "Compressed body is incomplete; the body ended before the end of the compressed "
	  "stream";
constexpr const char* kTrailingCompressed
	= "Unexpected data after the end of the compressed stream";


// --- compressed test data ---------------------------------------------------------

using TestServers::GzipCompress;
using TestServers::RawDeflateCompress;
using TestServers::ZlibCompress;


// Text with repeats and noise, so that it compresses to a few buffers' worth.
std::string
sample_payload(size_t size, unsigned seed = 3)
{
	// The standard fixes the output of mt19937 for a given seed, so the same arguments give the
	// same text in every run.
	std::mt19937 random(seed);
	std::string data;
	while (data.size() < size) {
		if (random() % 4 == 0) {
			for (int i = 0; i < 64; i++)
				data += static_cast<char>('a' + random() % 26);
		} else
			data += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
	}
	// The loop adds 57 or 64 bytes at a time and can overshoot, so the text is cut to the exact
	// size asked for.
	data.resize(size);
	return data;
}


// Frames data as a chunked body: each piece gets its size in hex before it and a CR LF after it.
// With 20000 bytes and a chunkSize of 3000 that makes six chunks of bb8 and one of 7d0. Empty data
// gives just the terminator. chunkSize must be above 0, since the offset advances by it.
std::string
chunked(const std::string& data, size_t chunkSize, const std::string& last = "0\r\n\r\n")
{
	std::string out;
	for (size_t offset = 0; offset < data.size(); offset += chunkSize) {
		// substr stops at the end of data, so the last piece may be shorter. The size line is
		// therefore taken from the piece and not from chunkSize.
		std::string piece = data.substr(offset, chunkSize);
		char size[32];
		snprintf(size, sizeof(size), "%zx\r\n", piece.size());
		out += size + piece + "\r\n";
	}
	return out + last;
}


// --- the session-like driver ------------------------------------------------------

enum class Split { Whole, ByteByByte, RandomPieces };

const char*
split_name(Split split)
{
	switch (split) {
		case Split::Whole: return "whole";
		case Split::ByteByByte: return "byte by byte";
		case Split::RandomPieces: return "random pieces";
	}
	// Reached only by a value outside the enum; the switch has no default, which lets a compiler
	// warn when a new split is not named.
	return "?";
}


// Gives the response out in pieces, never more than asked; 0 once it is used up,
// as a closed connection does (and as a read of 0 bytes into a full buffer does).
class PieceSource : public BDataIO {
public:
	PieceSource(const std::string& data, Split split)
		:
		fData(data),
		fSplit(split),
		fRandom(1234)
	{
	}

	// Starts from all that is left, narrows it to the piece the split allows and then to the room
	// offered, so fOffset cannot pass the end. Once everything is given out, the piece is 0 in all
	// three modes.
	ssize_t Read(void* buffer, size_t size) override
	{
		size_t piece = fData.size() - fOffset;
		switch (fSplit) {
			case Split::Whole:
				break;
			case Split::ByteByByte:
				piece = std::min<size_t>(piece, 1);
				break;
			case Split::RandomPieces:
				// Gives 1 to 700 bytes. The 1 matters: a piece of 0 would tell the driver that the
				// data has ended while bytes are still left.
				piece = std::min<size_t>(piece, 1 + fRandom() % 700);
				break;
		}
		// Has to come after the switch, as the split knows nothing of the room in the buffer;
		// memcpy below would otherwise write past it.
		piece = std::min(piece, size);
		memcpy(buffer, fData.data() + fOffset, piece);
		fOffset += piece;
		return static_cast<ssize_t>(piece);
	}

private:
	// A reference, not a copy: the string has to outlive the source. In run_response it is the
	// caller's argument, which does.
	const std::string& fData;
	Split fSplit;
	// Seeded with a constant, so the random pieces break at the same places in every run and a
	// failure can be repeated.
	std::mt19937 fRandom;
	size_t fOffset = 0;
};


const char*
type_name(BNetworkRequestError::ErrorType type)
{
	switch (type) {
		case BNetworkRequestError::HostnameError: return "HostnameError";
		case BNetworkRequestError::NetworkError: return "NetworkError";
		case BNetworkRequestError::ProtocolError: return "ProtocolError";
		case BNetworkRequestError::SystemError: return "SystemError";
		case BNetworkRequestError::Canceled: return "Canceled";
	}
	return "?";
}


// Puts the compared parts of an error into one line, such as: ProtocolError [session] 0 Response
// did not include a complete status line. Without custom text a blank remains at the end. That
// does no harm, because expected and actual lines are both built here.
std::string
network_error(BNetworkRequestError::ErrorType type, const char* origin, status_t code = 0,
	const std::string& custom = "")
{
	return std::string(type_name(type)) + " [" + origin + "] " + std::to_string(code) + " "
		+ custom;
}


// Expects the error code to be 0, so a protocol error that carried a system code would not match.
std::string
protocol_error(const char* origin, const std::string& custom = "")
{
	return network_error(BNetworkRequestError::ProtocolError, origin, 0, custom);
}


// The input is the part that was refused: the whole line when the colon is missing, as for
// NoColon, but just the name when the name is at fault, as for a blank before the colon.
std::string
invalid_field(const std::string& input)
{
	return "InvalidInput " + input;
}


// Filled in as the stages complete, so after an error it still shows how far the parser got: a
// code and some fields, say, but no complete body.
struct Outcome {
	int code = -1;	// -1: no status line parsed
	std::string statusText;
	std::vector<std::string> fields;
	std::string body;
	std::string error;	// empty: the response was read to its end
	std::vector<size_t> bodySteps;	// ParseBody's count of every step
	// Has no value when no length was announced, as with chunks or a body that runs until the
	// connection closes.
	std::optional<off_t> bodyBytesTotal;
	off_t bodyBytesTransferred = 0;
};


// Does what the session's receive step does after every read: resume at the
// parser's state, fall through the stages that complete, and end with the
// session's own protocol errors when the data ends inside a stage.
Outcome
run_response(const std::string& response, Split split, bool head = false,
	HttpTransferFunction sink = nullptr)
{
	Outcome outcome;
	PieceSource source(response, split);
	HttpBuffer buffer(kHttpBufferSize);
	HttpParser parser;
	// Has to happen before the header section is finished: once the parser has gone past it,
	// SetNoContent stops the program.
	if (head)
		parser.SetNoContent();
	BHttpStatus status;
	BHttpFields fields;
	// The default sink collects the body and returns size to say that it took everything. A
	// smaller return value means a short write, which is how a test plays a failing target.
	if (!sink) {
		sink = [&outcome](const std::byte* data, size_t size) {
			outcome.body.append(reinterpret_cast<const char*>(data), size);
			return size;
		};
	}

	try {
		for (bool done = false; !done;) {
			ssize_t bytesRead = buffer.ReadFrom(&source);
			bool readEnd = bytesRead == 0;
			// The parser keeps the state between rounds, so a round enters at the stage where the
			// last one stopped and falls through those that the buffered bytes can complete. A
			// short response read whole passes all three stages in one round; byte by byte, a
			// round ends at the first stage still lacking bytes.
			switch (parser.State()) {
				case HttpParserState::StatusLine:
					// False means that more bytes are needed. It becomes an error only when the
					// read gave nothing, as no more will come.
					if (!parser.ParseStatus(buffer, status)) {
						if (readEnd) {
							throw BNetworkRequestError(kSessionOrigin,
								BNetworkRequestError::ProtocolError,
								"Response did not include a complete status line");
						}
						break;
					}
					outcome.code = status.code;
					outcome.statusText = status.text.StdString();
					[[fallthrough]];

				case HttpParserState::HeaderFields:
					// Fields from complete lines are added even when this returns false, so the
					// same fields object has to be passed in each round.
					if (!parser.ParseFields(buffer, fields)) {
						if (readEnd) {
							throw BNetworkRequestError(kSessionOrigin,
								BNetworkRequestError::ProtocolError,
								"Response did not include a complete header section");
						}
						break;
					}
					// A response without a body, such as a 204 or an answer to HEAD, ends here.
					// ParseBody is not called for it and bodySteps stays empty.
					if (!parser.HasContent()) {
						EXPECT_TRUE(parser.Complete());
						// The break below leaves only the switch; done is what ends the loop.
						done = true;
						break;
					}
					[[fallthrough]];

				case HttpParserState::Body:
					// Called after an empty read too, because for a body without a length the end
					// of the data is what completes it, and readEnd passes that on.
					outcome.bodySteps.push_back(parser.ParseBody(buffer, sink, readEnd));
					// Completion is asked before readEnd. A body that runs until close completes
					// in the very round whose read gave 0 bytes, and with the checks swapped it
					// would be reported as cut short.
					if (parser.Complete()) {
						done = true;
						break;
					}
					if (readEnd) {
						throw BNetworkRequestError(kSessionOrigin,
							BNetworkRequestError::ProtocolError,
							"Unexpected end of data: more data was expected");
					}
					break;

				case HttpParserState::Done:
					// The stages above set done as soon as the parser completes, so no round
					// should start in this state. Leaving the loop here keeps a failure from
					// turning into an endless run.
					ADD_FAILURE() << "parser done before the driver noticed";
					done = true;
					break;
			}
		}
	} catch (const BNetworkRequestError& error) {
		outcome.error = network_error(error.Type(), error.Origin(), error.ErrorCode(),
			error.CustomMessage());
	} catch (const BHttpFields::InvalidInput& error) {
		outcome.error = invalid_field(error.input.StdString());
	} catch (const BError& error) {
		// Takes the remaining errors, such as one thrown by a sink. It has to stay last: handlers
		// are tried in order, and this one would also catch errors derived from BError, losing
		// their type and code.
		outcome.error = error.DebugMessage().StdString();
	}

	// Done outside the try block, so that fields and counts are recorded for failed responses as
	// well.
	for (const BHttpFields::Field& field : fields)
		outcome.fields.emplace_back(field.RawField());
	outcome.bodyBytesTotal = parser.BodyBytesTotal();
	outcome.bodyBytesTransferred = parser.BodyBytesTransferred();
	return outcome;
}


const Split kSplits[] = {Split::Whole, Split::ByteByByte, Split::RandomPieces};


// One response and what it must yield under each split. An empty error stands for success, and the
// body is compared only then. The last two members have defaults, so a row for a plain success can
// stop after its body.
struct ResponseCase {
	std::string name;
	std::string response;
	int code;
	std::vector<std::string> fields;
	std::string body;
	std::string error = {};
	bool head = false;
};


std::vector<ResponseCase>
response_cases()
{
	const std::string ok = "HTTP/1.1 200 OK\r\n";
	const std::string payload = sample_payload(20000);
	const std::string gzip = GzipCompress(payload);
	const std::string zlib = ZlibCompress(payload);
	const std::string raw = RawDeflateCompress(payload);
	// Half a stream is correct as far as it goes, so inflating it meets no bad data and the
	// missing end is all there is to report.
	const std::string gzipHalf = gzip.substr(0, gzip.size() / 2);
	std::string gzipBadCrc = gzip;
	// A gzip stream ends with four bytes of CRC and four of length, so size - 8 is the first CRC
	// byte. Flipping one bit there leaves the compressed data intact and fails the closing check.
	gzipBadCrc[gzipBadCrc.size() - 8] ^= 0x40;
	// Gives the field line without its CR LF, so that one text serves both in the response and
	// among the expected fields.
	auto length = [](const std::string& body) {
		return "Content-Length: " + std::to_string(body.size());
	};
	// With CR LF this makes exactly 8192 bytes. A row drops as many characters as its prefix is
	// long: the status line prefix has 13, so substr(13) gives a line that just fits and
	// substr(12) one that is a byte too long.
	const std::string longText(8190, 'x');

	// The status code is three characters wide and read up to the first one that does not fit: 2x4
	// gives 2, a tab and -5 give -5, while 2000 lacks the blank after the third character and
	// fails. Chunk sizes may have blanks, a sign and 0x in front, so 0x1A is 26, one alphabet, and
	// -0 ends the body. Coding names are case-sensitive: with Chunked and a length of 5, the body
	// is the first five bytes of the framing: 5, CR, LF, h and e.
	std::vector<ResponseCase> cases = {
		// Status line.
		{"status line", ok + "Content-Length: 5\r\n\r\nhello", 200, {"Content-Length: 5"},
			"hello"},
		{"empty reason phrase", "HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n", 404,
			{"Content-Length: 0"}, ""},
		{"no blank after the code", "HTTP/1.1 200\r\n\r\n", -1, {}, "",
			protocol_error(kStatusOrigin)},
		{"two blanks before the code", "HTTP/1.1  200 OK\r\n\r\n", -1, {}, "",
			protocol_error(kStatusOrigin)},
		{"four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", -1, {}, "",
			protocol_error(kStatusOrigin)},
		{"code without digits", "HTTP/1.1 abc OK\r\n\r\n", -1, {}, "",
			protocol_error(kStatusOrigin)},
		{"code read up to its digits", "HTTP/1.1 2x4 Odd\r\nContent-Length: 0\r\n\r\n", 2,
			{"Content-Length: 0"}, ""},
		{"code after white space and a sign", "HTTP/1.1 \t-5 Odd\r\nContent-Length: 0\r\n\r\n",
			-5, {"Content-Length: 0"}, ""},
		{"code with a plus sign", "HTTP/1.1 +42 Odd\r\nContent-Length: 0\r\n\r\n", 42,
			{"Content-Length: 0"}, ""},
		{"a sign alone is no code", "HTTP/1.1 +-1 Odd\r\n\r\n", -1, {}, "",
			protocol_error(kStatusOrigin)},
		{"1xx is read as the final response",
			"HTTP/1.1 101 Switching Protocols\r\n\r\nrest", 101, {}, "rest"},
		{"status line cut by the end of data", "HTTP/1.1 200 O", -1, {}, "",
			protocol_error(kSessionOrigin, "Response did not include a complete status line")},
		{"status line of 8192 bytes with CR LF",
			"HTTP/1.1 200 " + longText.substr(13) + "\r\nContent-Length: 0\r\n\r\n", 200,
			{"Content-Length: 0"}, ""},
		{"status line one byte too long",
			"HTTP/1.1 200 " + longText.substr(12) + "\r\nContent-Length: 0\r\n\r\n", -1, {},
			"", protocol_error(kStatusOrigin, kLineTooLong)},

		// Field lines.
		{"field line kept as sent",
			ok + "Content-Type:  text/plain; charset=utf-8  \r\nX-A:b\r\n"
				"Content-Length: 2\r\n\r\nhi",
			200, {"Content-Type:  text/plain; charset=utf-8  ", "X-A:b", "Content-Length: 2"},
			"hi"},
		{"field line without colon", ok + "X-A: 1\r\nNoColon\r\n\r\n", 200, {"X-A: 1"}, "",
			invalid_field("NoColon")},
		{"obsolete line folding", ok + "X-A: 1\r\n  folded\r\n\r\n", 200, {"X-A: 1"}, "",
			invalid_field("  folded")},
		{"blank before the colon", ok + "Name : v\r\n\r\n", 200, {}, "",
			invalid_field("Name ")},
		{"header section cut by the end of data", ok + "X-A: 1\r\nX-B", 200, {"X-A: 1"}, "",
			protocol_error(kSessionOrigin, "Response did not include a complete header section")},
		{"field line of 8192 bytes with CR LF",
			ok + "X-Long: " + longText.substr(8) + "\r\nContent-Length: 0\r\n\r\n", 200,
			{"X-Long: " + longText.substr(8), "Content-Length: 0"}, ""},
		{"field line one byte too long",
			ok + "X-Long: " + longText.substr(7) + "\r\nContent-Length: 0\r\n\r\n", 200, {},
			"", protocol_error(kFieldsOrigin, kLineTooLong)},

		// Content-Length.
		{"Content-Length 0 ends with the header", ok + "Content-Length: 0\r\n\r\nignored", 200,
			{"Content-Length: 0"}, ""},
		{"Content-Length 10", ok + "Content-Length: 10\r\n\r\n0123456789", 200,
			{"Content-Length: 10"}, "0123456789"},
		{"bytes after the length stay unread", ok + "Content-Length: 10\r\n\r\n0123456789abcde",
			200, {"Content-Length: 10"}, "0123456789"},
		{"010 twice", ok + "Content-Length: 010\r\nContent-Length: 010\r\n\r\n0123456789", 200,
			{"Content-Length: 010", "Content-Length: 010"}, "0123456789"},
		{"10 and 010", ok + "Content-Length: 10\r\nContent-Length: 010\r\n\r\n0123456789", 200,
			{"Content-Length: 10", "Content-Length: 010"}, "",
			protocol_error(kFieldsOrigin, "Multiple Content-Length fields with differing values")},
		{"negative Content-Length", ok + "Content-Length: -5\r\n\r\nabcde", 200,
			{"Content-Length: -5"}, "",
			protocol_error(kFieldsOrigin, "Cannot parse Content-Length field value (logic_error)")},
		{"Content-Length without digits", ok + "Content-Length: ten\r\n\r\n", 200,
			{"Content-Length: ten"}, "",
			protocol_error(kFieldsOrigin, "Cannot parse Content-Length field value (logic_error)")},
		{"Content-Length out of range", ok + "Content-Length: 99999999999999999999\r\n\r\n", 200,
			{"Content-Length: 99999999999999999999"}, "",
			protocol_error(kFieldsOrigin, "Cannot parse Content-Length field value (logic_error)")},
		{"body shorter than Content-Length", ok + "Content-Length: 10\r\n\r\nabcd", 200,
			{"Content-Length: 10"}, "",
			protocol_error(kRawOrigin, "Message body is incomplete; less data received than expected")},
		{"body over many buffers", ok + length(payload) + "\r\n\r\n" + payload, 200,
			{length(payload)}, payload},

		// Transfer-Encoding.
		{"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200,
			{"Transfer-Encoding: chunked"}, "hello"},
		{"chunks over many buffers", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(payload, 3000),
			200, {"Transfer-Encoding: chunked"}, payload},
		{"chunk extensions", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"5;name=value\r\nhello\r\n1;a;b=\"c\"\r\n!\r\n0;last\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "hello!"},
		{"0x1A and hex in either case", ok + "Transfer-Encoding: chunked\r\n\r\n0x1A\r\n"
				"abcdefghijklmnopqrstuvwxyz\r\n1a\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"},
			"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
		{"blanks and a sign before the size", ok + "Transfer-Encoding: chunked\r\n\r\n"
				" \t+5\r\nhello\r\n-0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "hello"},
		{"the size line ends at a NUL", ok + "Transfer-Encoding: chunked\r\n\r\n"
				+ std::string("5\0junk\r\n", 8) + "hello\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "hello"},
		{"0x without a digit is a 0 followed by junk", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"0x;\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"fifteen and sixteen size digits", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"00000000000000A\r\n0123456789\r\n000000000000000a\r\nabcdefghij\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "0123456789abcdefghij"},
		{"chunk size just past the signed range", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"8000000000000000\r\nx\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"trailers are dropped", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"2\r\nok\r\n0\r\nX-Checksum: 1234\r\nX-More: 5\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "ok"},
		{"chunked wins over Content-Length", ok + "Content-Length: 1\r\n"
				"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
			200, {"Content-Length: 1", "Transfer-Encoding: chunked", "Content-Length: 2"}, "abc"},
		{"Chunked is not chunked", ok + "Transfer-Encoding: Chunked\r\nContent-Length: 5\r\n\r\n"
				"5\r\nhello\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: Chunked", "Content-Length: 5"}, "5\r\nhe"},
		{"Chunked without length runs until close", ok + "Transfer-Encoding: Chunked\r\n\r\n"
				"5\r\nhello\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: Chunked"}, "5\r\nhello\r\n0\r\n\r\n"},
		{"blank before the extension", ok + "Transfer-Encoding: chunked\r\n\r\n5 ;x\r\nhello\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"junk after the size", ok + "Transfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"empty size line", ok + "Transfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n", 200,
			{"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"negative chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n-1\r\n\r\n", 200,
			{"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"chunk size out of range", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"FFFFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"chunk data without CR LF", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin)},
		{"last chunk never comes", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 200,
			{"Transfer-Encoding: chunked"}, "",
			protocol_error(kSessionOrigin, "Unexpected end of data: more data was expected")},
		{"chunk-size line of 8192 bytes with CR LF", ok + "Transfer-Encoding: chunked\r\n\r\n1;"
				+ longText.substr(2) + "\r\nz\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "z"},
		{"chunk-size line one byte too long", ok + "Transfer-Encoding: chunked\r\n\r\n1;"
				+ longText.substr(1) + "\r\nz\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin, kLineTooLong)},
		{"trailer line of 8192 bytes with CR LF", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"1\r\nz\r\n0\r\nX-T: " + longText.substr(5) + "\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "z"},
		{"trailer line one byte too long", ok + "Transfer-Encoding: chunked\r\n\r\n"
				"1\r\nz\r\n0\r\nX-T: " + longText.substr(4) + "\r\n\r\n",
			200, {"Transfer-Encoding: chunked"}, "", protocol_error(kChunkedOrigin, kLineTooLong)},

		// Responses without a body.
		{"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n0123456789",
			204, {"Content-Length: 10"}, ""},
		{"304 with chunks", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"
				"5\r\nhello\r\n0\r\n\r\n",
			304, {"Transfer-Encoding: chunked"}, ""},
		{"answer to HEAD", ok + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n", 200,
			{"Content-Length: 10", "Transfer-Encoding: chunked"}, "", "", true},

		// Bodies until the end of the connection.
		{"until close", ok + "Content-Type: text/plain\r\n\r\nall of this\r\nand this", 200,
			{"Content-Type: text/plain"}, "all of this\r\nand this"},
		{"until close, empty", ok + "Content-Type: text/plain\r\n\r\n", 200,
			{"Content-Type: text/plain"}, ""},

		// Content codings.
		{"gzip by length", ok + "Content-Encoding: gzip\r\n" + length(gzip) + "\r\n\r\n" + gzip,
			200, {"Content-Encoding: gzip", length(gzip)}, payload},
		{"gzip in chunks", ok + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"
				+ chunked(gzip, 1000),
			200, {"Transfer-Encoding: chunked", "Content-Encoding: gzip"}, payload},
		{"deflate with zlib wrapper", ok + "Content-Encoding: deflate\r\n" + length(zlib)
				+ "\r\n\r\n" + zlib,
			200, {"Content-Encoding: deflate", length(zlib)}, payload},
		{"deflate without wrapper, until close", ok + "Content-Encoding: deflate\r\n\r\n" + raw,
			200, {"Content-Encoding: deflate"}, payload},
		{"GZIP is left as sent", ok + "Content-Encoding: GZIP\r\n" + length(gzip) + "\r\n\r\n"
				+ gzip,
			200, {"Content-Encoding: GZIP", length(gzip)}, gzip},
		{"a list of codings is left as sent", ok + "Content-Encoding: gzip, identity\r\n"
				+ length(gzip) + "\r\n\r\n" + gzip,
			200, {"Content-Encoding: gzip, identity", length(gzip)}, gzip},
		{"empty gzip body in chunks", ok + "Transfer-Encoding: chunked\r\n"
				"Content-Encoding: gzip\r\n\r\n0\r\n\r\n",
			200, {"Transfer-Encoding: chunked", "Content-Encoding: gzip"}, ""},
		{"gzip cut short by the length", ok + "Content-Encoding: gzip\r\n" + length(gzipHalf)
				+ "\r\n\r\n" + gzipHalf,
			200, {"Content-Encoding: gzip", length(gzipHalf)}, "",
			network_error(BNetworkRequestError::SystemError, kDecompressionOrigin, 0,
				kTruncatedCompressed)},
		{"gzip cut short by the last chunk", ok + "Transfer-Encoding: chunked\r\n"
				"Content-Encoding: gzip\r\n\r\n" + chunked(gzipHalf, 1000),
			200, {"Transfer-Encoding: chunked", "Content-Encoding: gzip"}, "",
			network_error(BNetworkRequestError::SystemError, kDecompressionOrigin, 0,
				kTruncatedCompressed)},
		{"gzip cut short by the end of the connection", ok + "Content-Encoding: gzip\r\n\r\n"
				+ gzipHalf,
			200, {"Content-Encoding: gzip"}, "",
			network_error(BNetworkRequestError::SystemError, kDecompressionOrigin, 0,
				kTruncatedCompressed)},
		{"gzip body shorter than its length", ok + "Content-Encoding: gzip\r\n" + length(gzip)
				+ "\r\n\r\n" + gzipHalf,
			200, {"Content-Encoding: gzip", length(gzip)}, "",
			protocol_error(kRawOrigin, "Message body is incomplete; less data received than expected")},
		{"bytes after the gzip stream", ok + "Content-Encoding: gzip\r\n"
				+ length(gzip + "junk") + "\r\n\r\n" + gzip + "junk",
			200, {"Content-Encoding: gzip", length(gzip + "junk")}, "",
			network_error(BNetworkRequestError::SystemError, kStreamWriteOrigin, B_BAD_DATA,
				kTrailingCompressed)},
		{"corrupt gzip", ok + "Content-Encoding: gzip\r\n" + length(gzipBadCrc) + "\r\n\r\n"
				+ gzipBadCrc,
			200, {"Content-Encoding: gzip", length(gzipBadCrc)}, "",
			network_error(BNetworkRequestError::SystemError, kStreamWriteOrigin, B_BAD_DATA,
				"Invalid compressed data: incorrect data check")},
		{"plain text sent as deflate", ok + "Content-Encoding: deflate\r\n\r\nnot compressed", 200,
			{"Content-Encoding: deflate"}, "",
			network_error(BNetworkRequestError::SystemError, kStreamWriteOrigin, B_BAD_DATA,
				"Invalid compressed data: invalid block type")},
	};
	// Some rules in these rows are easy to miss. Repeated lengths are compared as text: 010 twice
	// is taken as decimal 10, but 10 with 010 is refused. With chunked, differing lengths do not
	// matter. A gzip body that ends before its announced length fails as incomplete in the raw
	// parser, and not as a truncated stream.
	return cases;
}

} // namespace


// A parser that loses its place between two steps fails only when a read ends at the wrong spot,
// so each row is run with three different sets of boundaries.
TEST(HttpParserTest, ResponsesParseAlikeWholeByteByByteAndInPieces)
{
	for (const ResponseCase& test : response_cases()) {
		for (Split split : kSplits) {
			SCOPED_TRACE(test.name + ", " + split_name(split));
			Outcome outcome = run_response(test.response, split, test.head);
			EXPECT_EQ(outcome.error, test.error);
			EXPECT_EQ(outcome.code, test.code);
			// Without a status line there is no text to compare. The row that yields -5 is passed
			// over by this condition too.
			if (test.code >= 0) {
				// The status text is the whole line up to its CR LF, with version and code, and
				// not just the reason phrase.
				EXPECT_EQ(outcome.statusText,
					test.response.substr(0, test.response.find("\r\n")));
			}
			// Checked after failures too: lines ahead of the one that failed must already be among
			// the fields.
			EXPECT_EQ(outcome.fields, test.fields);
			// What reached the sink before a failure depends on the pieces.
			if (test.error.empty()) {
				EXPECT_EQ(outcome.body, test.body);
			}
		}
	}
}


// A chunk size of one character: only the sixteen hex digits, in either letter
// case, are sizes; every other byte value fails the body.
TEST(HttpParserTest, OnlyHexDigitsOfAnyByteValueAreChunkSizes)
{
	const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
	const std::string_view lower = "0123456789abcdef";
	const std::string_view upper = "0123456789ABCDEF";
	// Fifteen letters, as many as the largest one-digit size, f, can ask for.
	const std::string data = "ABCDEFGHIJKLMNO";
	// Counts in an int, because a char cannot hold 256 and the condition would stay true for ever.
	for (int c = 0; c < 256; c++) {
		const char byte = static_cast<char>(c);
		// The position found is also the digit's value: b is at 11 in the first string, B at 11 in
		// the second. The decimal digits are found in the first already.
		size_t value = lower.find(byte);
		if (value == std::string_view::npos)
			value = upper.find(byte);
		const bool isDigit = value != std::string_view::npos;
		// A byte that is no digit gets three bytes of data, so that the size line is the first
		// thing wrong. For 0 the data is empty and the body ends at the CR LF that follows; the
		// second 0 and its line ends stay unread.
		const std::string response = head + byte + "\r\n"
			+ data.substr(0, isDigit ? value : 3) + "\r\n0\r\n\r\n";
		for (Split split : kSplits) {
			// Names the byte by its number, since many of the 256 values cannot be printed.
			SCOPED_TRACE("byte " + std::to_string(c) + ", " + split_name(split));
			Outcome outcome = run_response(response, split);
			if (isDigit) {
				EXPECT_EQ(outcome.error, "");
				EXPECT_EQ(outcome.body, data.substr(0, value));
			} else
				EXPECT_EQ(outcome.error, protocol_error(kChunkedOrigin));
		}
	}
}


// The limit counts the field lines without their CR LF: total adds up line sizes alone, and the
// line ends are put in afterwards.
TEST(HttpParserTest, HeaderSectionIsBoundedToItsLimit)
{
	// Field lines of 100 bytes up to exactly the limit, then one line more.
	std::string fieldLines;
	std::vector<std::string> expected;
	size_t total = 0;
	for (int i = 0; total < kMaxHeaderSectionSize; i++) {
		std::string line = "X-Fill-" + std::to_string(i) + ": ";
		// For the limit of 1048576 bytes this gives 10485 lines of 100 bytes and a last one of 76.
		size_t size = std::min<size_t>(100, kMaxHeaderSectionSize - total);
		// A line needs its name, colon and blank plus at least one character of value. A smaller
		// remainder goes to the line before, so that total still ends exactly on the limit.
		if (size < line.size() + 1) {
			// Too little left for another field: lengthen the last one.
			expected.back().append(size, 'v');
			total += size;
			break;
		}
		line.append(size - line.size(), 'v');
		expected.push_back(line);
		total += line.size();
	}
	// Stops the test if the sum is off, since both responses below would then say nothing about
	// the limit.
	ASSERT_EQ(total, kMaxHeaderSectionSize);
	for (const std::string& line : expected)
		fieldLines += line + "\r\n";

	const std::string atLimit = "HTTP/1.1 200 OK\r\n" + fieldLines + "\r\n";
	const std::string overLimit = "HTTP/1.1 200 OK\r\n" + fieldLines + "X: 1\r\n\r\n";
	for (Split split : kSplits) {
		SCOPED_TRACE(split_name(split));
		// Run as an answer to HEAD, so the parser is complete at the end of the header section and
		// no body has to follow.
		Outcome outcome = run_response(atLimit, split, true);
		EXPECT_EQ(outcome.error, "");
		EXPECT_EQ(outcome.fields.size(), expected.size());

		outcome = run_response(overLimit, split, true);
		EXPECT_EQ(outcome.error, protocol_error(kFieldsOrigin,
			"The header fields exceed the limit of 1048576 bytes for one response"));
		// The line that passes the limit is refused before it is added, so the count is the same
		// as in the run at the limit.
		EXPECT_EQ(outcome.fields.size(), expected.size());
	}
}


// Counts are taken on the body as sent. Chunk sizes, extensions and line ends are left out, and a
// gzip body counts with its compressed size, whatever the sink receives.
TEST(HttpParserTest, BodyCountsLeaveOutFramingAndCountCompressedBytes)
{
	const std::string ok = "HTTP/1.1 200 OK\r\n";
	const std::string gzip = GzipCompress(sample_payload(30000));
	const off_t gzipSize = static_cast<off_t>(gzip.size());
	const struct {
		const char* name;
		std::string response;
		std::optional<off_t> total;
		off_t transferred;
	} cases[] = {
		{"until close", ok + "\r\n0123456789", std::nullopt, 10},
		{"by length", ok + "Content-Length: 10\r\n\r\n0123456789", 10, 10},
		{"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
			std::nullopt, 5},
		{"gzip by length", ok + "Content-Encoding: gzip\r\nContent-Length: "
				+ std::to_string(gzip.size()) + "\r\n\r\n" + gzip,
			gzipSize, gzipSize},
		{"no content", "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt, 0},
	};
	for (const auto& test : cases) {
		for (Split split : kSplits) {
			SCOPED_TRACE(std::string(test.name) + ", " + split_name(split));
			Outcome outcome = run_response(test.response, split);
			ASSERT_EQ(outcome.error, "");
			EXPECT_EQ(outcome.bodyBytesTotal, test.total);
			EXPECT_EQ(outcome.bodyBytesTransferred, test.transferred);
			// The steps have to add up to the same total, so that no byte is reported twice or
			// left out. In the chunked row the chunks of 3 and 2 bytes give 5, however the reads
			// were split.
			off_t stepSum = 0;
			for (size_t step : outcome.bodySteps)
				stepSum += static_cast<off_t>(step);
			EXPECT_EQ(stepSum, test.transferred);
		}
	}
}


// Drives the decompression without HttpParser around it, because its result tells the two counts
// apart: bytesParsed is compressed input, bytesWritten is inflated output.
TEST(HttpParserTest, MebibyteGzipBodyInflatesExactly)
{
	const std::string payload = sample_payload(1024 * 1024, 11);
	const std::string gzip = GzipCompress(payload);
	BMemoryIO source(gzip.data(), gzip.size());
	HttpBuffer buffer(kHttpBufferSize);
	HttpBodyDecompression parser(
		std::make_unique<HttpRawBodyParser>(static_cast<off_t>(gzip.size())));
	// The total comes from the raw parser inside, so it is the compressed length; the inflated
	// size is not known beforehand.
	EXPECT_EQ(parser.TotalBodySize(), static_cast<off_t>(gzip.size()));

	std::string body;
	size_t parsed = 0;
	size_t written = 0;
	auto sink = [&body](const std::byte* data, size_t size) {
		body.append(reinterpret_cast<const char*>(data), size);
		return size;
	};
	for (bool complete = false; !complete;) {
		ssize_t bytesRead = buffer.ReadFrom(&source);
		size_t before = body.size();
		BodyParseResult result = parser.ParseBody(buffer, sink, bytesRead == 0);
		// Compared step by step, so output that is held back has to be reported in the step that
		// delivers it.
		EXPECT_EQ(result.bytesWritten, body.size() - before);
		parsed += result.bytesParsed;
		written += result.bytesWritten;
		complete = result.complete;
		// Once a read gives nothing, that step has to complete the body. Without this check the
		// loop would go on for ever.
		ASSERT_TRUE(complete || bytesRead > 0);
	}
	// Compared as a bool, since EXPECT_EQ would put two texts of a mebibyte each into the failure
	// message.
	EXPECT_TRUE(body == payload);
	EXPECT_EQ(parsed, gzip.size());
	EXPECT_EQ(written, payload.size());
	EXPECT_EQ(parser.TransferredBodySize(), static_cast<off_t>(gzip.size()));
}


// A body parser of its own, declared as any parser may declare itself: it hands
// on at most three bytes a step and claims a total of its own choosing.
class ThreeByteParser : public HttpBodyParser {
public:
	// Passes bytes on unchanged, so parsed and written are the same number. It is complete when no
	// more reads will come and the buffer is empty; with readEnd alone it would finish after the
	// first three bytes.
	BodyParseResult ParseBody(HttpBuffer& buffer,
		const HttpTransferFunction& writeToBody, bool readEnd) override
	{
		size_t taken = buffer.WriteTo(writeToBody, 3);
		fTransferredBodySize += static_cast<off_t>(taken);
		return {taken, taken, readEnd && buffer.RemainingBytes() == 0};
	}

	// A fixed number that is not derived from the data, so finding it in the wrapper shows that
	// the wrapper asks the parser inside.
	std::optional<off_t> TotalBodySize() const override { return 4711; }
};


TEST(HttpParserTest, DecompressionWrapsAnyBodyParser)
{
	const std::string payload = sample_payload(5000);
	const std::string gzip = GzipCompress(payload);
	HttpBodyDecompression parser(std::make_unique<ThreeByteParser>());
	EXPECT_EQ(parser.TotalBodySize(), 4711);

	HttpBuffer buffer(kHttpBufferSize);
	// The whole stream goes in at once: even uncompressed, 5000 bytes would fit into the buffer's
	// 8192.
	buffer << gzip;
	std::string body;
	auto sink = [&body](const std::byte* data, size_t size) {
		body.append(reinterpret_cast<const char*>(data), size);
		return size;
	};
	BodyParseResult result{};
	size_t steps = 0;
	// readEnd is true from the first step, so only the emptied buffer can end the body. Three
	// bytes a step need about a third as many steps as gzip has bytes; the bound merely stops a
	// parser that does not complete.
	do {
		result = parser.ParseBody(buffer, sink, true);
		EXPECT_LE(result.bytesParsed, 3u);
		steps++;
	} while (!result.complete && steps <= gzip.size());
	EXPECT_TRUE(result.complete);
	EXPECT_TRUE(body == payload);
	EXPECT_EQ(parser.TransferredBodySize(), static_cast<off_t>(gzip.size()));
}


TEST(HttpParserTest, SinkThatTakesTooLittleOrThrowsFailsTheBody)
{
	const std::string ok = "HTTP/1.1 200 OK\r\n";
	const std::string gzip = GzipCompress("hello, compressed world");
	// The gzip row expects another error than the rest: the decompression reports the code
	// B_PARTIAL_WRITE without text, where the others give code 0 and kSinkShort.
	const struct {
		const char* name;
		std::string response;
		std::string shortError;
	} cases[] = {
		{"by length", ok + "Content-Length: 5\r\n\r\nhello",
			network_error(BNetworkRequestError::SystemError, kRawOrigin, 0, kSinkShort)},
		{"until close", ok + "\r\nhello",
			network_error(BNetworkRequestError::SystemError, kRawOrigin, 0, kSinkShort)},
		{"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
			network_error(BNetworkRequestError::SystemError, kChunkedOrigin, 0, kSinkShort)},
		{"gzip", ok + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip.size())
				+ "\r\n\r\n" + gzip,
			network_error(BNetworkRequestError::SystemError, kDecompressionOrigin,
				B_PARTIAL_WRITE)},
	};
	const BSystemError sinkError("BDataIO::Write()", status_from_errno(ENOSPC));
	for (const auto& test : cases) {
		for (Split split : kSplits) {
			SCOPED_TRACE(std::string(test.name) + ", " + split_name(split));
			// Claims one byte less than it was offered. In a step of a single byte that is 0, so
			// the byte-by-byte split falls short as well.
			Outcome outcome = run_response(test.response, split, false,
				[](const std::byte*, size_t size) { return size - 1; });
			EXPECT_EQ(outcome.error, test.shortError);

			// The sink's own error passes through unchanged.
			outcome = run_response(test.response, split, false,
				[&sinkError](const std::byte*, size_t) -> size_t { throw sinkError; });
			// run_response keeps the debug text of an error that is not a network error, so a
			// match also shows that the parser did not wrap it in one of its own.
			EXPECT_EQ(outcome.error, sinkError.DebugMessage().StdString());
		}
	}
}


TEST(HttpParserTest, RawBodyStopsAtItsLengthOrAtTheEndOfData)
{
	std::string body;
	auto sink = [&body](const std::byte* data, size_t size) {
		body.append(reinterpret_cast<const char*>(data), size);
		return size;
	};
	HttpBuffer buffer(kHttpBufferSize);
	// Fifteen bytes for a length of ten: the five left over must stay in the buffer, where the
	// second parser finds them.
	buffer << "0123456789abcde";
	HttpRawBodyParser sized(10);
	BodyParseResult result = sized.ParseBody(buffer, sink, false);
	EXPECT_EQ(result.bytesParsed, 10u);
	EXPECT_EQ(result.bytesWritten, 10u);
	EXPECT_TRUE(result.complete);
	EXPECT_EQ(body, "0123456789");
	EXPECT_EQ(buffer.Data(), "abcde");

	// Without a length only the end of the data completes it, and that step still
	// delivers what is buffered.
	body.clear();
	HttpRawBodyParser untilClose;
	result = untilClose.ParseBody(buffer, sink, false);
	// The buffered bytes are handed on at once, although the body is not yet known to be finished.
	EXPECT_EQ(result.bytesParsed, 5u);
	EXPECT_FALSE(result.complete);
	buffer << "fg";
	result = untilClose.ParseBody(buffer, sink, true);
	EXPECT_EQ(result.bytesParsed, 2u);
	EXPECT_TRUE(result.complete);
	EXPECT_EQ(body, "abcdefg");
	EXPECT_EQ(untilClose.TotalBodySize(), std::nullopt);
}


TEST(HttpParserTest, ChunkedStepsActOnlyOnUnreadBytes)
{
	std::string body;
	auto sink = [&body](const std::byte* data, size_t size) {
		body.append(reinterpret_cast<const char*>(data), size);
		return size;
	};
	HttpBuffer buffer(kHttpBufferSize);
	HttpChunkedBodyParser parser;

	// Nothing unread: not complete, whatever the state.
	BodyParseResult result = parser.ParseBody(buffer, sink, true);
	EXPECT_EQ(result.bytesParsed, 0u);
	EXPECT_FALSE(result.complete);

	// The CR LF after the data is taken only when both bytes are there.
	buffer << "5\r\nhello\r";
	result = parser.ParseBody(buffer, sink, false);
	// Counts the five bytes of hello and not the size line in front of them.
	EXPECT_EQ(result.bytesParsed, 5u);
	EXPECT_FALSE(result.complete);
	// The lone CR waits for its LF. Were it taken now, the next step would find an LF where it
	// looks for the pair.
	EXPECT_EQ(buffer.Data(), "\r");
	buffer << "\n0\r\nX-T: 1\r\n\r\nnext";
	result = parser.ParseBody(buffer, sink, false);
	// This step takes the line end, the last chunk, the trailer and the closing empty line. None
	// of that is body, so it completes with a count of 0.
	EXPECT_EQ(result.bytesParsed, 0u);
	EXPECT_TRUE(result.complete);
	EXPECT_EQ(body, "hello");
	EXPECT_EQ(parser.TransferredBodySize(), 5);
	// The parser stops right after the closing empty line and leaves what follows in the buffer.
	EXPECT_EQ(buffer.Data(), "next");

	// Done stays done while bytes are unread; a step without any is not complete.
	EXPECT_TRUE(parser.ParseBody(buffer, sink, false).complete);
	EXPECT_EQ(buffer.Data(), "next");
	// Empties the buffer, so that the finished parser is asked once more with nothing unread.
	buffer.Clear();
	EXPECT_FALSE(parser.ParseBody(buffer, sink, true).complete);

	// A sink that falls short fails the step before the bytes are counted.
	HttpChunkedBodyParser shortSink;
	buffer << "5\r\nhello\r\n";
	EXPECT_THROW(shortSink.ParseBody(buffer,
		[](const std::byte*, size_t size) { return size - 1; }, false), BNetworkRequestError);
	EXPECT_EQ(shortSink.TransferredBodySize(), 0);
}


// ParseFields can be called again as bytes arrive. Complete lines leave the buffer when they are
// added, so a later call goes on behind them and does not add them twice.
TEST(HttpParserTest, FieldsBeforeAnIncompleteLineAreAlreadyAdded)
{
	HttpBuffer buffer(kHttpBufferSize);
	HttpParser parser;
	BHttpStatus status;
	BHttpFields fields;
	buffer << "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2";
	ASSERT_TRUE(parser.ParseStatus(buffer, status));
	// X-B has no line end yet, so X-A alone is added and the call asks for more.
	EXPECT_FALSE(parser.ParseFields(buffer, fields));
	EXPECT_EQ(fields.CountFields(), 1u);
	buffer << "\r\n\r";
	// Now X-B is complete, but just the CR of the closing empty line has arrived, so the header
	// section is still open.
	EXPECT_FALSE(parser.ParseFields(buffer, fields));
	EXPECT_EQ(fields.CountFields(), 2u);
	EXPECT_EQ(parser.State(), HttpParserState::HeaderFields);
	buffer << "\n";
	EXPECT_TRUE(parser.ParseFields(buffer, fields));
	EXPECT_EQ(fields.CountFields(), 2u);
	EXPECT_EQ(parser.State(), HttpParserState::Body);
	// With neither a length nor chunked, a body until close is expected: there is content, but no
	// total to report.
	EXPECT_TRUE(parser.HasContent());
	EXPECT_EQ(parser.BodyBytesTotal(), std::nullopt);
}


TEST(HttpParserDeathTest, CallsOutOfOrderStopTheProgram)
{
	// In this style each death test runs the test program anew in a child process and does not
	// just fork, which is slower but holds up when other threads are running.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	auto sink = [](const std::byte*, size_t size) { return size; };
	BHttpStatus status;
	BHttpFields fields;

	// Buffer and parser are made inside the statement, so the child starts with a fresh parser
	// that still expects the status line. The text is matched against what the child writes to its
	// error output.
	EXPECT_DEATH({
		HttpBuffer buffer(kHttpBufferSize);
		HttpParser parser;
		parser.ParseFields(buffer, fields);
	}, "The parser is not expecting header fields at this point");
	EXPECT_DEATH({
		HttpBuffer buffer(kHttpBufferSize);
		HttpParser parser;
		parser.ParseBody(buffer, sink, false);
	}, "The parser is not in the correct state to parse a body");
	// The first call succeeds and moves the parser on to the header fields, so it is the second
	// one that stops the program.
	EXPECT_DEATH({
		HttpBuffer buffer(kHttpBufferSize);
		buffer << "HTTP/1.1 200 OK\r\n";
		HttpParser parser;
		parser.ParseStatus(buffer, status);
		parser.ParseStatus(buffer, status);
	}, "The Status line has already been parsed");
	// A length of 5 leaves a body to be read, a length of 0 leaves none. Either way the header
	// section is over, and SetNoContent comes too late.
	for (const char* fieldsText : {"Content-Length: 5\r\n\r\n", "Content-Length: 0\r\n\r\n"}) {
		SCOPED_TRACE(fieldsText);
		EXPECT_DEATH({
			HttpBuffer buffer(kHttpBufferSize);
			buffer << "HTTP/1.1 200 OK\r\n" << fieldsText;
			HttpParser parser;
			parser.ParseStatus(buffer, status);
			parser.ParseFields(buffer, fields);
			parser.SetNoContent();
		}, "Cannot set the parser to no content after parsing of the body has started");
	}
}
