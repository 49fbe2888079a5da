// Header fields: the token and value rules, building and parsing fields, every
// refusal with its origin and texts, the views' lifetime across copies and moves,
// and the list's case-insensitive lookups and stable iterators.
#include "HttpFields.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace BPrivate::Network;
using namespace std::string_view_literals;

namespace {

const char* const kPartsOrigin
	= "BPrivate::Network::BHttpFields::Field::Field(const std::string_view&, "
	  "const std::string_view&)";
const char* const kLineOrigin = "BPrivate::Network::BHttpFields::Field::Field(BString&)";
const char* const kMessage = "Invalid format or unsupported characters in input";


bool
Inside(std::string_view part, std::string_view whole)
{
	return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}


// Checks an InvalidInput completely; it is inspected through BError too, so a
// DebugMessage that is not an override shows.
void
ExpectInvalidInput(const BHttpFields::InvalidInput& error, const char* origin,
	std::string_view input)
{
	EXPECT_STREQ(error.Origin(), origin);
	EXPECT_STREQ(error.Message(), kMessage);
	EXPECT_EQ(std::string_view(error.input), input);
	const std::string expected = std::string("[") + origin + "] " + kMessage + "\t "
		+ std::string(input) + "\n";
	const BError& base = error;
	EXPECT_EQ(std::string_view(base.DebugMessage()), expected);
}


TEST(HttpFieldsRules, EveryByteAgainstBothRules)
{
	const std::string_view tokenMarks = "!#$%&'*+-.^_`|~";
	for (int byte = 0; byte < 256; byte++) {
		SCOPED_TRACE(byte);
		const char c = static_cast<char>(byte);
		const bool token = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z')
			|| (byte >= 'a' && byte <= 'z') || tokenMarks.find(c) != std::string_view::npos;
		const bool value = byte >= 0x20 && byte != 0x7F;
		const std::string_view one(&c, 1);
		EXPECT_EQ(validate_http_token_string(one), token);
		EXPECT_EQ(validate_value_string(one), value);

		// A bad byte anywhere spoils the whole text.
		const std::string inside = std::string("ab") + c + "cd";
		EXPECT_EQ(validate_http_token_string(inside), token);
		EXPECT_EQ(validate_value_string(inside), value);
		// Longer texts are checked several bytes at a time: the byte at every
		// position of a word and of the tail after the last whole word.
		for (size_t position = 0; position < 19; position++) {
			std::string text(19, 'a');
			text[position] = c;
			EXPECT_EQ(validate_value_string(text), value) << "at " << position;
			EXPECT_EQ(validate_http_token_string(text), token) << "at " << position;
		}
	}
	// The seventeen delimiters are what separates a token from the printable set.
	for (char c : "\"(),/:;<=>?@[\\]{}"sv)
		EXPECT_FALSE(validate_http_token_string(std::string_view(&c, 1))) << c;

	// The rules themselves let an empty text pass; fields refuse it separately.
	EXPECT_TRUE(validate_http_token_string(""));
	EXPECT_TRUE(validate_value_string(""));
}


TEST(HttpFieldsField, BuiltFromNameAndValue)
{
	const struct {
		std::string_view name;
		std::string_view value;
	} kCases[] = {
		{"Accept", "text/html"},
		{"X-Padded", " both ends "},		// kept as given, blanks included
		{"X-Utf8", "caf\xC3\xA9 \xE2\x82\xAC"},	// UTF-8 passes unchanged
		{"!#$%&'*+-.^_`|~09azAZ", "\x80\xFF"},
		{"A", "x"},
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.name);
		BHttpFields::Field field(testCase.name, testCase.value);
		EXPECT_FALSE(field.IsEmpty());
		EXPECT_EQ(std::string_view(field.Name()), testCase.name);
		EXPECT_EQ(field.Value(), testCase.value);
		EXPECT_EQ(field.RawField(),
			std::string(testCase.name) + ": " + std::string(testCase.value));
		EXPECT_EQ(std::string_view(field.Name()).data(), field.RawField().data());
		EXPECT_EQ(field.Value().data(), field.RawField().data() + testCase.name.size() + 2);
	}
}


TEST(HttpFieldsField, RefusesBadNameOrValue)
{
	const struct {
		std::string_view name;
		std::string_view value;
		std::string_view input;
	} kCases[] = {
		{"Accept", "", ""},
		{"", "v", ""},
		{"X Name", "v", "X Name"},
		{"X:Y", "v", "X:Y"},
		{"X\xC3\xA9", "v", "X\xC3\xA9"},
		{"X\x80", "v", "X\x80"},
		{"Name\r\n", "v", "Name\r\n"},
		{"A", "a\tb", "a\tb"},
		{"A", "x\r\nInjected: 1", "x\r\nInjected: 1"},
		{"A", "nul\0byte"sv, "nul\0byte"sv},
		{"A", "del\x7F", "del\x7F"},
		// The name is checked first.
		{"Bad Name", "a\tb", "Bad Name"},
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(std::string(testCase.name) + "|" + std::string(testCase.value));
		try {
			BHttpFields::Field field(testCase.name, testCase.value);
			ADD_FAILURE() << "accepted";
		} catch (const BHttpFields::InvalidInput& error) {
			ExpectInvalidInput(error, kPartsOrigin, testCase.input);
		}

		BHttpFields fields{{"Before", "1"}};
		try {
			fields.AddField(testCase.name, testCase.value);
			ADD_FAILURE() << "AddField accepted";
		} catch (const BHttpFields::InvalidInput& error) {
			ExpectInvalidInput(error, kPartsOrigin, testCase.input);
		}
		ASSERT_EQ(fields.CountFields(), 1u);
		EXPECT_EQ(fields[0].RawField(), "Before: 1");
	}
}


TEST(HttpFieldsField, ParsesLine)
{
	const struct {
		std::string_view line;
		std::string_view name;
		std::string_view value;
	} kCases[] = {
		{"Name:v", "Name", "v"},
		{"Content-Type:  text/html; charset=utf-8  ", "Content-Type", "text/html; charset=utf-8"},
		{"A:\t \v\f\r\nv w\r\n\t ", "A", "v w"},	// every isspace byte is trimmed
		{"Location: http://h:80/p", "Location", "http://h:80/p"},	// the first colon splits
		{"X::", "X", ":"},
		{"X-Bytes: \x80\xFF", "X-Bytes", "\x80\xFF"},
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.line);
		BString line(testCase.line);
		BHttpFields::Field field(line);
		EXPECT_TRUE(line.IsEmpty());
		EXPECT_EQ(std::string_view(field.Name()), testCase.name);
		EXPECT_EQ(field.Value(), testCase.value);
		EXPECT_EQ(field.RawField(), testCase.line);
		EXPECT_TRUE(Inside(field.Value(), field.RawField()));
	}
}


TEST(HttpFieldsField, RefusesBadLineAndLeavesItAlone)
{
	const struct {
		std::string_view line;
		std::string_view input;
	} kCases[] = {
		{"NoColon", "NoColon"},
		{"", ""},
		{": value", ": value"},
		{":", ":"},
		{"Name:", ""},
		{"Name:   ", ""},
		{"Name:\t\v\f", ""},
		{"Name : v", "Name "},
		{" Name: v", " Name"},
		{"Na\tme: v", "Na\tme"},
		{"N\xC3\xA4me: v", "N\xC3\xA4me"},
		{"Bad Name:", "Bad Name"},	// the name is checked before the empty value
		{"A: a\tb", "a\tb"},
		{"A:  a\x7F  ", "a\x7F"},	// the trimmed value is reported
		{"A: a\0b"sv, "a\0b"sv},
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.line);
		BString line(testCase.line);
		try {
			BHttpFields::Field field(line);
			ADD_FAILURE() << "accepted";
		} catch (const BHttpFields::InvalidInput& error) {
			ExpectInvalidInput(error, kLineOrigin, testCase.input);
		}
		EXPECT_EQ(std::string_view(line), testCase.line);

		BHttpFields fields{{"Before", "1"}};
		try {
			fields.AddField(line);
			ADD_FAILURE() << "AddField accepted";
		} catch (const BHttpFields::InvalidInput& error) {
			ExpectInvalidInput(error, kLineOrigin, testCase.input);
		}
		EXPECT_EQ(std::string_view(line), testCase.line);
		EXPECT_EQ(fields.CountFields(), 1u);
	}
}


TEST(HttpFieldsField, AddFieldTakesTheLineOverWithoutCopying)
{
	// Long enough to live on the heap, so its buffer can change hands.
	BString line("X-Long: ");
	line.Append('v', 200);
	const char* bytes = line.String();
	BHttpFields fields;
	fields.AddField(line);
	EXPECT_TRUE(line.IsEmpty());
	ASSERT_EQ(fields.CountFields(), 1u);
	EXPECT_EQ(fields[0].RawField().data(), bytes);
	EXPECT_EQ(fields[0].Value(), std::string(200, 'v'));
}


TEST(HttpFieldsField, CopiesAndMovesKeepViewsInTheirOwnLine)
{
	// A short line sits inside the string object (its bytes move with a move); a
	// long one on the heap. Views must follow the bytes either way.
	std::string longValue(300, 'x');
	const std::string lines[] = {"A: b", "Name:  v  ", "X-Long:  " + longValue + " "};
	for (const std::string& text : lines) {
		SCOPED_TRACE(text);
		BString line(text);
		auto source = std::make_unique<BHttpFields::Field>(line);
		const std::string name(std::string_view(source->Name()));
		const std::string value(source->Value());

		auto check = [&](const BHttpFields::Field& field) {
			EXPECT_EQ(std::string_view(field.Name()), name);
			EXPECT_EQ(field.Value(), value);
			EXPECT_EQ(field.RawField(), text);
			EXPECT_TRUE(Inside(field.Name(), field.RawField()));
			EXPECT_TRUE(Inside(field.Value(), field.RawField()));
		};

		BHttpFields::Field copy(*source);
		BHttpFields::Field assigned("Old", "value");
		assigned = *source;
		EXPECT_NE(copy.RawField().data(), source->RawField().data());
		EXPECT_NE(assigned.RawField().data(), source->RawField().data());

		BHttpFields::Field moved(std::move(*source));
		EXPECT_TRUE(source->IsEmpty());
		EXPECT_TRUE(source->RawField().empty());
		EXPECT_TRUE(std::string_view(source->Name()).empty());
		EXPECT_TRUE(source->Value().empty());
		source.reset();

		check(copy);
		check(assigned);
		check(moved);

		// Move assignment, then the move source dies too.
		auto holder = std::make_unique<BHttpFields::Field>(std::move(moved));
		BHttpFields::Field moveAssigned("Old", "value");
		moveAssigned = std::move(*holder);
		holder.reset();
		check(moveAssigned);

		// Self-assignment keeps the field.
		BHttpFields::Field& self = copy;
		copy = self;
		check(copy);
	}
}


TEST(HttpFieldsField, EmptyField)
{
	BHttpFields::Field empty;
	EXPECT_TRUE(empty.IsEmpty());
	EXPECT_TRUE(empty.RawField().empty());
	EXPECT_TRUE(empty.Value().empty());
	EXPECT_TRUE(empty.Name() == "");

	BHttpFields::Field copy(empty);
	EXPECT_TRUE(copy.IsEmpty());
	BHttpFields::Field overwritten("A", "1");
	overwritten = empty;
	EXPECT_TRUE(overwritten.IsEmpty());
	EXPECT_TRUE(overwritten.RawField().empty());
}


TEST(HttpFieldsName, ComparesIgnoringOnlyAsciiLetterCase)
{
	BHttpFields::Field field("Content-Type", "x");
	const BHttpFields::FieldName& name = field.Name();
	EXPECT_TRUE(name == "content-type");
	EXPECT_TRUE(name == "CONTENT-TYPE"sv);
	EXPECT_TRUE(name == BString("Content-TYPE"));
	EXPECT_TRUE(name == std::string("content-TYPE"));
	EXPECT_FALSE(name == std::string("Content-Type\0", 13));
	EXPECT_FALSE(name == "Content-Typ");
	EXPECT_FALSE(name == "Content-Types");
	EXPECT_FALSE(name == BString());
	EXPECT_EQ(std::string_view(name), "Content-Type");

	BHttpFields::Field other("CONTENT-type", "y");
	EXPECT_TRUE(name == other.Name());

	// Only letters fold: these pairs differ by 0x20 as letter cases do, and a fold
	// by bit trick would wrongly make them equal. '^' and '~' are both tokens.
	BHttpFields::Field caret("a^", "1");
	EXPECT_FALSE(caret.Name() == "A~");
	EXPECT_FALSE(caret.Name() == BHttpFields::Field("A~", "1").Name());
	BHttpFields::Field backtick("x`", "1");
	EXPECT_FALSE(backtick.Name() == "x@");

	// An empty name equals only an empty text.
	BHttpFields::FieldName empty;
	EXPECT_TRUE(empty == BString());
	EXPECT_TRUE(empty == ""sv);
	EXPECT_FALSE(empty == "a");

	BHttpFields::FieldName copied(name);
	EXPECT_TRUE(copied == name);
	BHttpFields::FieldName moved(std::move(copied));
	EXPECT_TRUE(moved == "content-type");
	EXPECT_TRUE(std::string_view(copied).empty());
	BHttpFields::FieldName moveAssigned;
	moveAssigned = std::move(moved);
	EXPECT_TRUE(moveAssigned == "CONTENT-TYPE");
	EXPECT_TRUE(std::string_view(moved).empty());
}


TEST(HttpFieldsList, RepeatedNamesStayInOrder)
{
	BHttpFields fields;
	fields.AddField("Set-Cookie", "a=1");
	fields.AddField("Date", "today");
	fields.AddField("set-cookie", "b=2");
	fields.AddField("Server", "s");

	EXPECT_EQ(fields.CountFields(), 4u);
	EXPECT_EQ(fields.CountFields("SET-COOKIE"), 2u);
	EXPECT_EQ(fields.CountFields("Missing"), 0u);
	auto found = fields.FindField("set-cookie");
	ASSERT_NE(found, fields.end());
	EXPECT_EQ(found->Value(), "a=1");
	EXPECT_EQ(fields.FindField("Missing"), fields.end());

	std::vector<std::string> raw;
	for (const BHttpFields::Field& field : fields)
		raw.emplace_back(field.RawField());
	EXPECT_EQ(raw, (std::vector<std::string>{"Set-Cookie: a=1", "Date: today", "set-cookie: b=2",
		"Server: s"}));

	fields.RemoveField("Set-cookie");
	ASSERT_EQ(fields.CountFields(), 2u);
	EXPECT_EQ(fields[0].RawField(), "Date: today");
	EXPECT_EQ(fields[1].RawField(), "Server: s");
	fields.RemoveField("Missing");	// no match is no error
	EXPECT_EQ(fields.CountFields(), 2u);

	fields.MakeEmpty();
	EXPECT_EQ(fields.CountFields(), 0u);
	EXPECT_EQ(fields.begin(), fields.end());
}


TEST(HttpFieldsList, IndexOutOfRangeThrows)
{
	const char* const origin = "const BPrivate::Network::BHttpFields::Field& "
		"BPrivate::Network::BHttpFields::operator[](size_t) const";
	BHttpFields fields{{"A", "1"}, {"B", "2"}};
	EXPECT_EQ(fields[1].RawField(), "B: 2");
	for (const auto& [list, index] : {std::pair{fields, size_t{2}},
			std::pair{BHttpFields(), size_t{0}}, std::pair{fields, SIZE_MAX}}) {
		SCOPED_TRACE(index);
		try {
			list[index];
			ADD_FAILURE() << "no error thrown";
		} catch (const BRuntimeError& error) {
			EXPECT_STREQ(error.Origin(), origin);
			EXPECT_STREQ(error.Message(), "Index out of bounds");
			EXPECT_EQ(std::string_view(error.DebugMessage()),
				std::string("[") + origin + "] Index out of bounds");
		}
	}
}


TEST(HttpFieldsList, AddFieldsSkipsEmptyFields)
{
	BHttpFields fields{BHttpFields::Field(), {"A", "1"}};
	ASSERT_EQ(fields.CountFields(), 1u);
	EXPECT_EQ(fields[0].RawField(), "A: 1");

	fields.AddFields({{"B", "2"}, BHttpFields::Field(), {"C", "3"}});
	ASSERT_EQ(fields.CountFields(), 3u);
	EXPECT_EQ(fields[1].RawField(), "B: 2");
	EXPECT_EQ(fields[2].RawField(), "C: 3");
}


TEST(HttpFieldsList, CopyAndMoveSemantics)
{
	BHttpFields source{{"A", "1"}, {"B", "2"}};

	BHttpFields copy(source);
	BHttpFields assigned{{"Old", "x"}};
	assigned = source;
	source.AddField("C", "3");
	for (const BHttpFields* list : {&copy, &assigned}) {
		ASSERT_EQ(list->CountFields(), 2u);
		EXPECT_EQ((*list)[0].RawField(), "A: 1");
		EXPECT_EQ((*list)[1].RawField(), "B: 2");
		EXPECT_NE((*list)[0].RawField().data(), source[0].RawField().data());
	}

	// A move hands the fields over where they lie; a field copied out of a list
	// keeps its line when the list is gone.
	const BHttpFields::Field* first = &source[0];
	std::optional<BHttpFields::Field> copied;
	{
		BHttpFields doomed(copy);
		copied.emplace(doomed[1]);
	}
	EXPECT_EQ(copied->RawField(), "B: 2");
	EXPECT_EQ(copied->Value(), "2");

	BHttpFields moved(std::move(source));
	EXPECT_EQ(source.CountFields(), 0u);
	EXPECT_EQ(moved.CountFields(), 3u);
	EXPECT_EQ(&moved[0], first);
	EXPECT_EQ(moved[0].RawField(), "A: 1");

	BHttpFields moveAssigned{{"Old", "x"}, {"Older", "y"}};
	moveAssigned = std::move(moved);
	EXPECT_EQ(moved.CountFields(), 0u);
	ASSERT_EQ(moveAssigned.CountFields(), 3u);
	EXPECT_EQ(moveAssigned[0].RawField(), "A: 1");
	EXPECT_EQ(moveAssigned.CountFields("Old"), 0u);

	// A moved-from list is usable again.
	moved.AddField("D", "4");
	EXPECT_EQ(moved.CountFields(), 1u);
}


TEST(HttpFieldsList, IteratorsAndReferencesSurviveOtherChanges)
{
	BHttpFields fields{{"First", "1"}, {"Keep", "short"}, {"Last", "3"}};
	auto keep = fields.FindField("keep");
	const BHttpFields::Field& reference = *keep;
	const std::string_view value = reference.Value();

	for (int i = 0; i < 100; i++)
		fields.AddField("Filler", std::to_string(i));
	fields.RemoveField("first");
	fields.RemoveField(fields.FindField("last"));
	fields.RemoveField("filler");

	ASSERT_EQ(fields.CountFields(), 1u);
	EXPECT_EQ(fields.begin(), keep);
	EXPECT_EQ(&*fields.begin(), &reference);
	EXPECT_EQ(reference.Value(), "short");
	EXPECT_EQ(value.data(), reference.Value().data());

	// Bidirectional: walk back from the end.
	fields.AddField("After", "x");
	auto it = fields.end();
	--it;
	EXPECT_EQ(it->RawField(), "After: x");
	--it;
	EXPECT_EQ(it, keep);

	fields.RemoveField(keep);
	ASSERT_EQ(fields.CountFields(), 1u);
	EXPECT_EQ(fields[0].RawField(), "After: x");
}


// Fields of every size, from a few bytes to far more than a typical header
// section, added, thinned out, copied and refilled: each keeps its own bytes and
// its place, however the list stores them.
TEST(HttpFieldsList, FieldsOfAnySizeKeepTheirBytesThroughRemovalsAndCopies)
{
	auto valueOf = [](int i) {
		const size_t size = i % 50 == 7 ? 40000 : static_cast<size_t>(1 + (i * 37) % 300);
		return std::string(size, static_cast<char>('a' + i % 26));
	};
	auto expectFields = [&](const BHttpFields& fields, const std::vector<int>& numbers) {
		ASSERT_EQ(fields.CountFields(), numbers.size());
		size_t index = 0;
		for (const BHttpFields::Field& field : fields) {
			const int i = numbers[index++];
			SCOPED_TRACE(i);
			EXPECT_EQ(std::string_view(field.Name()), "F" + std::to_string(i));
			EXPECT_EQ(field.Value(), valueOf(i));
			EXPECT_TRUE(Inside(field.Value(), field.RawField()));
		}
	};

	BHttpFields fields;
	std::vector<int> all;
	for (int i = 0; i < 400; i++) {
		fields.AddField("F" + std::to_string(i), valueOf(i));
		all.push_back(i);
	}
	BString line("F400:  " + valueOf(400) + " ");
	fields.AddField(line);
	all.push_back(400);
	expectFields(fields, all);

	// Every field but each fifth goes; what stays is unmoved.
	const BHttpFields::Field* kept = &fields[5];
	std::vector<int> fifths;
	for (int i : all) {
		if (i % 5 == 0)
			fifths.push_back(i);
		else
			fields.RemoveField("f" + std::to_string(i));
	}
	expectFields(fields, fifths);
	EXPECT_EQ(&fields[1], kept);

	const BHttpFields copy(fields);
	for (int i = 0; i < 400; i += 5)
		fields.RemoveField("F" + std::to_string(i));
	expectFields(copy, fifths);
	expectFields(fields, {400});

	fields.RemoveField("F400");
	std::vector<int> refilled;
	for (int i = 1000; i < 1100; i++) {
		fields.AddField("F" + std::to_string(i), valueOf(i));
		refilled.push_back(i);
	}
	expectFields(fields, refilled);
	BHttpFields assigned{{"Old", "x"}};
	assigned = copy;
	expectFields(assigned, fifths);
}

} // namespace
