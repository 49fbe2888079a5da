// The Query tab's codec: URLs and the rows they show, both ways, with encoded
// bytes, repeated keys, keys without values and fragments.
#include "QueryString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace BPrivate::Workspace;

namespace {

struct Row {
	std::string key;
	std::string value;
	bool hasValue = true;
};

std::vector<Row>
rows_of(std::string_view url)
{
	std::vector<Row> rows;
	for (const QueryRow& row : url_query_rows(url))
		rows.push_back({row.key.StdString(), row.value.StdString(), row.hasValue});
	return rows;
}

bool operator==(const Row& a, const Row& b)
{
	return a.key == b.key && a.value == b.value && a.hasValue == b.hasValue;
}

void PrintTo(const Row& row, std::ostream* out)
{
	*out << "{" << row.key << (row.hasValue ? "=" : "") << row.value << "}";
}


const struct {
	const char* url;
	std::vector<Row> rows;
	// The URL the rows make as they were read, and when every one is typed anew.
	const char* untouched;
	const char* retyped;
} kUrls[] = {
	{"http://h/p", {}, "http://h/p", "http://h/p"},
	{"http://h/p?", {}, "http://h/p", "http://h/p"},
	{"http://h/p?a=1&b=2", {{"a", "1"}, {"b", "2"}}, "http://h/p?a=1&b=2", "http://h/p?a=1&b=2"},
	{"http://h/p?tag=x&tag=y&tag=x", {{"tag", "x"}, {"tag", "y"}, {"tag", "x"}},
		"http://h/p?tag=x&tag=y&tag=x", "http://h/p?tag=x&tag=y&tag=x"},
	{"http://h/?q=caf%C3%A9+au+lait&k=a%26b%3Dc", {{"q", "caf\xC3\xA9 au lait"}, {"k", "a&b=c"}},
		"http://h/?q=caf%C3%A9+au+lait&k=a%26b%3Dc", "http://h/?q=caf%C3%A9%20au%20lait&k=a%26b=c"},
	{"http://h/?empty=&flag&=v", {{"empty", ""}, {"flag", "", false}, {"", "v"}},
		"http://h/?empty=&flag&=v", "http://h/?empty=&flag&=v"},
	{"http://h/?a=1&&b=2&", {{"a", "1"}, {"b", "2"}}, "http://h/?a=1&b=2", "http://h/?a=1&b=2"},
	{"http://h/p?a=1#sec?x=2", {{"a", "1"}}, "http://h/p?a=1#sec?x=2", "http://h/p?a=1#sec?x=2"},
	{"http://h/p#frag?a=1", {}, "http://h/p#frag?a=1", "http://h/p#frag?a=1"},
	{"http://h/?plus=%2B&pct=%25&bad=%zz&nul=%00", {{"plus", "+"}, {"pct", "%"},
		{"bad", "%zz"}, {"nul", std::string("\0", 1)}},
		"http://h/?plus=%2B&pct=%25&bad=%zz&nul=%00", "http://h/?plus=%2B&pct=%25&bad=%25zz&nul=%00"},
	{"{{base}}/items?id={{id}}&q=a%20b", {{"id", "{{id}}"}, {"q", "a b"}},
		"{{base}}/items?id={{id}}&q=a%20b", "{{base}}/items?id={{id}}&q=a%20b"},
	{"http://h/?k%20ey=v=w", {{"k ey", "v=w"}}, "http://h/?k%20ey=v=w", "http://h/?k%20ey=v=w"},
};


TEST(QueryString, UrlsAndTheirRows)
{
	for (const auto& test : kUrls) {
		SCOPED_TRACE(test.url);
		EXPECT_EQ(rows_of(test.url), test.rows);

		// Untouched rows give back the URL's own bytes; only empty pieces go.
		std::vector<QueryRow> rows = url_query_rows(test.url);
		EXPECT_EQ(url_with_query_rows(test.url, rows), test.untouched);

		// Rows typed anew are encoded, and read back as the same rows.
		for (QueryRow& row : rows)
			row.raw.MakeEmpty();
		const BString retyped = url_with_query_rows(test.url, rows);
		EXPECT_EQ(retyped, test.retyped);
		EXPECT_EQ(rows_of(retyped), test.rows);
	}
}


TEST(QueryString, EditedRowIsEncodedOthersKeepTheirBytes)
{
	const char* url = "https://h/s?q=a+b&sort=%7Ename&page=1#top";
	std::vector<QueryRow> rows = url_query_rows(url);
	ASSERT_EQ(rows.size(), 3u);
	EXPECT_EQ(rows[1].value, "~name");
	rows[2].value = "2 & 3";
	rows.push_back(QueryRow{"new key", "", false, ""});
	rows.push_back(QueryRow{"", "", true, ""});
	EXPECT_EQ(url_with_query_rows(url, rows),
		"https://h/s?q=a+b&sort=%7Ename&page=2%20%26%203&new%20key#top");

	// Removing every row removes the "?" and keeps the fragment.
	EXPECT_EQ(url_with_query_rows(url, {}), "https://h/s#top");
	// A value typed into a row that had none gains its "=".
	rows = url_query_rows("http://h/?flag");
	rows[0].value = "on";
	EXPECT_EQ(url_with_query_rows("http://h/?flag", rows), "http://h/?flag=on");
}


TEST(QueryString, PercentCodingOfEveryByte)
{
	std::string all;
	for (int byte = 0; byte < 256; byte++)
		all += static_cast<char>(byte);
	for (bool isKey : {true, false}) {
		const BString encoded = percent_encode(all, isKey);
		EXPECT_EQ(percent_decode(encoded).StdString(), all);
		for (char c : encoded.StdString()) {
			EXPECT_TRUE(c > 0x20 && c < 0x7F) << static_cast<int>(c);
			EXPECT_NE(c, '&');
			EXPECT_NE(c, '#');
			EXPECT_NE(c, '+');
			EXPECT_NE(c, ' ');
			if (isKey) {
				EXPECT_NE(c, '=');
			}
		}
	}
	// Only a whole reference stays unencoded.
	EXPECT_EQ(percent_encode("{{a}}{b}{{ c d }}", false), "{{a}}%7Bb%7D%7B%7B%20c%20d%20%7D%7D");
}

} // namespace
