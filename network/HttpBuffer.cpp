// The transfer buffer. The storage is reserved once; the stored length moves inside
// that reservation only, so pointers handed to consumers stay where they were.
#include "HttpBuffer.h"

#include "ErrorsExt.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace BPrivate {
namespace Network {

namespace {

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
	fBuffer.reserve(capacity);
}


HttpBuffer::HttpBuffer(HttpBuffer&& other) noexcept
	:
	fBuffer(std::move(other.fBuffer)),
	fCurrentOffset(std::exchange(other.fCurrentOffset, 0)),
	fCapacity(std::exchange(other.fCapacity, 0))
{
	other.fBuffer.clear();
}


HttpBuffer&
HttpBuffer::operator=(HttpBuffer&& other) noexcept
{
	if (this != &other) {
		fBuffer = std::move(other.fBuffer);
		fCurrentOffset = std::exchange(other.fCurrentOffset, 0);
		fCapacity = std::exchange(other.fCapacity, 0);
		other.fBuffer.clear();
		other.fBuffer.shrink_to_fit();
	}
	return *this;
}


ssize_t
HttpBuffer::ReadFrom(BDataIO* source, std::optional<size_t> maxSize)
{
	Flush();

	const size_t stored = fBuffer.size();
	size_t requestSize = fCapacity - stored;
	if (maxSize && *maxSize < requestSize)
		requestSize = *maxSize;

	// Grow into the reservation so the source writes into owned bytes; the length
	// is cut back to what actually arrived below.
	fBuffer.resize(stored + requestSize);
	ssize_t result;
	do {
		result = source->Read(fBuffer.data() + stored, requestSize);
	} while (result == B_INTERRUPTED);

	if (result > 0) {
		fBuffer.resize(stored + std::min(static_cast<size_t>(result), requestSize));
		return result;
	}
	fBuffer.resize(stored);
	if (result == 0 || result == B_WOULD_BLOCK)
		return result;
	throw BNetworkRequestError(kReadOrigin, BNetworkRequestError::NetworkError,
		static_cast<status_t>(result));
}


size_t
HttpBuffer::WriteTo(HttpTransferFunction func, std::optional<size_t> maxSize)
{
	size_t offer = RemainingBytes();
	if (offer == 0)
		return 0;
	if (maxSize && *maxSize < offer)
		offer = *maxSize;

	const size_t written = func(fBuffer.data() + fCurrentOffset, offer);
	if (written > offer)
		throw BRuntimeError(kWriteToOrigin, "More bytes written than were made available");
	fCurrentOffset += written;
	return written;
}


std::optional<BString>
HttpBuffer::GetNextLine()
{
	const std::string_view unread = Data();
	const size_t end = unread.find("\r\n");
	if (end == std::string_view::npos)
		return std::nullopt;
	BString line(unread.substr(0, end));
	fCurrentOffset += end + 2;
	return line;
}


size_t
HttpBuffer::RemainingBytes() const noexcept
{
	return fBuffer.size() - fCurrentOffset;
}


void
HttpBuffer::Flush() noexcept
{
	if (fCurrentOffset == 0)
		return;
	const size_t remaining = RemainingBytes();
	if (remaining > 0)
		std::memmove(fBuffer.data(), fBuffer.data() + fCurrentOffset, remaining);
	fBuffer.resize(remaining);
	fCurrentOffset = 0;
}


void
HttpBuffer::Clear() noexcept
{
	fBuffer.clear();
	fCurrentOffset = 0;
}


std::string_view
HttpBuffer::Data() const noexcept
{
	const size_t remaining = RemainingBytes();
	if (remaining == 0)
		return std::string_view();
	return std::string_view(reinterpret_cast<const char*>(fBuffer.data() + fCurrentOffset),
		remaining);
}


HttpBuffer&
HttpBuffer::operator<<(const std::string_view& data)
{
	if (fCapacity - fBuffer.size() < data.size()) {
		throw BNetworkRequestError(kAppendOrigin, BNetworkRequestError::ProtocolError, 0,
			"No capacity left in buffer to append data.");
	}
	const std::byte* bytes = reinterpret_cast<const std::byte*>(data.data());
	fBuffer.insert(fBuffer.end(), bytes, bytes + data.size());
	return *this;
}

} // namespace Network
} // namespace BPrivate
