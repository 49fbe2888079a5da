// The base64 encoder of the Basic credentials: the RFC 4648 vectors, bytes that a
// signed char would spoil, and a round trip through an independent decoder.
#include "NetworkMisc.h"

#include <gtest/gtest.h>

#include <string>

using namespace BPrivate::Network;
using namespace std::string_view_literals;

namespace {

std::string
Encode(std::string_view input)
{
	return std::string(std::string_view(encode_to_base64(BString(input))));
}


TEST(Base64, KnownVectors)
{
	const struct {
		std::string_view input;
		std::string_view output;
	} kCases[] = {
		// RFC 4648, section 10.
		{"", ""},
		{"f", "Zg=="},
		{"fo", "Zm8="},
		{"foo", "Zm9v"},
		{"foob", "Zm9vYg=="},
		{"fooba", "Zm9vYmE="},
		{"foobar", "Zm9vYmFy"},
		// High bytes must not sign-extend into the neighbouring symbols.
		{"\xFF\xFE\xFD", "//79"},
		{"\xFB\xFF", "+/8="},
		{"\x80", "gA=="},
		{"\xC3\xA9t\xC3\xA9", "w6l0w6k="},
		// A NUL byte is data like any other.
		{"\0"sv, "AA=="},
		{"a\0b"sv, "YQBi"},
		{"\0\0\0\0"sv, "AAAAAA=="},
		// Credentials as the Authorization field builds them.
		{"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
		{":", "Og=="},
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.output);
		EXPECT_EQ(Encode(testCase.input), testCase.output);
	}
}


int
SymbolValue(char c)
{
	const std::string_view alphabet
		= "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	const size_t index = alphabet.find(c);
	return index == std::string_view::npos ? -1 : static_cast<int>(index);
}


TEST(Base64, EveryByteRoundTripsAtEveryLength)
{
	std::string bytes;
	for (int i = 0; i < 256; i++)
		bytes += static_cast<char>(255 - i);

	for (size_t length : {0, 1, 2, 3, 4, 5, 97, 254, 255, 256}) {
		SCOPED_TRACE(length);
		const std::string input = bytes.substr(0, length);
		const std::string output = Encode(input);
		ASSERT_EQ(output.size(), (length + 2) / 3 * 4);

		const size_t padding = length % 3 == 0 ? 0 : 3 - length % 3;
		const size_t firstPad = output.find('=');
		EXPECT_EQ(firstPad == std::string::npos ? 0 : output.size() - firstPad, padding);

		std::string decoded;
		for (size_t i = 0; i < output.size(); i += 4) {
			unsigned group = 0;
			int symbols = 0;
			for (size_t j = 0; j < 4; j++) {
				const char c = output[i + j];
				if (c == '=')
					break;
				const int value = SymbolValue(c);
				ASSERT_GE(value, 0) << "not a base64 symbol: " << c;
				group |= static_cast<unsigned>(value) << (18 - 6 * j);
				symbols++;
			}
			for (int k = 0; k < symbols - 1; k++)
				decoded += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
		}
		EXPECT_EQ(decoded, input);
	}
}

} // namespace
