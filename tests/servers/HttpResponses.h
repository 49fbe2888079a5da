// Building blocks for the bytes a scripted server plays: whole responses, chunked
// framing, pieces of N bytes, and gzip / zlib / raw deflate content.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TestServers {

// Field names and codings compare without regard to ASCII letter case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

using ResponseFields = std::vector<std::pair<std::string, std::string>>;

// "HTTP/1.1 <status> <reason>\r\n", each field as "<name>: <value>\r\n", a
// Content-Length field for the body unless the fields already hold a
// Content-Length or a Transfer-Encoding (any case), "\r\n", then the body as is.
std::string HttpResponse(int status, std::string_view reason,
	const ResponseFields& fields = {}, std::string_view body = {});

// The chunked transfer coding of payload: chunks of at most chunkSize bytes (hex
// sizes in lower case), the last chunk "0\r\n", the trailer lines (each without
// CR LF) and the final "\r\n". An empty payload gives the last chunk alone.
std::string ChunkedBody(std::string_view payload, size_t chunkSize,
	const std::vector<std::string>& trailers = {});

// bytes cut into consecutive pieces of pieceSize bytes (the last may be shorter).
std::vector<std::string> SplitIntoPieces(std::string_view bytes, size_t pieceSize);

// Compressed content: gzip (RFC 1952), zlib-wrapped deflate (RFC 1950, what
// "Content-Encoding: deflate" means) and raw deflate without wrapper (RFC 1951,
// what some servers send for deflate all the same).
std::string GzipCompress(std::string_view bytes);
std::string ZlibCompress(std::string_view bytes);
std::string RawDeflateCompress(std::string_view bytes);

}	// namespace TestServers
