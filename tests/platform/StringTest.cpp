// BString where a fault would corrupt a body or a header: zero bytes, moves, and
// edits at or past the ends.
#include <Support/String.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;


TEST(StringTest, ZeroBytesAreKept)
{
	// The sv suffix takes the length from the literal itself, so this view holds 4 bytes, the last
	// of them zero. A plain C string would end after the "a".
	const std::string_view binary = "a\0b\0"sv;
	BString string(binary);
	EXPECT_EQ(string.Length(), 4);
	EXPECT_EQ(std::string_view(string), binary);
	EXPECT_EQ(string.String()[string.Length()], '\0');

	// Each append must start at the counted end, not at the first zero byte: 4 + 2 + 1 + 2 gives
	// the 9 bytes expected below.
	string.Append("\0c", 2);
	string += "\0"sv;
	string << "\0d"sv;
	EXPECT_EQ(std::string_view(string), "a\0b\0\0c\0\0d"sv);

	BString copy(string);
	EXPECT_EQ(copy, string);
	// Comparisons look past a zero byte.
	EXPECT_NE(BString("a\0b"sv), BString("a\0c"sv));
	// A comparison that stopped at the zero byte would call these two equal.
	EXPECT_FALSE(BString("a\0b"sv) == "a");
	EXPECT_LT(BString("a\0a"sv), BString("a\0b"sv));
	EXPECT_EQ(BString("x\0y"sv).FindFirst('y'), 2);
	EXPECT_EQ(BString("x\0y"sv).FindFirst("\0y"sv), 1);

	// The C-string forms stop at the first zero byte, as documented.
	EXPECT_EQ(BString("a\0b", 3).Length(), 1);
	EXPECT_EQ(BString(static_cast<const char*>(nullptr)).Length(), 0);
}


TEST(StringTest, MovesLeaveTheSourceEmpty)
{
	BString source("body");
	BString target(std::move(source));
	EXPECT_EQ(target, "body");
	EXPECT_TRUE(source.IsEmpty());
	// A moved-from string must stay usable, so the same object is filled again and moved by
	// assignment this time.
	source = "again";
	target = std::move(source);
	EXPECT_EQ(target, "again");
	EXPECT_TRUE(source.IsEmpty());
}


TEST(StringTest, EditsOutOfRangeAreClamped)
{
	BString string("abcdef");
	string.Truncate(100);
	EXPECT_EQ(string, "abcdef");
	string.Remove(4, 100);
	EXPECT_EQ(string, "abcd");
	// A start past the end, a negative start and a zero count each remove nothing.
	string.Remove(10, 1).Remove(-1, 2).Remove(1, 0);
	EXPECT_EQ(string, "abcd");
	// 100 is clamped to the end, giving "abcdX", and -3 to the start, giving "YabcdX".
	string.Insert("X", 100).Insert("Y", -3);
	EXPECT_EQ(string, "YabcdX");
	string.Truncate(-1);
	EXPECT_TRUE(string.IsEmpty());

	EXPECT_EQ(BString("abc").ByteAt(3), '\0');
	EXPECT_EQ(BString("abc").ByteAt(-1), '\0');
	EXPECT_EQ(BString("abc").FindFirst("c", 10), -1);
	EXPECT_EQ(BString("abc").IFindFirst("C", 10), -1);
	// An empty pattern matches at the offset itself, even where that equals the length.
	EXPECT_EQ(BString("abc").IFindFirst("", 3), 3);

	BString into("old");
	BString("abcdef").CopyInto(into, 2, 100);
	EXPECT_EQ(into, "cdef");
	// A start past the end empties the target, so the "cdef" of the previous copy must not remain.
	BString("abc").CopyInto(into, 5, 1);
	EXPECT_TRUE(into.IsEmpty());
}


TEST(StringTest, NumbersAndCase)
{
	BString string;
	// The minimum values have no positive counterpart in their own type, so formatting that simply
	// negates them would overflow.
	string << INT_MIN << ' ' << static_cast<long long>(LLONG_MIN) << ' ' << 0u << ' '
		<< static_cast<unsigned long long>(ULLONG_MAX);
	EXPECT_EQ(string, "-2147483648 -9223372036854775808 0 18446744073709551615");

	// Case changes touch ASCII letters only, never the bytes of UTF-8.
	BString mixed("Content-TYPE \xc3\x89");
	mixed.ToLower();
	EXPECT_EQ(mixed, "content-type \xc3\x89");
	EXPECT_EQ(BString("Content-Length").ICompare("content-length"), 0);
	// By byte value "B" (0x42) sorts before "a" (0x61); only folding the case first puts "a"
	// ahead.
	EXPECT_LT(BString("a").ICompare("B"), 0);
	EXPECT_TRUE(BString("Chunked").IStartsWith("chunk"));
	EXPECT_FALSE(BString("ch").IStartsWith("chunk"));

	BString padded(" \t value \r\n");
	EXPECT_EQ(padded.Trim(), "value");
	BString blank("  ");
	EXPECT_TRUE(blank.Trim().IsEmpty());
}

} // namespace
