// The transfer buffer. The storage is allocated once; the stored length moves inside
// it only, so pointers handed to consumers stay where they were.
#include "HttpBuffer.h"

#include "ErrorsExt.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace BPrivate {
namespace Network {

namespace {

// Moves bytes from a source or an appending caller through one fixed block to a consumer. Consumed
// bytes lie below fCurrentOffset, unread ones from there up to fLength, and free space from
// fLength up to fCapacity. Reading and appending raise fLength, while taking a line raises
// fCurrentOffset. A read compacts the block first, so a view obtained from Data() must not be used
// across it.
constexpr const char* kWriteToOrigin
	= "size_t BPrivate::Network::HttpBuffer::WriteTo(BPrivate::Network::HttpTransferFunction, "
	  "std::optional<long unsigned int>)";
constexpr const char* kAppendOrigin
	= "BPrivate::Network::HttpBuffer& BPrivate::Network::HttpBuffer::operator<<(const "
	  "std::string_view&)";
constexpr const char* kReadOrigin = "BDataIO::Read()";

} // namespace


HttpBuffer::HttpBuffer(size_t capacity)
	:
	fCapacity(capacity)
{
	if (capacity > static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
		throw std::length_error("HttpBuffer: capacity too large");
	fBuffer.reset(new std::byte[capacity]);
}


// The source ends up with no storage and all counts at 0, so it reports nothing unread, and
// appending text to it throws instead of writing through a null pointer.
HttpBuffer::HttpBuffer(HttpBuffer&& other) noexcept
	:
	fBuffer(std::move(other.fBuffer)),
	fLength(std::exchange(other.fLength, 0)),
	fCurrentOffset(std::exchange(other.fCurrentOffset, 0)),
	fCapacity(std::exchange(other.fCapacity, 0))
{
}


HttpBuffer&
HttpBuffer::operator=(HttpBuffer&& other) noexcept
{
	if (this != &other) {
		fBuffer = std::move(other.fBuffer);
		fLength = std::exchange(other.fLength, 0);
		fCurrentOffset = std::exchange(other.fCurrentOffset, 0);
		fCapacity = std::exchange(other.fCapacity, 0);
	}
	return *this;
}


ssize_t
HttpBuffer::_ReadFrom(BDataIO* source, size_t maxSize)
{
	Flush();

	// After Flush() fLength counts unread bytes only. With capacity 8192, fLength 8000 and offset
	// 7900, 100 bytes remain and up to 8092 can be requested.
	const size_t requestSize = std::min(fCapacity - fLength, maxSize);

	ssize_t result;
	do {
		result = source->Read(fBuffer.get() + fLength, requestSize);
	} while (result == B_INTERRUPTED);

	if (result > 0) {
		fLength += std::min(static_cast<size_t>(result), requestSize);
		return result;
	}
	if (result == 0 || result == B_WOULD_BLOCK)
		return result;
	throw BNetworkRequestError(kReadOrigin, BNetworkRequestError::NetworkError,
		static_cast<status_t>(result));
}


void
HttpBuffer::_ThrowOverrun()
{
	throw BRuntimeError(kWriteToOrigin, "More bytes written than were made available");
}


std::optional<BString>
HttpBuffer::GetNextLine()
{
	const std::string_view unread = Data();
	const size_t end = FindLineEnd(unread);
	if (end == std::string_view::npos)
		return std::nullopt;
	// The 2 covers CR LF: for "ab\r\ncd" end is 2 and the offset moves by 4. An empty line returns
	// an empty string, which differs from no value.
	fCurrentOffset += end + 2;
	return BString(unread.substr(0, end));
}


void
HttpBuffer::Flush() noexcept
{
	if (fCurrentOffset == 0)
		return;
	const size_t remaining = RemainingBytes();
	// The old and new ranges may overlap, which memcpy() does not allow.
	if (remaining > 0)
		std::memmove(fBuffer.get(), fBuffer.get() + fCurrentOffset, remaining);
	fLength = remaining;
	fCurrentOffset = 0;
}


void
HttpBuffer::Clear() noexcept
{
	fLength = 0;
	fCurrentOffset = 0;
}


HttpBuffer&
HttpBuffer::operator<<(const std::string_view& data)
{
	// With capacity 10 and fLength 8, 3 bytes are refused even if all 8 were consumed; Flush() or
	// Clear() must come first.
	if (fCapacity - fLength < data.size()) {
		throw BNetworkRequestError(kAppendOrigin, BNetworkRequestError::ProtocolError, 0,
			"No capacity left in buffer to append data.");
	}
	// An empty view may hold a null pointer, which memcpy() must not be given even for zero bytes.
	if (!data.empty())
		std::memcpy(fBuffer.get() + fLength, data.data(), data.size());
	fLength += data.size();
	return *this;
}

} // namespace Network
} // namespace BPrivate
