// JSON laid out for reading, checked as it is read.
#include "JsonFormatter.h"

#include "XmlFormatter.h"

// Checks JSON and lays it out in one pass, with a state machine that takes one UTF-16 unit at a
// time and can stop at any point between pieces. Feed() hands each character to _Step(), which
// writes it to the output and picks the next state; _StartValue() and _StepNumber() do this for
// values and numbers. The stack of open brackets tells what may follow a value and how deep to
// indent. A fault or a full output ends the reading for good, and Finish() judges the state in
// which the text stopped.
static bool
is_json_space(char16_t c)
{
	return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}


static bool
is_digit(char16_t c)
{
	return c >= u'0' && c <= u'9';
}


static bool
is_hex_digit(char16_t c)
{
	return is_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}


// 'x' for a printable character, U+000A for the others.
static QString
describe(char16_t c)
{
	// Half of a surrogate pair is no character by itself, so it is given by its number, like the
	// control characters.
	if (c >= 0x20 && c != 0x7F && !QChar::isSurrogate(c))
		return QStringLiteral("'") + QChar(c) + QStringLiteral("'");
	return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}


std::unique_ptr<BodyFormatter>
make_body_formatter(BodyLanguage language)
{
	switch (language) {
		case BodyLanguage::None:
			return nullptr;
		case BodyLanguage::Json:
			return std::make_unique<JsonFormatter>();
		case BodyLanguage::Xml:
			return std::make_unique<XmlFormatter>();
	}
	return nullptr;
}


bool
JsonFormatter::Feed(QStringView piece)
{
	if (fError.has_value() || fFull)
		return false;
	fOutput.reserve(fOutput.size() + piece.size() + piece.size() / 2);
	for (QChar character : piece) {
		const char16_t c = character.unicode();
		// A step is repeated when the character only ended a number. In "[12]" the ']' first ends
		// 12, then is read again as what closes the array.
		while (!_Step(c)) {
		}
		if (fError.has_value())
			return false;
		if (fFull) {
			// What the step wrote after the line break it was refused.
			fOutput.truncate(fFullLength);
			return false;
		}
		// The position moves on after the step, so a fault is placed at the character that caused
		// it. A surrogate pair counts as one column.
		if (c == u'\n') {
			fLine++;
			fColumn = 1;
		} else if (!QChar::isLowSurrogate(c))
			fColumn++;
	}
	return true;
}


bool
JsonFormatter::Finish(bool truncated)
{
	if (fError.has_value())
		return false;
	if (fFull)
		return true;
	// Elsewhere a number is ended by the character after it, which is missing here. "12" is
	// complete, while "-" or "1." stays in the Number state and fails below unless the text was
	// truncated.
	if (fState == State::Number && fStack.empty()) {
		// A number that is the whole text ends with it.
		switch (fNumberPart) {
			case NumberPart::Zero:
			case NumberPart::Integer:
			case NumberPart::Fraction:
			case NumberPart::Exponent:
				fState = State::Done;
				break;
			case NumberPart::Sign:
			case NumberPart::Point:
			case NumberPart::ExponentMark:
			case NumberPart::ExponentSign:
				break;
		}
	}
	if (fState == State::Done || truncated)
		return true;
	// The Value state with no open container occurs only before the first value, so the text was
	// empty or all white space.
	_Fail(fState == State::Value && fStack.empty() && fOutput.isEmpty()
		? QStringLiteral("expected a value, found the end of the text")
		: QStringLiteral("the text ends inside a value"));
	return false;
}


bool
JsonFormatter::_Step(char16_t c)
{
	switch (fState) {
		case State::Value:
			if (is_json_space(c))
				return true;
			return _StartValue(c, "a value");

		// Only '[' leads here; a comma leads to Value, which has no case for ']'. So "[]" passes
		// and "[1,]" is refused.
		case State::ValueOrEnd:
			if (is_json_space(c))
				return true;
			if (c == u']') {
				_Close();
				return true;
			}
			return _StartValue(c, "a value or ']'");

		case State::KeyOrEnd:
		case State::Key:
			if (is_json_space(c))
				return true;
			if (c == u'}' && fState == State::KeyOrEnd) {
				_Close();
				return true;
			}
			if (c != u'"') {
				_Unexpected(fState == State::KeyOrEnd ? "a key or '}'" : "a key", c);
				return true;
			}
			// Breaks the line for the first key only; for later ones the comma has already done
			// it.
			_BreakBeforeFirst();
			fOutput += c;
			fStringIsKey = true;
			fState = State::String;
			return true;

		case State::Colon:
			if (is_json_space(c))
				return true;
			if (c != u':') {
				_Unexpected("':' after a key", c);
				return true;
			}
			fOutput += QLatin1String(": ");
			fState = State::Value;
			return true;

		case State::CommaOrEnd:
		{
			if (is_json_space(c))
				return true;
			// The stack cannot be empty here, as _AfterValue() chooses Done when no container is
			// open.
			const char16_t closer = fStack.back() == u'{' ? u'}' : u']';
			if (c == closer) {
				_Close();
				return true;
			}
			if (c != u',') {
				_Unexpected(closer == u'}' ? "',' or '}'" : "',' or ']'", c);
				return true;
			}
			fOutput += c;
			_BreakLine(fStack.size());
			fState = closer == u'}' ? State::Key : State::Value;
			return true;
		}

		case State::Done:
			if (!is_json_space(c))
				_Unexpected("the end of the text", c);
			return true;

		case State::String:
			if (c < 0x20) {
				_Fail(QStringLiteral("control character %1 inside a string").arg(describe(c)));
				return true;
			}
			fOutput += c;
			if (c == u'\\')
				fState = State::StringEscape;
			else if (c == u'"') {
				if (fStringIsKey)
					fState = State::Colon;
				else
					_AfterValue();
			}
			return true;

		case State::StringEscape:
			switch (c) {
				case u'"':
				case u'\\':
				case u'/':
				case u'b':
				case u'f':
				case u'n':
				case u'r':
				case u't':
					fState = State::String;
					break;
				case u'u':
					fUnicodeDigits = 0;
					fState = State::StringUnicode;
					break;
				default:
					_Fail(QStringLiteral("invalid escape \\") + describe(c).remove(u'\''));
					return true;
			}
			fOutput += c;
			return true;

		case State::StringUnicode:
			if (!is_hex_digit(c)) {
				_Unexpected("a hex digit of \\u", c);
				return true;
			}
			fOutput += c;
			if (++fUnicodeDigits == 4)
				fState = State::String;
			return true;

		case State::Number:
			return _StepNumber(c);

		case State::Literal:
			// Matching started at the second letter, as _StartValue() took the first. In "nulx"
			// the 'x' is compared with the last 'l' and fails.
			if (c != static_cast<char16_t>(fLiteral[fLiteralMatched])) {
				_Fail(QStringLiteral("expected '%1', found %2")
					.arg(QLatin1String(fLiteral), describe(c)));
				return true;
			}
			fOutput += c;
			if (fLiteral[++fLiteralMatched] == '\0')
				_AfterValue();
			return true;
	}
	return true;
}


bool
JsonFormatter::_StartValue(char16_t c, const char* expected)
{
	switch (c) {
		case u'{':
		case u'[':
			_BreakBeforeFirst();
			_Open(c);
			return true;
		case u'"':
			_BreakBeforeFirst();
			fOutput += c;
			fStringIsKey = false;
			fState = State::String;
			return true;
		case u't':
		case u'f':
		case u'n':
			_BreakBeforeFirst();
			fLiteral = c == u't' ? "true" : c == u'f' ? "false" : "null";
			fLiteralMatched = 1;
			fOutput += c;
			fState = State::Literal;
			return true;
		default:
			break;
	}
	if (c == u'-' || is_digit(c)) {
		_BreakBeforeFirst();
		fOutput += c;
		// A leading zero has a part of its own so that no digit can follow it: in "01" the 1 ends
		// the number, is read again after it and is refused there.
		fNumberPart = c == u'-' ? NumberPart::Sign : c == u'0' ? NumberPart::Zero
			: NumberPart::Integer;
		fState = State::Number;
		return true;
	}
	_Unexpected(expected, c);
	return true;
}


bool
JsonFormatter::_StepNumber(char16_t c)
{
	// Left unchanged, this means that no transition fitted. That is fine for a run of digits, but
	// a fault after a sign, a point or an exponent mark: "1.x" stays at Point and fails.
	NumberPart next = fNumberPart;
	switch (fNumberPart) {
		case NumberPart::Sign:
			if (is_digit(c))
				next = c == u'0' ? NumberPart::Zero : NumberPart::Integer;
			break;
		case NumberPart::Zero:
		case NumberPart::Integer:
			if (is_digit(c) && fNumberPart == NumberPart::Integer)
				next = NumberPart::Integer;
			else if (c == u'.')
				next = NumberPart::Point;
			else if (c == u'e' || c == u'E')
				next = NumberPart::ExponentMark;
			else {
				// The number has ended; the character belongs to what follows.
				_AfterValue();
				return false;
			}
			break;
		case NumberPart::Point:
			if (is_digit(c))
				next = NumberPart::Fraction;
			break;
		case NumberPart::Fraction:
			if (is_digit(c))
				break;
			if (c == u'e' || c == u'E')
				next = NumberPart::ExponentMark;
			else {
				_AfterValue();
				return false;
			}
			break;
		case NumberPart::ExponentMark:
			if (c == u'+' || c == u'-')
				next = NumberPart::ExponentSign;
			else if (is_digit(c))
				next = NumberPart::Exponent;
			break;
		case NumberPart::ExponentSign:
			if (is_digit(c))
				next = NumberPart::Exponent;
			break;
		case NumberPart::Exponent:
			if (!is_digit(c)) {
				_AfterValue();
				return false;
			}
			break;
	}
	if (next == fNumberPart && fNumberPart != NumberPart::Integer
		&& fNumberPart != NumberPart::Fraction && fNumberPart != NumberPart::Exponent) {
		// A sign, a point or an exponent mark must be followed by a digit.
		_Fail(QStringLiteral("invalid number: expected a digit, found %1").arg(describe(c)));
		return true;
	}
	fNumberPart = next;
	fOutput += c;
	return true;
}


void
JsonFormatter::_Open(char16_t bracket)
{
	fOutput += bracket;
	fStack.push_back(bracket);
	// The line break waits for the next token, since a closing bracket must follow directly in an
	// empty container.
	fJustOpened = true;
	fState = bracket == u'{' ? State::KeyOrEnd : State::ValueOrEnd;
}


void
JsonFormatter::_Close()
{
	const char16_t closer = fStack.back() == u'{' ? u'}' : u']';
	// Popped before the break, so the closing bracket is indented like the line that opened its
	// container.
	fStack.pop_back();
	if (!fJustOpened)
		_BreakLine(fStack.size());
	// Left set by an inner "[]", the flag would make the outer container look empty when it
	// closes.
	fJustOpened = false;
	fOutput += closer;
	_AfterValue();
}


void
JsonFormatter::_AfterValue()
{
	fState = fStack.empty() ? State::Done : State::CommaOrEnd;
}


void
JsonFormatter::_BreakLine(size_t depth)
{
	if (fFull)
		return;
	// The limit is tested at line breaks alone, so a long string may run past it and the output is
	// cut at the end of a line. The current step still writes its character, which Feed() then
	// cuts off.
	if (fOutput.size() >= kMaxOutputLength) {
		fFull = true;
		fFullLength = fOutput.size();
		return;
	}
	const qsizetype width = static_cast<qsizetype>(depth) * kIndent;
	// Grown to twice the need, so deeper levels seldom allocate: depth 3 needs 6 spaces and makes
	// 12.
	if (fIndent.size() < width)
		fIndent = QString(width * 2, u' ');
	fOutput += u'\n';
	fOutput += QStringView(fIndent).left(width);
}


void
JsonFormatter::_BreakBeforeFirst()
{
	if (!fJustOpened)
		return;
	fJustOpened = false;
	_BreakLine(fStack.size());
}


void
JsonFormatter::_Fail(const QString& reason)
{
	fError = FormatError{fLine, fColumn, reason};
}


void
JsonFormatter::_Unexpected(const char* expected, char16_t c)
{
	_Fail(QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), describe(c)));
}
