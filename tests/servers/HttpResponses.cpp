/*
 * Builds response bytes in memory, as strings ready to be sent. HttpResponse() adds the framing
 * around a body it does not alter, so a body from ChunkedBody() needs a Transfer-Encoding field
 * from the caller, which also keeps Content-Length out. The three compressors share Compress() and
 * differ only in the windowBits they pass.
 */
#include "HttpResponses.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace TestServers {

bool
EqualsIgnoringCase(std::string_view a, std::string_view b)
{
	// The sizes are compared first, since std::equal() would otherwise read past the end of a
	// shorter b.
	return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
		[](char x, char y) {
			return std::tolower(static_cast<unsigned char>(x))
				== std::tolower(static_cast<unsigned char>(y));
		});
}


namespace {

// windowBits: 15 + 16 for gzip, 15 for zlib, -15 for raw deflate.
std::string
Compress(std::string_view bytes, int windowBits)
{
	z_stream stream = {};
	if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8,
			Z_DEFAULT_STRATEGY) != Z_OK) {
		throw std::runtime_error("deflateInit2 failed");
	}
	// All output has to fit at once, as deflate() is called a single time; deflateBound() gives
	// the upper limit for this input.
	std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
	stream.avail_in = static_cast<uInt>(bytes.size());
	stream.next_out = reinterpret_cast<Bytef*>(out.data());
	stream.avail_out = static_cast<uInt>(out.size());
	int result = deflate(&stream, Z_FINISH);
	// Cuts the buffer to the bytes really written. The stream is freed before the result is
	// checked, so the throw below leaks nothing.
	out.resize(stream.total_out);
	deflateEnd(&stream);
	if (result != Z_STREAM_END)
		throw std::runtime_error("deflate did not finish");
	return out;
}

}	// namespace


std::string
HttpResponse(int status, std::string_view reason, const ResponseFields& fields,
	std::string_view body)
{
	std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason)
		+ "\r\n";
	// A Content-Length from the caller is kept as it is, even if it differs from the size of the
	// body.
	bool framed = false;
	for (const auto& [name, value] : fields) {
		response += name + ": " + value + "\r\n";
		if (EqualsIgnoringCase(name, "Content-Length")
			|| EqualsIgnoringCase(name, "Transfer-Encoding")) {
			framed = true;
		}
	}
	if (!framed)
		response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
	response += "\r\n";
	response += body;
	return response;
}


std::string
ChunkedBody(std::string_view payload, size_t chunkSize, const std::vector<std::string>& trailers)
{
	// With a chunk size of 0 the offset would not advance and the loop would not end.
	if (chunkSize == 0)
		throw std::invalid_argument("ChunkedBody: chunkSize must not be 0");
	std::string body;
	// The 11 bytes of "hello world" with chunkSize 8 become a chunk of size 8, "hello wo", and one
	// of size 3, "rld". Sizes are hexadecimal, so a chunk of 26 bytes is announced as 1a.
	for (size_t offset = 0; offset < payload.size(); offset += chunkSize) {
		std::string_view chunk = payload.substr(offset, chunkSize);
		char size[32];
		std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
		body += size;
		body += chunk;
		body += "\r\n";
	}
	body += "0\r\n";
	for (const std::string& trailer : trailers)
		body += trailer + "\r\n";
	body += "\r\n";
	return body;
}


std::vector<std::string>
SplitIntoPieces(std::string_view bytes, size_t pieceSize)
{
	if (pieceSize == 0)
		throw std::invalid_argument("SplitIntoPieces: pieceSize must not be 0");
	std::vector<std::string> pieces;
	// substr() stops at the end of the bytes, which makes the last piece shorter; empty input
	// gives no pieces.
	for (size_t offset = 0; offset < bytes.size(); offset += pieceSize)
		pieces.emplace_back(bytes.substr(offset, pieceSize));
	return pieces;
}


std::string
GzipCompress(std::string_view bytes)
{
	return Compress(bytes, 15 + 16);
}


std::string
ZlibCompress(std::string_view bytes)
{
	return Compress(bytes, 15);
}


std::string
RawDeflateCompress(std::string_view bytes)
{
	return Compress(bytes, -15);
}

}	// namespace TestServers
