// The transfer buffer through which all traffic of one request passes: the header
// text and the body going out, the response coming in. Its capacity is fixed when it
// is made and its storage is never reallocated; consumers are handed pointers into it.
#pragma once

#include <Support/DataIO.h>
#include <Support/String.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#ifndef BREVAN_TRANSFER_BUFFER_SIZE
#	define BREVAN_TRANSFER_BUFFER_SIZE 8192
#endif

namespace BPrivate {
namespace Network {

// Capacity of every transfer buffer: the request header must fit into one, and the
// response is read through one. Only a benchmark build sets another value.
constexpr size_t kHttpBufferSize = BREVAN_TRANSFER_BUFFER_SIZE;
// Most bytes the header field lines of one response may take, all lines together.
constexpr size_t kMaxHeaderSectionSize = 1024 * 1024;

// Offered a run of bytes, returns how many from its start it consumed (possibly
// fewer than offered). May throw; the bytes then stay in the buffer.
using HttpTransferFunction = std::function<size_t(const std::byte* buffer, size_t size)>;


class HttpBuffer {
public:
	// Reserves `capacity` bytes once (kHttpBufferSize by default); std::length_error
	// when the storage cannot hold that many.
	HttpBuffer() : HttpBuffer(kHttpBufferSize) {}
	explicit HttpBuffer(size_t capacity);

	// A buffer owns its storage; a copy would not keep the reserved capacity.
	HttpBuffer(const HttpBuffer&) = delete;
	HttpBuffer& operator=(const HttpBuffer&) = delete;
	// The moved-from buffer is left with capacity 0.
	HttpBuffer(HttpBuffer&& other) noexcept;
	HttpBuffer& operator=(HttpBuffer&& other) noexcept;

	// Compacts, then reads once from `source` into the free space (at most `maxSize`
	// bytes). Returns the byte count, 0 at the end of the source's data, or
	// B_WOULD_BLOCK. Other read failures throw BNetworkRequestError (NetworkError).
	ssize_t ReadFrom(BDataIO* source, std::optional<size_t> maxSize = std::nullopt)
	{
		return _ReadFrom(source, maxSize.value_or(SIZE_MAX));
	}

	// Offers the unread bytes (at most `maxSize`) to `func` and consumes what it
	// takes. Returns that count; 0 without calling `func` when nothing is unread.
	// `func` is taken by reference: a body parser hands the same function over
	// for every piece, and a copy of it per piece is measurable.
	size_t WriteTo(const HttpTransferFunction& func,
		std::optional<size_t> maxSize = std::nullopt)
	{
		const size_t remaining = RemainingBytes();
		if (remaining == 0)
			return 0;
		const size_t offer = std::min(remaining, maxSize.value_or(SIZE_MAX));
		const size_t written = func(fBuffer.get() + fCurrentOffset, offer);
		if (written > offer)
			_ThrowOverrun();
		fCurrentOffset += written;
		return written;
	}

	// The next CR LF terminated line without its line end, or no value (and nothing
	// consumed) while no complete line is unread.
	std::optional<BString> GetNextLine();

	// Where the CR LF that ends the first line of `text` starts, or npos. A CR
	// that is not followed by a LF stays inside the line.
	static size_t FindLineEnd(std::string_view text) noexcept
	{
		for (size_t from = 0;;) {
			const size_t cr = text.find('\r', from);
			if (cr == std::string_view::npos || cr + 1 >= text.size())
				return std::string_view::npos;
			if (text[cr + 1] == '\n')
				return cr;
			from = cr + 1;
		}
	}

	// Consumes `count` unread bytes (at most RemainingBytes()) without handing
	// them to anyone: what a parser has already read in place through Data().
	void Skip(size_t count) noexcept
	{
		fCurrentOffset += std::min(count, RemainingBytes());
	}

	size_t RemainingBytes() const noexcept { return fLength - fCurrentOffset; }
	size_t Capacity() const noexcept { return fCapacity; }

	// Moves the unread bytes to the front.
	void Flush() noexcept;
	void Clear() noexcept;

	// The unread bytes; empty (null data) when nothing is unread. Consumes nothing.
	std::string_view Data() const noexcept
	{
		if (fLength == fCurrentOffset)
			return std::string_view();
		return std::string_view(reinterpret_cast<const char*>(fBuffer.get() + fCurrentOffset),
			fLength - fCurrentOffset);
	}

	// Appends all of `data`, or throws BNetworkRequestError (ProtocolError) and
	// appends nothing when it does not fit the free capacity. Consumed bytes still
	// take up space: no compaction happens here.
	HttpBuffer& operator<<(const std::string_view& data);

private:
	// The limits as plain numbers (SIZE_MAX: none), so that no optional is built
	// and taken apart on the way in for every receive step.
	ssize_t _ReadFrom(BDataIO* source, size_t maxSize);
	[[noreturn]] static void _ThrowOverrun();

	// The storage is not initialised: a read fills only what it returns, and
	// zeroing 8 KiB before every read would cost as much as copying them.
	std::unique_ptr<std::byte[]> fBuffer;
	size_t fLength = 0;
	size_t fCurrentOffset = 0;
	size_t fCapacity = 0;
};

} // namespace Network
} // namespace BPrivate
