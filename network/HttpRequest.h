// An HTTP request before it is sent: its method, credentials and the request
// itself, each validated when it is given. The session takes a request over by
// moving it and renders its header into the transfer buffer.
#pragma once

#include "ErrorsExt.h"
#include "HttpFields.h"

#include <Support/String.h>

#include <string_view>
#include <variant>

namespace BPrivate {
namespace Network {

// --- BHttpMethod ----------------------------------------------------------------

// The request method: one of the standard verbs, or a custom token such as
// "PATCH". A method made from text stays text, even when it spells a verb.
class BHttpMethod {
public:
	enum Verb { Get, Head, Post, Put, Delete, Connect, Options, Trace };

	class InvalidMethod : public BError {
	public:
		InvalidMethod(const char* origin, BString input);
		InvalidMethod(const InvalidMethod& other);
		InvalidMethod(InvalidMethod&& other) noexcept;
		~InvalidMethod() noexcept override;

		InvalidMethod& operator=(const InvalidMethod& other);
		InvalidMethod& operator=(InvalidMethod&& other) noexcept;

		const char* Message() const noexcept override;
		BString DebugMessage() const override;

		BString input;
	};

	BHttpMethod(Verb verb) noexcept;
	BHttpMethod(const std::string_view& method);
	BHttpMethod(const BHttpMethod& other);
	BHttpMethod(BHttpMethod&& other) noexcept;
	~BHttpMethod() noexcept;

	BHttpMethod& operator=(const BHttpMethod& other);
	BHttpMethod& operator=(BHttpMethod&& other) noexcept;

	bool operator==(const Verb& other) const noexcept;
	bool operator!=(const Verb& other) const noexcept;

	const std::string_view Method() const noexcept;

private:
	std::variant<Verb, BString> fMethod;
};

// --- BHttpAuthentication --------------------------------------------------------

// Credentials for the Basic scheme, the only one there is. Either may be empty.
struct BHttpAuthentication {
	BString username;
	BString password;
};

// --- end of BHttpAuthentication -------------------------------------------------

} // namespace Network
} // namespace BPrivate
