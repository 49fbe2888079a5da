// The error of the lending rules; the templates themselves live in the header.
#include "ExclusiveBorrow.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace BPrivate {
namespace Network {

// Supplies the parts of lending that need no template: the special members of the error and the
// function that turns a type_info into readable text. The access operators in the header ask for
// that text only when they are about to throw, so demangling costs nothing on a successful access.
BBorrowError::BBorrowError(const char* origin)
	:
	BError(origin)
{
}


BBorrowError::BBorrowError(const BBorrowError& other) = default;


BBorrowError::BBorrowError(BBorrowError&& other) noexcept
	:
	BError(std::move(other))
{
}


BBorrowError::~BBorrowError() noexcept = default;


BBorrowError& BBorrowError::operator=(const BBorrowError& other) = default;


BBorrowError&
BBorrowError::operator=(BBorrowError&& other) noexcept
{
	BError::operator=(std::move(other));
	return *this;
}


const char*
BBorrowError::Message() const noexcept
{
	return "BBorrowError";
}


std::string
borrow_demangled_type_name(const std::type_info& type)
{
	int status = 0;
	// __cxa_demangle() allocates its result with malloc(), hence free() as the deleter. If it
	// fails, the mangled name is used instead.
	std::unique_ptr<char, decltype(&free)> demangled(
		abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &free);
	std::string name = status == 0 && demangled ? demangled.get() : type.name();

	const std::string anonymous("(anonymous namespace)");
	// The replacement does not contain the searched text, so searching on from the same position
	// ends.
	for (size_t at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous, at))
		name.replace(at, anonymous.size(), "{anonymous}");
	return name;
}

} // namespace Network
} // namespace BPrivate
