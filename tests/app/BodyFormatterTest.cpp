// The JSON and XML formatters: cases of input and the text laid out for reading,
// or the first fault with its line and column. Each case is read whole, one
// character at a time and in seeded random pieces, with the same outcome each
// way.
#include "ViewTestSupport.h"

#include <BodyFormatter.h>

#include <gtest/gtest.h>

#include <random>

namespace {

// Feeds rows of sample text to the formatters and compares the laid-out text, or the position and
// reason of the fault. Check() cuts a row's input in five ways, and Format() runs a new formatter
// over the pieces of each and then finishes it. Since the outcome must not depend on the cuts, a
// row states it once. The last test leaves these helpers aside and feeds by itself, because it
// runs into the output limit.
struct FormatCase {
	const char* name;
	const char* input;
	// The laid-out text, or what was written before the fault.
	const char* output;
	// 0 when the input is sound.
	int errorLine = 0;
	// Line and column count from 1, so a fault at the end of the input lies one past its last
	// character: {"a":[1,2 has 9 characters and fails at column 10.
	int errorColumn = 0;
	// A part of the fault's reason.
	const char* reason = "";
	bool truncated = false;
};


struct Outcome {
	QString output;
	std::optional<FormatError> error;
};


// The cuts are ascending positions in the input; without any, it goes in as one piece. For "[1 2]"
// and cuts at 1 and 3 the pieces are "[", "1 " and "2]". After a refused piece nothing more is
// fed, so the error read at the end is that of the first fault.
Outcome
Format(BodyLanguage language, const QString& input, const std::vector<qsizetype>& cuts,
	bool truncated)
{
	std::unique_ptr<BodyFormatter> formatter = make_body_formatter(language);
	qsizetype start = 0;
	bool fine = true;
	for (qsizetype cut : cuts) {
		if (fine)
			fine = formatter->Feed(QStringView(input).mid(start, cut - start));
		start = cut;
	}
	if (fine)
		fine = formatter->Feed(QStringView(input).mid(start));
	if (fine)
		fine = formatter->Finish(truncated);
	// Holds only while the output stays below its limit: a full formatter also refuses input, but
	// has no error to show.
	EXPECT_EQ(fine, !formatter->Error().has_value());
	return Outcome{formatter->Output(), formatter->Error()};
}


void
Check(BodyLanguage language, const FormatCase& formatCase)
{
	SCOPED_TRACE(formatCase.name);
	const QString input = QString::fromUtf8(formatCase.input);
	std::vector<std::pair<const char*, std::vector<qsizetype>>> ways;
	ways.push_back({"whole", {}});
	std::vector<qsizetype> each;
	// The pieces are single UTF-16 units, so a character such as U+1F600 in one of the rows is
	// split between two calls of Feed().
	for (qsizetype i = 1; i < input.size(); i++)
		each.push_back(i);
	ways.push_back({"one character at a time", each});
	// Seeded anew for each row, so its cuts do not depend on the rows before. The generator's
	// numbers are fixed by the standard and used without a distribution, which makes the pieces
	// the same on every platform.
	std::mt19937 random(20250701);
	for (int round = 0; round < 3; round++) {
		std::vector<qsizetype> cuts;
		for (qsizetype i = 1; i < input.size(); i++) {
			if (random() % 5 == 0)
				cuts.push_back(i);
		}
		ways.push_back({"random pieces", cuts});
	}

	for (const auto& [way, cuts] : ways) {
		SCOPED_TRACE(way);
		const Outcome outcome = Format(language, input, cuts, formatCase.truncated);
		if (formatCase.errorLine == 0) {
			EXPECT_FALSE(outcome.error.has_value())
				<< outcome.error->line << ":" << outcome.error->column << " "
				<< outcome.error->reason.toStdString();
			EXPECT_EQ(outcome.output, QString::fromUtf8(formatCase.output));
		} else {
			ASSERT_TRUE(outcome.error.has_value());
			EXPECT_EQ(outcome.error->line, formatCase.errorLine);
			EXPECT_EQ(outcome.error->column, formatCase.errorColumn);
			EXPECT_TRUE(outcome.error->reason.contains(QString::fromUtf8(formatCase.reason)))
				<< outcome.error->reason.toStdString();
		}
	}
}


TEST(JsonFormatterTest, LaysOutKeepingOrderAndEscapes)
{
	// Only the white space between tokens changes: escapes are not decoded, 1E3 and -0 keep their
	// spelling, and an empty array or object closes on the line where it opens.
	const FormatCase cases[] = {
		{"members in their order, strings as written",
			R"({"b":1,"a":"caf\u00e9 \"q\" \\ \/","c":[true,false,null],"d":{},"e":[ ]})",
			"{\n"
			"  \"b\": 1,\n"
			"  \"a\": \"caf\\u00e9 \\\"q\\\" \\\\ \\/\",\n"
			"  \"c\": [\n"
			"    true,\n"
			"    false,\n"
			"    null\n"
			"  ],\n"
			"  \"d\": {},\n"
			"  \"e\": []\n"
			"}"},
		{"laid out already",
			"{\n\t\"a\" :\r\n [ 1 ,\n2 ] }\n",
			"{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
		{"numbers", "[-0.5e+10,0,12,1E3,-0,3.25]",
			"[\n  -0.5e+10,\n  0,\n  12,\n  1E3,\n  -0,\n  3.25\n]"},
		{"nested arrays", "[[[]],[{}]]",
			"[\n  [\n    []\n  ],\n  [\n    {}\n  ]\n]"},
		{"a number alone", " 42 ", "42"},
		{"a string alone", "\"x\\ty\"", "\"x\\ty\""},
		{"characters beyond ASCII", "{\"\xc3\xa9t\xc3\xa9\":\"\xf0\x9f\x98\x80\"}",
			"{\n  \"\xc3\xa9t\xc3\xa9\": \"\xf0\x9f\x98\x80\"\n}"},
		{"cut short on purpose", "{\"a\":[1,2", "{\n  \"a\": [\n    1,\n    2", 0, 0, "", true},
		{"cut inside a string on purpose", "[\"abc", "[\n  \"abc", 0, 0, "", true},
	};
	for (const FormatCase& formatCase : cases)
		Check(BodyLanguage::Json, formatCase);
}


TEST(JsonFormatterTest, PlacesTheFirstFault)
{
	// The place is that of the first character that cannot follow, not the start of the token it
	// spoils: in {"a":tru} the literal starts at column 6, but the fault is the brace at column 9.
	const FormatCase cases[] = {
		{"no colon", "{\"a\" 1}", "", 1, 6, "expected ':' after a key, found '1'"},
		{"comma before the end", "{\"a\":1,}", "", 1, 8, "expected a key, found '}'"},
		{"no comma", "[1 2]", "", 1, 4, "expected ',' or ']', found '2'"},
		{"wrong closer", "[1}", "", 1, 3, "found '}'"},
		{"bad literal", "{\"a\":tru}", "", 1, 9, "expected 'true', found '}'"},
		{"leading zero", "[01]", "", 1, 3, "found '1'"},
		{"point without digits", "[1.]", "", 1, 4, "expected a digit"},
		{"bad escape", "[\"x\\qy\"]", "", 1, 5, "invalid escape \\q"},
		{"bad unicode escape", "[\"\\u00g9\"]", "", 1, 7, "hex digit"},
		{"line break in a string", "[\"a\nb\"]", "", 1, 4, "control character U+000A"},
		{"on a later line", "{\n  \"a\": 1,\n  \"b\" 2\n}", "", 3, 7, "expected ':'"},
		{"text after the value", "[1] x", "", 1, 5, "expected the end of the text, found 'x'"},
		{"a key that is no string", "{a:1}", "", 1, 2, "expected a key or '}', found 'a'"},
		{"ends early", "{\"a\":[1,2", "", 1, 10, "ends inside a value"},
		{"a sign alone", "-", "", 1, 2, "ends inside a value"},
		{"white space only", " \n ", "", 2, 2, "expected a value"},
		{"not JSON at all", "<html>", "", 1, 1, "expected a value, found '<'"},
	};
	for (const FormatCase& formatCase : cases)
		Check(BodyLanguage::Json, formatCase);
}


TEST(XmlFormatterTest, LaysOutOneElementToALine)
{
	// An element that holds nothing but text or CDATA stays on one line; once a child element
	// stands beside the text, as in the p element, each part gets a line of its own. White space
	// between elements gives way to the new indentation, but the space inside the empty c tag is
	// kept.
	const FormatCase cases[] = {
		{"elements, text, comments and declarations as written",
			"<?xml version=\"1.0\"?><!DOCTYPE root><root a='1' b=\"&lt;\"><item>text &amp; more"
			"</item><empty/><!-- c --><list><x>1</x><x><![CDATA[<b>]]></x></list></root>",
			"<?xml version=\"1.0\"?>\n"
			"<!DOCTYPE root>\n"
			"<root a='1' b=\"&lt;\">\n"
			"  <item>text &amp; more</item>\n"
			"  <empty/>\n"
			"  <!-- c -->\n"
			"  <list>\n"
			"    <x>1</x>\n"
			"    <x><![CDATA[<b>]]></x>\n"
			"  </list>\n"
			"</root>"},
		{"laid out already", "<a>\n    <b>x</b>\n\t<c />\n</a>\n",
			"<a>\n  <b>x</b>\n  <c />\n</a>"},
		{"text beside elements", "<p>Hello <b>you</b> there</p>",
			"<p>\n  Hello\n  <b>you</b>\n  there\n</p>"},
		{"prefixes without declarations", "<s:a><s:b>1</s:b></s:a>",
			"<s:a>\n  <s:b>1</s:b>\n</s:a>"},
		{"cut short on purpose", "<a><b>1</b><c>", "<a>\n  <b>1</b>\n  <c>", 0, 0, "", true},
	};
	for (const FormatCase& formatCase : cases)
		Check(BodyLanguage::Xml, formatCase);
}


TEST(XmlFormatterTest, PlacesTheFirstFault)
{
	const FormatCase cases[] = {
		{"tags that do not match", "<a>\n<b></a>", "", 2, 8, ""},
		{"ends early", "<a><b>", "", 1, 7, "ends inside an element"},
		// Qt's reader places a fault where it stands once it has seen it.
		{"no element", "just text", "", 1, 2, ""},
		{"two roots", "<a/><b/>", "", 1, 9, "Extra content"},
	};
	for (const FormatCase& formatCase : cases)
		Check(BodyLanguage::Xml, formatCase);
}


// Every line carries its depth's indentation, so deep nesting grows the output
// with the square of the input: it stops at the limit, after a whole line, and
// what is there is laid out as ever.
TEST(BodyFormatterTest, DeepNestingStopsAtTheOutputLimit)
{
	// Laid out in full, the opening half alone would need about 36 million characters of
	// indentation, the sum of 2 * 0 up to 2 * 5999.
	constexpr int kDepth = 6000;
	const struct {
		BodyLanguage language;
		QString input;
		QString opener;
	} cases[] = {
		{BodyLanguage::Json, QString(kDepth, u'[') + QString(kDepth, u']'), QStringLiteral("[")},
		{BodyLanguage::Xml, QStringLiteral("<a>").repeated(kDepth)
			+ QStringLiteral("</a>").repeated(kDepth), QStringLiteral("<a>")},
	};
	for (const auto& [language, input, opener] : cases) {
		SCOPED_TRACE(opener.toStdString());
		std::unique_ptr<BodyFormatter> formatter = make_body_formatter(language);
		bool fine = true;
		for (qsizetype at = 0; fine && at < input.size(); at += 4096)
			fine = formatter->Feed(QStringView(input).mid(at, 4096));
		EXPECT_FALSE(fine);
		EXPECT_TRUE(formatter->IsFull());
		EXPECT_FALSE(formatter->Error().has_value());
		// Being full is no fault: finishing succeeds although the nesting was never closed, and
		// only further input is refused.
		EXPECT_TRUE(formatter->Finish(false));
		EXPECT_FALSE(formatter->Feed(u"more"));

		const QString& output = formatter->Output();
		EXPECT_GE(output.size(), BodyFormatter::kMaxOutputLength);
		// One line at most may run past the limit, and it is no longer than its indentation, below
		// 2 * kDepth, and the opener.
		EXPECT_LE(output.size(), BodyFormatter::kMaxOutputLength + 2 * kDepth + opener.size());
		const QStringList lines = output.split(u'\n');
		ASSERT_GT(lines.size(), 1000);
		// Fewer lines than levels means that the stop came among the openers, so the loop below
		// can expect an opener on each line.
		ASSERT_LT(lines.size(), kDepth);
		for (qsizetype line = 0; line < lines.size(); line++) {
			if (lines[line] != QString(2 * line, u' ') + opener) {
				ADD_FAILURE() << "line " << line << " is laid out wrong";
				break;
			}
		}
	}
}

} // namespace
