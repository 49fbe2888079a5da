// The request serializer: a four-state machine that drains the header, then refills
// the buffer from the body stream as fast as the target takes the bytes. Only
// bodies of a declared size are sent; nothing is ever read past that size.
#include "HttpSerializer.h"

#include "ErrorsExt.h"
#include "HttpRequest.h"

namespace BPrivate {
namespace Network {

namespace {

constexpr const char* kSerializeOrigin
	= "size_t BPrivate::Network::HttpSerializer::Serialize(BPrivate::Network::HttpBuffer&, "
	  "BDataIO*)";
constexpr const char* kWriteToTargetOrigin
	= "BPrivate::Network::HttpSerializer::_WriteToTarget(BPrivate::Network::HttpBuffer&, "
	  "BDataIO*) const::<lambda(const std::byte*, size_t)>";

} // namespace


void
HttpSerializer::SetTo(HttpBuffer& buffer, const BHttpRequest& request,
	const BHttpRequest::HeaderExtras& extras)
{
	buffer.Clear();
	request.SerializeHeaderTo(buffer, extras);
	fState = HttpSerializerState::Header;

	if (const BHttpRequest::Body* body = request.RequestBody(); body != nullptr) {
		fBody = body->input.get();
		fBodySize = body->size;
	}
}


size_t
HttpSerializer::Serialize(HttpBuffer& buffer, BDataIO* target)
{
	size_t bodyBytesWritten = 0;

	while (true) {
		switch (fState) {
			case HttpSerializerState::Uninitialized:
				throw BRuntimeError(kSerializeOrigin, "Invalid state: Uninitialized");

			case HttpSerializerState::Header:
				_WriteToTarget(buffer, target);
				if (buffer.RemainingBytes() > 0)
					return 0;
				if (fBody == nullptr) {
					fState = HttpSerializerState::Done;
					return 0;
				}
				if (!fBodySize)
					throw BRuntimeError(kSerializeOrigin, "Chunked serialization not implemented");
				fState = HttpSerializerState::Body;
				if (_FillFromBody(buffer) == B_WOULD_BLOCK && buffer.RemainingBytes() == 0)
					return 0;
				break;

			case HttpSerializerState::Body:
			{
				const size_t written = _WriteToTarget(buffer, target);
				fTransferredBodySize += static_cast<off_t>(written);
				bodyBytesWritten += written;

				if (buffer.RemainingBytes() > 0) {
					// The target would block: top the buffer up for the next call.
					_FillFromBody(buffer);
					return bodyBytesWritten;
				}
				if (fTransferredBodySize == *fBodySize) {
					fState = HttpSerializerState::Done;
					return bodyBytesWritten;
				}
				// A body stream with nothing to give right now must not keep this loop
				// turning; the next call tries again.
				if (_FillFromBody(buffer) == B_WOULD_BLOCK && buffer.RemainingBytes() == 0)
					return bodyBytesWritten;
				break;
			}

			case HttpSerializerState::Done:
				return bodyBytesWritten;
		}
	}
}


// Reads the next piece of the body, never past its declared size. A stream that
// ends before that size would leave the request unable to finish, so it is an error.
ssize_t
HttpSerializer::_FillFromBody(HttpBuffer& buffer)
{
	const off_t taken = fTransferredBodySize + static_cast<off_t>(buffer.RemainingBytes());
	const off_t left = *fBodySize > taken ? *fBodySize - taken : 0;
	const size_t limit = static_cast<size_t>(left);

	const ssize_t result = buffer.ReadFrom(fBody, limit);

	// ReadFrom compacted first, so the free space it offered is capacity minus what
	// is still unread.
	const size_t freeSpace = buffer.Capacity() - buffer.RemainingBytes();
	if (result == 0 && limit > 0 && freeSpace > 0) {
		BString message;
		message << "Request body ended after " << static_cast<long long>(taken) << " of "
				<< static_cast<long long>(*fBodySize) << " bytes";
		throw BNetworkRequestError(kSerializeOrigin, BNetworkRequestError::NetworkError, message);
	}
	return result;
}


size_t
HttpSerializer::_WriteToTarget(HttpBuffer& buffer, BDataIO* target) const
{
	size_t bytesWritten = 0;
	buffer.WriteTo([target, &bytesWritten](const std::byte* data, size_t size) -> size_t {
		ssize_t result;
		do {
			result = target->Write(data, size);
		} while (result == B_INTERRUPTED);

		if (result > 0) {
			bytesWritten += static_cast<size_t>(result);
			return static_cast<size_t>(result);
		}
		if (result == B_WOULD_BLOCK)
			return 0;
		throw BNetworkRequestError(kWriteToTargetOrigin, BNetworkRequestError::NetworkError,
			static_cast<status_t>(result));
	});
	return bytesWritten;
}

} // namespace Network
} // namespace BPrivate
