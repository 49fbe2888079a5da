#include "QueryString.h"

#include "Environment.h"

#include <cstring>

namespace BPrivate {
namespace Workspace {

namespace {

int
hex_value(char c) noexcept
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}


bool
is_kept(char c, bool isKey) noexcept
{
	if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
		return true;
	if (c == '=')
		return !isKey;
	return c != '\0' && std::strchr("-._~!$'()*,;:@/?", c) != nullptr;
}


QueryRow
parse_piece(std::string_view piece)
{
	QueryRow row;
	row.raw = piece;
	const size_t equals = piece.find('=');
	row.hasValue = equals != std::string_view::npos;
	row.key = percent_decode(piece.substr(0, equals));
	if (row.hasValue)
		row.value = percent_decode(piece.substr(equals + 1));
	return row;
}

} // namespace


BString
percent_decode(std::string_view text)
{
	std::string decoded;
	decoded.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		if (c == '+')
			decoded += ' ';
		else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0
			&& hex_value(text[i + 2]) >= 0) {
			decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
			i += 2;
		} else
			decoded += c;
	}
	return BString(std::move(decoded));
}


BString
percent_encode(std::string_view text, bool isKey)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string encoded;
	encoded.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		if (size_t length = variable_reference_length(text.substr(i)); length > 0) {
			encoded.append(text.substr(i, length));
			i += length;
			continue;
		}
		const char c = text[i++];
		if (is_kept(c, isKey))
			encoded += c;
		else {
			const unsigned char byte = static_cast<unsigned char>(c);
			encoded += '%';
			encoded += kHex[byte >> 4];
			encoded += kHex[byte & 0xF];
		}
	}
	return BString(std::move(encoded));
}


std::vector<QueryRow>
parse_query(std::string_view query)
{
	std::vector<QueryRow> rows;
	size_t start = 0;
	while (start <= query.size()) {
		size_t end = query.find('&', start);
		if (end == std::string_view::npos)
			end = query.size();
		if (end > start)
			rows.push_back(parse_piece(query.substr(start, end - start)));
		start = end + 1;
	}
	return rows;
}


BString
compose_query(const std::vector<QueryRow>& rows)
{
	BString query;
	for (const QueryRow& row : rows) {
		BString piece;
		if (!row.raw.IsEmpty()) {
			const QueryRow before = parse_piece(row.raw);
			if (before.key == row.key && before.value == row.value
				&& before.hasValue == (row.hasValue || !row.value.IsEmpty()))
				piece = row.raw;
		}
		if (piece.IsEmpty() && !(row.key.IsEmpty() && row.value.IsEmpty())) {
			piece = percent_encode(row.key, true);
			if (row.hasValue || !row.value.IsEmpty())
				piece << "=" << percent_encode(row.value, false);
		}
		if (piece.IsEmpty())
			continue;
		if (!query.IsEmpty())
			query << "&";
		query << piece;
	}
	return query;
}


std::optional<std::string_view>
url_query(std::string_view url) noexcept
{
	const size_t question = url.find_first_of("?#");
	if (question == std::string_view::npos || url[question] == '#')
		return std::nullopt;
	const size_t hash = url.find('#', question);
	return url.substr(question + 1,
		hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
}


std::vector<QueryRow>
url_query_rows(std::string_view url)
{
	std::optional<std::string_view> query = url_query(url);
	return query.has_value() ? parse_query(*query) : std::vector<QueryRow>();
}


BString
url_with_query_rows(std::string_view url, const std::vector<QueryRow>& rows)
{
	const size_t stop = url.find_first_of("?#");
	const std::string_view head = url.substr(0, stop);
	std::string_view fragment;
	if (stop != std::string_view::npos) {
		const size_t hash = url.find('#', stop);
		if (hash != std::string_view::npos)
			fragment = url.substr(hash);
	}
	BString result(head);
	const BString query = compose_query(rows);
	if (!query.IsEmpty())
		result << "?" << query;
	result << fragment;
	return result;
}

} // namespace Workspace
} // namespace BPrivate
