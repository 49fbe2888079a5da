// Percent-encoding (RFC 3986 section 2.1), the one codec behind the query rows,
// curl's --data-urlencode, proxy credentials and RFC 8187 field values: each
// caller names only the bytes it keeps as they are.
#pragma once

#include <Support/String.h>

#include <string_view>

// The value of a hexadecimal digit (either letter case), or -1 for any other byte.
// Inline: the chunk framing of a response body reads its sizes with it.
constexpr int
hex_digit_value(char c) noexcept
{
	if (c >= '0' && c <= '9')
		return c - '0';
	const char lower = static_cast<char>(c | 0x20);
	if (lower >= 'a' && lower <= 'f')
		return lower - 'a' + 10;
	return -1;
}

// Keeps the ASCII letters and digits and the bytes in `kept`; every other byte
// becomes "%XX" in upper-case hex.
BString url_encode(std::string_view text, std::string_view kept);

// Turns each "%XX" (either letter case) into its byte; a "%" without two hex
// digits after it stays as it is. With `plusAsBlank`, "+" reads as a blank, the
// form convention servers read queries by.
BString url_decode(std::string_view text, bool plusAsBlank = false);
