// Building the benchmark responses.
#include "ResponseFixtures.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

constexpr size_t kBodySize = 1024 * 1024;
// Framing adds 8 bytes to each full chunk ("2000\r\n" before, "\r\n" after), so the 8200 bytes on
// the wire never line up with 8192-byte reads and size lines drift through the read window.
constexpr size_t kChunkSize = 8192;

// BM_Header_Ours insists on exactly twelve fields, so adding or removing one here means changing
// that check too. The Content-Length has no body behind it; the header benchmarks stop at the
// blank line.
const char* const kTypicalFields =
	"Server: nginx/1.22.1\r\n"
	"Date: Tue, 22 Dec 2026 17:28:04 GMT\r\n"
	"Content-Type: text/html; charset=utf-8\r\n"
	"Content-Length: 16384\r\n"
	"Last-Modified: Tue, 22 Dec 2026 17:28:00 GMT\r\n"
	"Connection: keep-alive\r\n"
	"ETag: \"6b2ab320-4000\"\r\n"
	"Cache-Control: public, max-age=3600\r\n"
	"Expires: Tue, 22 Dec 2026 18:28:04 GMT\r\n"
	"Vary: Accept-Encoding\r\n"
	"X-Content-Type-Options: nosniff\r\n"
	"Accept-Ranges: bytes\r\n";


std::string
RandomBytes(size_t size)
{
	// The fixed seed gives the same bytes in every run, which keeps results comparable.
	std::mt19937_64 random(42);
	std::string bytes(size, '\0');
	for (size_t i = 0; i < size; i += 8) {
		uint64_t value = random();
		// The last step copies only what is left: with a size of 12, the second round takes 4
		// bytes.
		memcpy(&bytes[i], &value, std::min<size_t>(8, size - i));
	}
	return bytes;
}


// Text that compresses about as well as HTML or JSON does (about 1 to 5).
std::string
Text(size_t size)
{
	static const char* const kWords[] = {"request", "response", "header", "field", "value",
		"status", "body", "chunk", "server", "client", "GET", "POST", "200", "OK", "<div>",
		"</div>", "class=\"row\"", "id", "name", "true", "false", "null", "{", "}", "[", "]"};
	// The seed must stay fixed: GzipBody() and Gzip() each call this function, and the payload of
	// one has to equal what the other compressed.
	std::mt19937 random(7);
	std::string text;
	// A round adds at most 15 bytes (an 11-byte word, a separator, three digits), so the overshoot
	// fits without reallocating.
	text.reserve(size + 64);
	while (text.size() < size) {
		text += kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
		text += (random() % 12 == 0) ? '\n' : ' ';
		if (random() % 16 == 0)
			text += std::to_string(random() % 1000);
	}
	text.resize(size);
	return text;
}


std::string
GzipOf(const std::string& data)
{
	z_stream stream{};
	// Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
	if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		throw std::runtime_error("deflateInit2 failed");
	// With room for the worst case, a single deflate() call can finish the stream.
	std::string out(deflateBound(&stream, data.size()), '\0');
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
	stream.avail_in = static_cast<uInt>(data.size());
	stream.next_out = reinterpret_cast<Bytef*>(out.data());
	stream.avail_out = static_cast<uInt>(out.size());
	int result = deflate(&stream, Z_FINISH);
	out.resize(stream.total_out);
	deflateEnd(&stream);
	// Checked only after deflateEnd(), so that throwing does not leak zlib's state.
	if (result != Z_STREAM_END)
		throw std::runtime_error("deflate did not finish");
	return out;
}

} // namespace


/*static*/ const ResponseFixture&
ResponseFixtures::Header()
{
	static const ResponseFixture fixture{
		std::string("HTTP/1.1 200 OK\r\n") + kTypicalFields + "\r\n", ""};
	return fixture;
}


/*static*/ const ResponseFixture&
ResponseFixtures::Chunked()
{
	static const ResponseFixture fixture = [] {
		ResponseFixture built;
		built.payload = RandomBytes(kBodySize);
		built.wire = "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\n"
			"Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
			"Connection: keep-alive\r\n\r\n";
		char sizeLine[32];
		for (size_t offset = 0; offset < built.payload.size(); offset += kChunkSize) {
			size_t size = std::min(kChunkSize, built.payload.size() - offset);
			// Chunk sizes are hexadecimal: 8192 becomes "2000".
			snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", size);
			built.wire += sizeLine;
			built.wire.append(built.payload, offset, size);
			built.wire += "\r\n";
		}
		// The zero-size chunk and the empty line after it end the body.
		built.wire += "0\r\n\r\n";
		return built;
	}();
	return fixture;
}


/*static*/ const std::string&
ResponseFixtures::GzipBody()
{
	static const std::string body = GzipOf(Text(kBodySize));
	return body;
}


/*static*/ const ResponseFixture&
ResponseFixtures::Gzip()
{
	static const ResponseFixture fixture = [] {
		ResponseFixture built;
		built.payload = Text(kBodySize);
		const std::string& body = GzipBody();
		// Content-Length counts the compressed bytes, not the payload's.
		built.wire = "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\n"
			"Content-Type: text/html; charset=utf-8\r\nContent-Encoding: gzip\r\n"
			"Content-Length: " + std::to_string(body.size()) + "\r\n"
			"Connection: keep-alive\r\n\r\n" + body;
		return built;
	}();
	return fixture;
}


bool
PayloadSink::Append(const void* data, size_t size)
{
	// All or nothing: on false, neither the data nor the length has changed.
	if (size > Free())
		return false;
	memcpy(End(), data, size);
	fLength += size;
	return true;
}


bool
PayloadSink::Matches(const std::string& expected) const
{
	// Comparing lengths first keeps memcmp within both buffers; bytes left beyond fLength by an
	// earlier response are ignored.
	return fLength == expected.size() && memcmp(fData.data(), expected.data(), fLength) == 0;
}
