/*
 * Encodes and decodes in one pass over the bytes, without regard to character boundaries, so a
 * multi-byte UTF-8 character becomes several triplets.
 */
#include "UrlEncoding.h"

#include <string>


BString
url_encode(std::string_view text, std::string_view kept)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string encoded;
	encoded.reserve(text.size());
	for (char c : text) {
		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
			|| kept.find(c) != std::string_view::npos)
			encoded += c;
		else {
			// char may be signed; without this cast a byte such as 0xC3 could give a negative
			// table index. Here it gives 12 and 3, so "%C3".
			const unsigned char byte = static_cast<unsigned char>(c);
			encoded += '%';
			encoded += kHex[byte >> 4];
			encoded += kHex[byte & 0xF];
		}
	}
	return BString(std::move(encoded));
}


BString
url_decode(std::string_view text, bool plusAsBlank)
{
	std::string decoded;
	decoded.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		if (c == '+' && plusAsBlank)
			decoded += ' ';
		else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0
			&& hex_digit_value(text[i + 2]) >= 0) {
			decoded += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
			// Skips both digits, so decoded output is not read again: "%2541" becomes "%41", not
			// "A".
			i += 2;
		} else
			decoded += c;
	}
	return BString(std::move(decoded));
}
