// The response parser: status line, header fields and body of one HTTP/1.1
// response, read out of the request's transfer buffer as the bytes arrive. The
// body parsers remove the transfer framing (length, chunks, end of connection)
// and inflate gzip and deflate content on the way to the caller's sink.
#pragma once

#include "HttpBuffer.h"
#include "HttpFields.h"
#include "HttpResult.h"

#include <Support/DataIO.h>

#include <memory>
#include <optional>
#include <string_view>

namespace BPrivate {
namespace Network {

enum class HttpParserState {
	StatusLine,
	HeaderFields,
	Body,
	Done,
};


enum class HttpBodyKind {
	NoContent,
	Chunked,
	FixedSize,
	UntilClose,
};


// The outcome of one body parsing step. bytesParsed counts body bytes taken from
// the buffer (chunk framing is not counted), bytesWritten the bytes handed to the
// sink.
struct BodyParseResult {
	size_t bytesParsed;
	size_t bytesWritten;
	bool complete;
};


class HttpBodyParser {
public:
	HttpBodyParser() = default;
	HttpBodyParser(const HttpBodyParser&) = delete;
	HttpBodyParser& operator=(const HttpBodyParser&) = delete;

	// One step: takes what it can from the buffer and hands the payload to
	// `writeToBody`, which must take all it is offered. `readEnd` says that the
	// peer has ended the data.
	virtual BodyParseResult ParseBody(HttpBuffer& buffer,
		const HttpTransferFunction& writeToBody, bool readEnd) = 0;
	// The body's size on the wire, when it is known in advance. Not noexcept, so
	// that any parser may override it as it likes.
	virtual std::optional<off_t> TotalBodySize() const;
	// Parsers are owned through a pointer to this base.
	virtual ~HttpBodyParser();

	off_t TransferredBodySize() const noexcept { return fTransferredBodySize; }

protected:
	off_t fTransferredBodySize = 0;
};


// A body without transfer coding: of a known length, or running until the peer
// ends the data.
class HttpRawBodyParser : public HttpBodyParser {
public:
	HttpRawBodyParser();
	// The length must not be negative.
	explicit HttpRawBodyParser(off_t bodyBytesTotal);

	BodyParseResult ParseBody(HttpBuffer& buffer,
		const HttpTransferFunction& writeToBody, bool readEnd) override;
	std::optional<off_t> TotalBodySize() const override;

private:
	std::optional<off_t> fBodyBytesTotal;
};


// The chunked transfer coding (RFC 9112 section 7.1). Chunk extensions and
// trailer fields are read and dropped.
class HttpChunkedBodyParser : public HttpBodyParser {
public:
	HttpChunkedBodyParser() = default;

	BodyParseResult ParseBody(HttpBuffer& buffer,
		const HttpTransferFunction& writeToBody, bool readEnd) override;

private:
	enum class ChunkState {
		ChunkSizeLine,
		ChunkDataEnd,
		ChunkData,
		Trailers,
		ChunkedBodyDone,
	};

	size_t _ReadChunkSizeLine(std::string_view unread);
	bool _SkipTrailers(HttpBuffer& buffer);
	off_t _ParseChunkSize(std::string_view line) const;

	ChunkState fChunkState = ChunkState::ChunkSizeLine;
	off_t fRemainingChunkSize = 0;
};


// Wraps another body parser and inflates what it delivers (gzip, or deflate with
// or without the zlib wrapper) before it reaches the sink. A compressed stream
// that is corrupt, cut short by the end of the body, or followed by more bytes
// inside the body fails the body.
class HttpBodyDecompression : public HttpBodyParser {
public:
	explicit HttpBodyDecompression(std::unique_ptr<HttpBodyParser> bodyParser);
	~HttpBodyDecompression() override;

	BodyParseResult ParseBody(HttpBuffer& buffer,
		const HttpTransferFunction& writeToBody, bool readEnd) override;
	std::optional<off_t> TotalBodySize() const override;

private:
	std::unique_ptr<HttpBodyParser> fBodyParser;
	std::unique_ptr<BMallocIO> fDecompressedData;
	std::unique_ptr<BDataIO> fDecompressingStream;
};


// Reads one response. Call order: ParseStatus until it returns true, then
// ParseFields until it returns true, then, when HasContent(), ParseBody until
// Complete(). A call out of that order stops the program through debugger().
class HttpParser {
public:
	HttpParser() = default;

	// The response has no body whatever its fields say (the answer to HEAD).
	void SetNoContent();

	bool ParseStatus(HttpBuffer& buffer, BHttpStatus& status);
	bool ParseFields(HttpBuffer& buffer, BHttpFields& fields);
	// Returns the body bytes taken from the buffer in this step.
	size_t ParseBody(HttpBuffer& buffer, const HttpTransferFunction& writeToBody,
		bool readEnd);

	bool HasContent() const noexcept { return fBodyKind != HttpBodyKind::NoContent; }
	// How the body's end is told; known once the fields are parsed.
	HttpBodyKind BodyKind() const noexcept { return fBodyKind; }
	std::optional<off_t> BodyBytesTotal() const noexcept;
	off_t BodyBytesTransferred() const noexcept;
	bool Complete() const noexcept { return fState == HttpParserState::Done; }
	HttpParserState State() const noexcept { return fState; }

private:
	void _NoteFramingField(const BHttpFields::Field& field);
	off_t _ParseContentLength() const;

	BHttpStatus fStatus{};
	HttpParserState fState = HttpParserState::StatusLine;
	HttpBodyKind fBodyKind = HttpBodyKind::UntilClose;
	std::unique_ptr<HttpBodyParser> fBodyParser;
	size_t fHeaderSectionSize = 0;
	// Fields of the list being filled that frame the body; see _NoteFramingField.
	const BHttpFields::Field* fTransferEncoding = nullptr;
	const BHttpFields::Field* fContentEncoding = nullptr;
	const BHttpFields::Field* fContentLength = nullptr;
	bool fContentLengthsDiffer = false;
};

} // namespace Network
} // namespace BPrivate
