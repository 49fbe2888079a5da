// BMimeType::IsValid: the media-type grammar that a request body's type must meet.
// What it accepts ends up in a Content-Type field, so it must never let through
// a byte that would break the header.
#include <Storage/MimeType.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MimeTypeTest, Valid)
{
	const std::string cases[] = {
		"text/plain",
		"application/json",
		"application/vnd.api+json",
		"image/svg+xml",
		"application/x-www-form-urlencoded",
		"video/3gpp",
		"3d/x.model",
		"a/b!#$&-^_.+",
		"application/json;charset=utf-8",
		"application/json; charset=utf-8",
		"text/plain ;charset=utf-8",
		"text/plain \t; \tcharset=utf-8",
		"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
		"text/plain;a=1;b=2; c=3",
		"text/plain;charset=\"a b\"",
		"text/plain;charset=\"\"",
		"text/plain;x=\"a;b=c\"",
		"text/plain;x=\"quoted \\\" and \\\\\"",
		"text/plain;x=!#$%&'*+-.^_`|~",
		"x/" + std::string(127, 'a'),
		std::string(127, 'a') + "/x",
	};
	for (const std::string& type : cases) {
		SCOPED_TRACE(type);
		EXPECT_TRUE(BMimeType::IsValid(type.c_str()));
	}
}


TEST(MimeTypeTest, Invalid)
{
	const std::string cases[] = {
		"",
		"text",
		"text/",
		"/plain",
		"/",
		"te xt/plain",
		"text /plain",
		"text/ plain",
		"text/plain/html",
		"text//plain",
		// The first byte of a type or subtype is a letter or a digit.
		"-text/plain",
		"text/+xml",
		"text/pl@in",
		"text/pl(a)in",
		"t\xc3\xa9xt/plain",
		"x/" + std::string(128, 'a'),
		std::string(128, 'a') + "/x",
		// Parameters.
		"text/plain;",
		"text/plain; ",
		"text/plain;;charset=utf-8",
		"text/plain; charset",
		"text/plain; charset=",
		"text/plain; =utf-8",
		"text/plain; charset =utf-8",
		"text/plain; charset= utf-8",
		"text/plain; charset=utf 8",
		"text/plain charset=utf-8",
		"text/plain ",
		"text/plain; charset=\"open",
		"text/plain; charset=\"a\"b",
		"text/plain; charset=\"a\\\"",
		"text/plain; ch@rset=x",
		"text/plain; charset=a,b",
		// Bytes that would end the header field or the header.
		"text/plain\r\nX-Injected: 1",
		"text/plain; charset=utf-8\r\n",
		"text/plain; charset=\"a\r\nb\"",
		"text/plain; charset=\"a\x01\"",
		"text/plain\x7f",
	};
	for (const std::string& type : cases) {
		SCOPED_TRACE(testing::PrintToString(type));
		EXPECT_FALSE(BMimeType::IsValid(type.c_str()));
	}
	EXPECT_FALSE(BMimeType::IsValid(nullptr));
}

} // namespace
