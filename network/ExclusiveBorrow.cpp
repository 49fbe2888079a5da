// The error of the lending rules; the templates themselves live in the header.
#include "ExclusiveBorrow.h"

namespace BPrivate {
namespace Network {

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

} // namespace Network
} // namespace BPrivate
