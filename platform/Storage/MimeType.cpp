#include "MimeType.h"

#include <string_view>

namespace {

// RFC 6838 section 4.2 allows 127 bytes for a type and for a subtype.
constexpr size_t kMaxRestrictedNameLength = 127;


bool
is_alpha_or_digit(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}


bool
is_restricted_name_char(char c)
{
	return is_alpha_or_digit(c) || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
}


// tchar of RFC 9110 section 5.6.2.
bool
is_token_char(char c)
{
	return is_alpha_or_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}


bool
is_blank(char c)
{
	return c == ' ' || c == '\t';
}


// restricted-name = restricted-name-first *126restricted-name-chars
bool
skip_restricted_name(std::string_view text, size_t& position)
{
	size_t start = position;
	if (position >= text.size() || !is_alpha_or_digit(text[position]))
		return false;
	while (position < text.size() && is_restricted_name_char(text[position]))
		position++;
	return position - start <= kMaxRestrictedNameLength;
}


bool
skip_token(std::string_view text, size_t& position)
{
	size_t start = position;
	while (position < text.size() && is_token_char(text[position]))
		position++;
	return position > start;
}


// quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE
// qdtext = HTAB / SP / %x21 / %x23-5B / %x5D-7E / obs-text
// quoted-pair = "\" ( HTAB / SP / VCHAR / obs-text )
bool
skip_quoted_string(std::string_view text, size_t& position)
{
	if (position >= text.size() || text[position] != '"')
		return false;
	position++;
	while (position < text.size()) {
		unsigned char c = static_cast<unsigned char>(text[position]);
		if (c == '"') {
			position++;
			return true;
		}
		if (c == '\\') {
			if (position + 1 >= text.size())
				return false;
			c = static_cast<unsigned char>(text[position + 1]);
			if (c != '\t' && (c < 0x20 || c == 0x7f))
				return false;
			position += 2;
			continue;
		}
		if (c != '\t' && (c < 0x20 || c == 0x7f))
			return false;
		position++;
	}
	return false;
}

} // namespace


// media-type = type "/" subtype *( OWS ";" OWS parameter )
// parameter  = token "=" ( token / quoted-string )
// Unlike RFC 9110 we refuse an empty parameter ("text/plain;"): a type is checked
// where a user typed it, and a dangling ";" is a slip worth showing.
bool
BMimeType::IsValid(const char* mimeType)
{
	if (mimeType == nullptr)
		return false;
	const std::string_view text(mimeType);
	size_t position = 0;
	if (!skip_restricted_name(text, position))
		return false;
	if (position >= text.size() || text[position] != '/')
		return false;
	position++;
	if (!skip_restricted_name(text, position))
		return false;

	while (position < text.size()) {
		while (position < text.size() && is_blank(text[position]))
			position++;
		if (position >= text.size() || text[position] != ';')
			return false;
		position++;
		while (position < text.size() && is_blank(text[position]))
			position++;
		if (!skip_token(text, position))
			return false;
		if (position >= text.size() || text[position] != '=')
			return false;
		position++;
		if (position < text.size() && text[position] == '"') {
			if (!skip_quoted_string(text, position))
				return false;
		} else if (!skip_token(text, position))
			return false;
	}
	return true;
}
