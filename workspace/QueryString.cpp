/*
 * Splits the query of a URL text into decoded rows and joins rows back into a query, without
 * checking the URL itself. Reading cuts the query at "&" and each piece at its first "=", and
 * stores the piece's own text in the row. Writing decodes that stored text once more and uses it
 * only while it still agrees with the row; otherwise key and value are encoded anew.
 */
#include "QueryString.h"

#include "Environment.h"

#include <Support/UrlEncoding.h>

namespace BPrivate {
namespace Workspace {

namespace {

// The bytes besides letters and digits that a query key holds as they are; a
// value holds "=" as well.
const char* const kKeyKept = "-._~!$'()*,;:@/?";
// "&", "#", "+" and "%" are in neither list: left bare they would end the pair, end the query,
// read back as a blank or start an escape.
const char* const kValueKept = "-._~!$'()*,;:@/?=";


QueryRow
parse_piece(std::string_view piece)
{
	QueryRow row;
	row.raw = piece;
	const size_t equals = piece.find('=');
	row.hasValue = equals != std::string_view::npos;
	// Only the first "=" splits: "a=b=c" gives the key "a" and the value "b=c". Without one, the
	// whole piece is the key.
	row.key = percent_decode(piece.substr(0, equals));
	if (row.hasValue)
		row.value = percent_decode(piece.substr(equals + 1));
	return row;
}

} // namespace


BString
percent_decode(std::string_view text)
{
	return url_decode(text, true);
}


BString
percent_encode(std::string_view text, bool isKey)
{
	const std::string_view kept = isKey ? kKeyKept : kValueKept;
	BString encoded;
	size_t plain = 0;	// where the text not yet written starts
	// The text from plain up to i waits to be encoded; a reference at i flushes it and is copied
	// untouched. For "a{{x}}b" the loop writes "a" and "{{x}}", and the call after it writes "b".
	for (size_t i = 0; i < text.size();) {
		const size_t length = variable_reference_length(text.substr(i));
		if (length == 0) {
			i++;
			continue;
		}
		encoded << url_encode(text.substr(plain, i - plain), kept) << text.substr(i, length);
		i += length;
		plain = i;
	}
	encoded << url_encode(text.substr(plain), kept);
	return encoded;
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
			// The row "a=1" whose value became "2" no longer matches its raw text and is encoded.
			// A value typed into a row without "=" counts as having one.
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
