// JSON laid out for reading: every member and element on a line of its own,
// indented by two spaces a level, keys in the order they came and every string
// exactly as it was written (escapes such as \u00e9 and \" stay as they are).
// A streaming check of the grammar of RFC 8259 runs alongside, character by
// character, so that a body of any size is read in pieces and its first fault
// is placed by line and column. Empty objects and arrays stay on one line: {}.
#pragma once

#include "BodyFormatter.h"

#include <vector>

class JsonFormatter : public BodyFormatter {
public:
	static constexpr int kIndent = 2;

	bool Feed(QStringView piece) override;
	bool Finish(bool truncated) override;
	const char* Language() const override { return "JSON"; }

private:
	enum class State {
		Value,			// a value must follow (the text's start, after ':' or ',' in an array)
		ValueOrEnd,		// after '['
		KeyOrEnd,		// after '{'
		Key,			// after ',' in an object
		Colon,			// after a key
		CommaOrEnd,		// after a member or an element
		Done,			// after the text's one value: only white space may follow
		String,
		StringEscape,	// after a backslash
		StringUnicode,	// inside the four hex digits of \u
		Number,
		Literal			// true, false or null
	};

	// The parts of a number, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
	enum class NumberPart {
		Sign,			// after '-'
		Zero,			// a leading 0, which no digit may follow
		Integer,
		Point,			// after '.'
		Fraction,
		ExponentMark,	// after 'e' or 'E'
		ExponentSign,	// after the exponent's sign
		Exponent
	};

	// Reads one character; false when the character must be read again in the
	// state this step has moved to (it ended a number or a literal).
	bool _Step(char16_t c);
	bool _StartValue(char16_t c, const char* expected);
	bool _StepNumber(char16_t c);
	void _Open(char16_t bracket);
	void _Close();
	void _AfterValue();
	void _BreakLine(size_t depth);
	void _BreakBeforeFirst();
	void _Fail(const QString& reason);
	void _Unexpected(const char* expected, char16_t c);

	State fState = State::Value;
	// The open containers, '{' or '['.
	std::vector<char16_t> fStack;
	// A container was just opened: the next token decides between "{}" and a
	// line break.
	bool fJustOpened = false;
	bool fStringIsKey = false;
	int fUnicodeDigits = 0;
	NumberPart fNumberPart = NumberPart::Sign;
	const char* fLiteral = nullptr;
	int fLiteralMatched = 0;
	// Where the character being read stands.
	int fLine = 1;
	int fColumn = 1;
	QString fIndent;
	// Where the output ends once it is full.
	qsizetype fFullLength = 0;
};
