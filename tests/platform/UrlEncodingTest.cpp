// Percent-encoding both ways: the bytes a caller keeps, upper-case escapes, and
// decoding that leaves a "%" without two hex digits after it as it stands.
#include <Support/UrlEncoding.h>

#include <gtest/gtest.h>

#include <string>

TEST(UrlEncodingTest, EncodesAllButLettersDigitsAndTheKeptBytes)
{
	EXPECT_EQ(url_encode("aZ09-_.~ /%\xC3\xA9", "-."), "aZ09-%5F.%7E%20%2F%25%C3%A9");
	EXPECT_EQ(url_encode(std::string("a\0b", 3), ""), "a%00b") << "a zero byte is never kept";
	EXPECT_EQ(url_encode("", "-"), "");
}


TEST(UrlEncodingTest, DecodesWholeEscapesOnly)
{
	const struct {
		const char* text;
		bool plusAsBlank;
		std::string decoded;
	} cases[] = {
		{"%41%62%7e%7E", false, "Ab~~"},
		{"a+b%2B", false, "a+b+"},
		{"a+b%2B", true, "a b+"},
		{"%", false, "%"},
		{"%4", false, "%4"},
		{"x%41", false, "xA"},
		{"%zz%4g%%41", false, "%zz%4g%A"},
		{"%00", false, std::string("\0", 1)},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(url_decode(c.text, c.plusAsBlank).StdString(), c.decoded);
	}
}
