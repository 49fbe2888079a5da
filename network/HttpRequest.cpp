#include "HttpRequest.h"

// Request methods and the request itself.

namespace BPrivate {
namespace Network {

// --- BHttpMethod ----------------------------------------------------------------

namespace {

const char* const kMethodOrigin
	= "BPrivate::Network::BHttpMethod::BHttpMethod(const std::string_view&)";


std::string_view
verb_text(BHttpMethod::Verb verb) noexcept
{
	switch (verb) {
		case BHttpMethod::Get:
			return "GET";
		case BHttpMethod::Head:
			return "HEAD";
		case BHttpMethod::Post:
			return "POST";
		case BHttpMethod::Put:
			return "PUT";
		case BHttpMethod::Delete:
			return "DELETE";
		case BHttpMethod::Connect:
			return "CONNECT";
		case BHttpMethod::Options:
			return "OPTIONS";
		case BHttpMethod::Trace:
			return "TRACE";
	}
	// Only a value cast from outside the enumeration gets here.
	return std::string_view();
}

} // namespace


BHttpMethod::InvalidMethod::InvalidMethod(const char* origin, BString input)
	: BError(origin), input(std::move(input))
{
}


BHttpMethod::InvalidMethod::InvalidMethod(const InvalidMethod& other) = default;


BHttpMethod::InvalidMethod::InvalidMethod(InvalidMethod&& other) noexcept
	: BError(std::move(other)), input(std::move(other.input))
{
}


BHttpMethod::InvalidMethod::~InvalidMethod() noexcept = default;


BHttpMethod::InvalidMethod&
BHttpMethod::InvalidMethod::operator=(const InvalidMethod& other) = default;


BHttpMethod::InvalidMethod&
BHttpMethod::InvalidMethod::operator=(InvalidMethod&& other) noexcept
{
	BError::operator=(std::move(other));
	input = std::move(other.input);
	return *this;
}


const char*
BHttpMethod::InvalidMethod::Message() const noexcept
{
	if (input.IsEmpty())
		return "The HTTP method cannot be empty";
	return "Unsupported characters in the HTTP method";
}


BString
BHttpMethod::InvalidMethod::DebugMessage() const
{
	BString debugMessage = BError::DebugMessage();
	if (!input.IsEmpty())
		debugMessage << ":\t " << input << "\n";
	return debugMessage;
}


BHttpMethod::BHttpMethod(Verb verb) noexcept
	: fMethod(verb)
{
}


BHttpMethod::BHttpMethod(const std::string_view& method)
	: fMethod(BString(method))
{
	if (method.empty())
		throw InvalidMethod(kMethodOrigin, BString());
	if (!validate_http_token_string(method))
		throw InvalidMethod(kMethodOrigin, BString(method));
}


BHttpMethod::BHttpMethod(const BHttpMethod& other) = default;


BHttpMethod::BHttpMethod(BHttpMethod&& other) noexcept
	: fMethod(std::move(other.fMethod))
{
	other.fMethod = Get;
}


BHttpMethod::~BHttpMethod() noexcept = default;


BHttpMethod& BHttpMethod::operator=(const BHttpMethod& other) = default;


BHttpMethod&
BHttpMethod::operator=(BHttpMethod&& other) noexcept
{
	if (this != &other) {
		fMethod = std::move(other.fMethod);
		other.fMethod = Get;
	}
	return *this;
}


bool
BHttpMethod::operator==(const Verb& other) const noexcept
{
	if (const Verb* verb = std::get_if<Verb>(&fMethod))
		return *verb == other;
	// A custom text equals a verb only when spelled exactly as the verb is.
	return std::string_view(std::get<BString>(fMethod)) == verb_text(other);
}


bool
BHttpMethod::operator!=(const Verb& other) const noexcept
{
	return !(*this == other);
}


const std::string_view
BHttpMethod::Method() const noexcept
{
	if (const Verb* verb = std::get_if<Verb>(&fMethod))
		return verb_text(*verb);
	return std::string_view(std::get<BString>(fMethod));
}

// --- end of BHttpAuthentication -------------------------------------------------

} // namespace Network
} // namespace BPrivate
