// Sends one request over a connection: the header text the request renders, then
// the body streamed from its input, both through the request's transfer buffer.
// Each Serialize call writes what the target takes without blocking and returns, so
// the data thread can serve other connections between calls.
#pragma once

#include "HttpBuffer.h"
#include "HttpRequest.h"

#include <Support/DataIO.h>

#include <optional>

namespace BPrivate {
namespace Network {

enum class HttpSerializerState {
	Uninitialized,
	Header,
	Body,
	Done
};


class HttpSerializer {
public:
	HttpSerializer() = default;

	// Clears the buffer and has the request write its header into it, with what
	// the session adds for this exchange. When that throws, the serializer stays
	// uninitialized.
	void SetTo(HttpBuffer& buffer, const BHttpRequest& request,
		const BHttpRequest::HeaderExtras& extras = BHttpRequest::HeaderExtras());
	bool IsInitialized() const noexcept { return fState != HttpSerializerState::Uninitialized; }

	// Writes what `target` accepts; returns the number of body bytes written by this
	// call (header bytes are not counted).
	size_t Serialize(HttpBuffer& buffer, BDataIO* target);

	std::optional<off_t> BodyBytesTotal() const noexcept { return fBodySize; }
	off_t BodyBytesTransferred() const noexcept { return fTransferredBodySize; }
	bool HeaderComplete() const noexcept
	{
		return fState == HttpSerializerState::Body || fState == HttpSerializerState::Done;
	}
	bool Complete() const noexcept { return fState == HttpSerializerState::Done; }

private:
	size_t _WriteToTarget(HttpBuffer& buffer, BDataIO* target) const;
	ssize_t _FillFromBody(HttpBuffer& buffer);

	HttpSerializerState fState = HttpSerializerState::Uninitialized;
	BDataIO* fBody = nullptr;
	off_t fTransferredBodySize = 0;
	std::optional<off_t> fBodySize;
};

} // namespace Network
} // namespace BPrivate
