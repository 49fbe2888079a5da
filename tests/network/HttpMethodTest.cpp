// Request methods: the eight verbs, custom tokens and their refusal, comparison
// with verbs, and the state a copy or a move leaves behind.
#include "HttpRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

using namespace BPrivate::Network;
using namespace std::string_view_literals;

namespace {

// Checks that a request method built from a verb or from free text gives back the right text,
// compares with verbs by exact spelling, and throws on empty or non-token text. One table of verbs
// feeds the first two tests, so each verb meets itself and the seven others. The later tests
// follow errors and methods through copies and moves: a copy keeps its own text, a moved-from
// method reads GET, and a moved-from error has an empty origin and input.
static_assert(std::is_copy_constructible_v<BHttpAuthentication>
	&& std::is_nothrow_move_constructible_v<BHttpAuthentication>);

// Compared character by character, so it has to match the constructor's full signature as the
// error reports it.
const char* const kOrigin = "BPrivate::Network::BHttpMethod::BHttpMethod(const std::string_view&)";

const struct {
	BHttpMethod::Verb verb;
	int value;
	std::string_view text;
} kVerbs[] = {
	{BHttpMethod::Get, 0, "GET"},
	{BHttpMethod::Head, 1, "HEAD"},
	{BHttpMethod::Post, 2, "POST"},
	{BHttpMethod::Put, 3, "PUT"},
	{BHttpMethod::Delete, 4, "DELETE"},
	{BHttpMethod::Connect, 5, "CONNECT"},
	{BHttpMethod::Options, 6, "OPTIONS"},
	{BHttpMethod::Trace, 7, "TRACE"},
};


TEST(HttpMethod, VerbsAndTheirTexts)
{
	for (const auto& verb : kVerbs) {
		SCOPED_TRACE(verb.text);
		EXPECT_EQ(static_cast<int>(verb.verb), verb.value);
		const BHttpMethod method(verb.verb);
		EXPECT_EQ(method.Method(), verb.text);
		// Eight by eight gives 64 pairs, of which 8 must be equal. Both operators are asked, so !=
		// cannot drift away from ==.
		for (const auto& other : kVerbs) {
			EXPECT_EQ(method == other.verb, verb.verb == other.verb) << other.text;
			EXPECT_EQ(method != other.verb, verb.verb != other.verb) << other.text;
		}
	}
}


TEST(HttpMethod, CustomTextComparesByExactSpelling)
{
	// A text that spells a verb equals it; the verb's spelling is case-sensitive.
	for (const auto& verb : kVerbs) {
		SCOPED_TRACE(verb.text);
		const BHttpMethod spelled(verb.text);
		EXPECT_EQ(spelled.Method(), verb.text);
		for (const auto& other : kVerbs)
			EXPECT_EQ(spelled == other.verb, verb.verb == other.verb) << other.text;
	}

	// GETX and GE catch a comparison that stops at the shorter text: both share a prefix with GET
	// and still have to differ from it.
	for (std::string_view text : {"get"sv, "Get"sv, "GETX"sv, "GE"sv, "PATCH"sv, "M-SEARCH"sv}) {
		SCOPED_TRACE(text);
		const BHttpMethod method(text);
		EXPECT_EQ(method.Method(), text);
		EXPECT_FALSE(method == BHttpMethod::Get);
		EXPECT_TRUE(method != BHttpMethod::Get);
		EXPECT_TRUE(method != BHttpMethod::Head);
	}
}


TEST(HttpMethod, RefusesEmptyAndNonTokenText)
{
	try {
		BHttpMethod method(""sv);
		ADD_FAILURE() << "accepted an empty method";
	} catch (const BHttpMethod::InvalidMethod& error) {
		EXPECT_STREQ(error.Origin(), kOrigin);
		EXPECT_TRUE(error.input.IsEmpty());
		EXPECT_STREQ(error.Message(), "The HTTP method cannot be empty");
		// No suffix for an empty input.
		EXPECT_EQ(std::string_view(error.DebugMessage()),
			std::string("[") + kOrigin + "] The HTTP method cannot be empty");
	}

	// The sv suffix keeps the literal's full length, so A\0B arrives as three bytes. Taken as a
	// plain C string it would end after A and pass as a token.
	for (std::string_view text : {"GE T"sv, "GET\r\n"sv, "GET "sv, "P(ST"sv, "M\xC3\xA9"sv,
			"A\0B"sv, "a/b"sv}) {
		SCOPED_TRACE(text);
		try {
			BHttpMethod method(text);
			ADD_FAILURE() << "accepted";
		} catch (const BHttpMethod::InvalidMethod& error) {
			EXPECT_STREQ(error.Origin(), kOrigin);
			EXPECT_EQ(std::string_view(error.input), text);
			EXPECT_STREQ(error.Message(), "Unsupported characters in the HTTP method");
			// Called through the base class, the text must still carry the input after a tab,
			// which needs the call to reach the derived class.
			const BError& base = error;
			EXPECT_EQ(std::string_view(base.DebugMessage()), std::string("[") + kOrigin
				+ "] Unsupported characters in the HTTP method:\t " + std::string(text) + "\n");
		}
	}
}


TEST(HttpMethod, InvalidMethodIsAValue)
{
	BHttpMethod::InvalidMethod source("o", BString("GE T"));
	BHttpMethod::InvalidMethod copy(source);
	EXPECT_EQ(std::string_view(copy.input), "GE T");
	EXPECT_STREQ(copy.Origin(), "o");

	BHttpMethod::InvalidMethod moved(std::move(source));
	EXPECT_EQ(std::string_view(moved.input), "GE T");
	EXPECT_TRUE(source.input.IsEmpty());
	EXPECT_STREQ(source.Origin(), "");

	BHttpMethod::InvalidMethod assigned("x", BString());
	assigned = copy;
	// The message follows the input that was assigned: GE T gives the character error, an empty
	// input the one for an empty method.
	EXPECT_STREQ(assigned.Message(), "Unsupported characters in the HTTP method");
	assigned = BHttpMethod::InvalidMethod("y", BString());
	EXPECT_STREQ(assigned.Origin(), "y");
	EXPECT_STREQ(assigned.Message(), "The HTTP method cannot be empty");
}


TEST(HttpMethod, MovedFromHoldsGet)
{
	BHttpMethod source("PATCH"sv);
	BHttpMethod moved(std::move(source));
	EXPECT_EQ(moved.Method(), "PATCH");
	EXPECT_TRUE(source == BHttpMethod::Get);
	EXPECT_EQ(source.Method(), "GET");

	BHttpMethod assigned(BHttpMethod::Post);
	BHttpMethod other("PATCH"sv);
	assigned = std::move(other);
	EXPECT_EQ(assigned.Method(), "PATCH");
	EXPECT_TRUE(other == BHttpMethod::Get);

	// A verb is reset by the move just like a custom text: the target gets Delete, the source
	// reads GET.
	BHttpMethod verbSource(BHttpMethod::Delete);
	BHttpMethod verbMoved(std::move(verbSource));
	EXPECT_TRUE(verbMoved == BHttpMethod::Delete);
	EXPECT_TRUE(verbSource == BHttpMethod::Get);
}


TEST(HttpMethod, CopyOwnsItsText)
{
	auto source = std::make_unique<BHttpMethod>("PROPFIND"sv);
	BHttpMethod copy(*source);
	BHttpMethod assigned(BHttpMethod::Head);
	assigned = *source;
	*source = BHttpMethod("MKCOL"sv);
	EXPECT_EQ(copy.Method(), "PROPFIND");
	// With the source destroyed, a copy that merely pointed at its text would now dangle.
	source.reset();
	EXPECT_EQ(copy.Method(), "PROPFIND");
	EXPECT_EQ(assigned.Method(), "PROPFIND");

	// Assigning a verb over a custom method and back.
	copy = BHttpMethod(BHttpMethod::Options);
	EXPECT_TRUE(copy == BHttpMethod::Options);
	EXPECT_EQ(copy.Method(), "OPTIONS");
}

} // namespace
