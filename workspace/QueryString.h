// The query of a URL as rows of keys and values, both ways: percent-decoding for
// display, percent-encoding for what the user types, the order and repeated keys
// kept. It works on the URL's text, so a URL that is half typed or holds
// {{variables}} is handled as well as a valid one; the fragment is left as it is.
#pragma once

#include <Support/String.h>

#include <optional>
#include <string_view>
#include <vector>

namespace BPrivate {
namespace Workspace {

struct QueryRow {
	BString key;
	BString value;
	// False for a key that stands without "=" ("?debug"); a row with a value
	// always has one.
	bool hasValue = true;
	// The pair as it stood in the query. As long as key and value read the same,
	// it is written back byte for byte ("a+b" stays "a+b", "%7e" stays "%7e").
	BString raw;

	bool operator==(const QueryRow&) const = default;
};


// Decodes %XX sequences (either letter case) and "+" as a blank, the form
// convention servers read queries by. A "%" that starts no valid sequence stays.
BString percent_decode(std::string_view text);

// Encodes what a query key or value cannot hold as it is: everything but the
// unreserved characters, "!$'()*,;:@/?" and, in a value, "=". A {{name}}
// reference is left whole, so that it can still be replaced before sending.
BString percent_encode(std::string_view text, bool isKey);

// The rows of a query (the text after "?", without the fragment). Empty pieces
// ("a=1&&b=2") make no row.
std::vector<QueryRow> parse_query(std::string_view query);

// The query text of the rows, joined by "&"; a row whose raw text still reads as
// the row is written as it was. A row without key and value makes nothing.
BString compose_query(const std::vector<QueryRow>& rows);

// The query part of a URL text: what stands between the first "?" and the first
// "#" after it; none when the URL has no "?" before any "#".
std::optional<std::string_view> url_query(std::string_view url) noexcept;

std::vector<QueryRow> url_query_rows(std::string_view url);

// The URL with its query replaced by the rows (removed, "?" and all, when they
// make no text); everything before the "?" and the fragment stay as they were.
BString url_with_query_rows(std::string_view url, const std::vector<QueryRow>& rows);

} // namespace Workspace
} // namespace BPrivate
