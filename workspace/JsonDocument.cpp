/*
 * Parses a JSON text into a tree of JsonValue by recursive descent, in one pass and without a
 * separate tokenizer. The methods share one cursor, fOffset: each reader starts on the first
 * character of its construct and leaves the cursor just behind the last one, while blanks are
 * skipped by the callers between constructs. The first error ends the parse by throwing an
 * InputError with the line and column of the offending offset, so no partial tree is returned.
 */
#include "JsonDocument.h"

#include "Utf8.h"

namespace BPrivate {
namespace Workspace {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;


namespace {

const char* const kOrigin = "BPrivate::Workspace::parse_json(std::string_view, const BString&)";
// Deeper nesting is refused, so that a hostile file cannot exhaust the stack.
constexpr int kMaxDepth = 64;


// Holds a view of the text and a reference to the source name, so both must outlive the reader.
// One reader serves one document, as the cursor is never reset.
class JsonReader {
public:
	JsonReader(std::string_view text, const BString& source)
		: fText(text), fSource(source)
	{
	}

	JsonValue ReadDocument()
	{
		// A UTF-8 byte order mark is stepped over, not cut off, so offsets still count from the
		// start of the text.
		if (fText.substr(0, 3) == "\xEF\xBB\xBF")
			fOffset = 3;
		_SkipBlanks();
		JsonValue value = _ReadValue(0);
		_SkipBlanks();
		// Only blanks may follow the single top-level value: "1 2" fails at the 2.
		if (fOffset < fText.size())
			_Fail("unexpected text after the JSON value");
		return value;
	}

private:
	[[noreturn]] void _Fail(const char* what) const { _FailAt(fOffset, what); }

	[[noreturn]] void _FailAt(size_t offset, BString what) const
	{
		const TextPosition position = text_position(fText, offset);
		throw InputError(kOrigin, position.line, position.column, std::move(what), fSource);
	}

	void _SkipBlanks()
	{
		while (fOffset < fText.size()) {
			const char c = fText[fOffset];
			if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
				break;
			fOffset++;
		}
	}

	bool _AtEnd() const { return fOffset >= fText.size(); }

	JsonValue _ReadValue(int depth)
	{
		// The outermost value has depth 0, so depth 64 still passes and 65 is refused, before
		// anything recurses further.
		if (depth > kMaxDepth)
			_Fail("values are nested too deeply");
		if (_AtEnd())
			_Fail("a value is missing");
		JsonValue value;
		value.offset = fOffset;
		const char c = fText[fOffset];
		switch (c) {
			case '{':
				value.type = JsonValue::Type::Object;
				_ReadObject(value, depth);
				break;
			case '[':
				value.type = JsonValue::Type::Array;
				_ReadArray(value, depth);
				break;
			case '"':
				value.type = JsonValue::Type::String;
				value.text = _ReadString();
				break;
			case 't':
			case 'f':
			case 'n':
				_ReadLiteral(value);
				break;
			default:
				// Numbers keep their spelling as text; nothing is converted here, so no range or
				// precision is lost.
				if (c == '-' || (c >= '0' && c <= '9')) {
					value.type = JsonValue::Type::Number;
					value.text = _ReadNumber();
				} else
					_Fail("a value is missing");
		}
		return value;
	}

	void _ReadObject(JsonValue& value, int depth)
	{
		fOffset++;
		_SkipBlanks();
		// The empty object is handled before the loop, because the loop demands a member each time
		// round. That is also why a trailing comma, as in {"a":1,}, is refused.
		if (!_AtEnd() && fText[fOffset] == '}') {
			fOffset++;
			return;
		}
		while (true) {
			_SkipBlanks();
			if (_AtEnd() || fText[fOffset] != '"')
				_Fail("a member name in double quotes is missing");
			BString name = _ReadString();
			_SkipBlanks();
			if (_AtEnd() || fText[fOffset] != ':')
				_Fail("a colon is missing after the member name");
			fOffset++;
			_SkipBlanks();
			JsonValue member = _ReadValue(depth + 1);
			// Members are appended in the order of the text, and a repeated name gives a second
			// entry instead of replacing the first.
			value.members.emplace_back(std::move(name), std::move(member));
			_SkipBlanks();
			if (_AtEnd())
				_Fail("the object is not closed with \"}\"");
			if (fText[fOffset] == '}') {
				fOffset++;
				return;
			}
			if (fText[fOffset] != ',')
				_Fail("a comma or \"}\" is missing");
			fOffset++;
		}
	}

	void _ReadArray(JsonValue& value, int depth)
	{
		fOffset++;
		_SkipBlanks();
		if (!_AtEnd() && fText[fOffset] == ']') {
			fOffset++;
			return;
		}
		while (true) {
			_SkipBlanks();
			// After a comma a value must follow, so "[1,]" fails here on the closing bracket with
			// "a value is missing".
			value.elements.push_back(_ReadValue(depth + 1));
			_SkipBlanks();
			if (_AtEnd())
				_Fail("the array is not closed with \"]\"");
			if (fText[fOffset] == ']') {
				fOffset++;
				return;
			}
			if (fText[fOffset] != ',')
				_Fail("a comma or \"]\" is missing");
			fOffset++;
		}
	}

	void _ReadLiteral(JsonValue& value)
	{
		for (const char* literal : {"true", "false", "null"}) {
			const std::string_view word(literal);
			// Only the word's own length is compared. In "truex" the literal is accepted and the x
			// is then refused by whoever reads on.
			if (fText.substr(fOffset, word.size()) == word) {
				fOffset += word.size();
				value.type = word == "null" ? JsonValue::Type::Null : JsonValue::Type::Boolean;
				if (value.type == JsonValue::Type::Boolean)
					value.text = word;
				return;
			}
		}
		_Fail("a value is missing");
	}

	BString _ReadNumber()
	{
		// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
		const size_t start = fOffset;
		auto digits = [this]() {
			const size_t from = fOffset;
			while (!_AtEnd() && fText[fOffset] >= '0' && fText[fOffset] <= '9')
				fOffset++;
			return fOffset - from;
		};
		if (fText[fOffset] == '-')
			fOffset++;
		// A leading zero stands alone: "01" ends as the number 0, and the 1 is left for the caller
		// to refuse.
		if (!_AtEnd() && fText[fOffset] == '0')
			fOffset++;
		else if (digits() == 0)
			_Fail("a number needs a digit here");
		if (!_AtEnd() && fText[fOffset] == '.') {
			fOffset++;
			if (digits() == 0)
				_Fail("a number needs a digit after the point");
		}
		if (!_AtEnd() && (fText[fOffset] == 'e' || fText[fOffset] == 'E')) {
			fOffset++;
			if (!_AtEnd() && (fText[fOffset] == '+' || fText[fOffset] == '-'))
				fOffset++;
			if (digits() == 0)
				_Fail("a number needs a digit in its exponent");
		}
		return BString(fText.substr(start, fOffset - start));
	}

	unsigned _ReadHex4()
	{
		// Checked up front so that the loop can index four characters without testing for the end
		// each time.
		if (fOffset + 4 > fText.size())
			_Fail("\\u needs four hexadecimal digits");
		unsigned code = 0;
		for (int i = 0; i < 4; i++) {
			const char c = fText[fOffset + i];
			// Each digit moves the earlier ones up four bits: "00e9" ends as 0xE9. The cursor
			// moves only after all four digits are good, so an error can point at the bad one.
			code <<= 4;
			if (c >= '0' && c <= '9')
				code |= c - '0';
			else if (c >= 'a' && c <= 'f')
				code |= c - 'a' + 10;
			else if (c >= 'A' && c <= 'F')
				code |= c - 'A' + 10;
			else
				_FailAt(fOffset + i, "\\u needs four hexadecimal digits");
		}
		fOffset += 4;
		return code;
	}

	BString _ReadString()
	{
		// Kept so that an unclosed string is reported at its opening quote, not at the end of the
		// text.
		const size_t start = fOffset;
		fOffset++;
		std::string out;
		while (true) {
			if (_AtEnd())
				_FailAt(start, "the string is not closed with a double quote");
			const char c = fText[fOffset];
			if (c == '"') {
				fOffset++;
				return BString(std::move(out));
			}
			// The cast matters where char is signed: bytes of 0x80 and above would otherwise be
			// negative and be refused as control characters.
			if (static_cast<unsigned char>(c) < 0x20)
				_Fail("a control character must be escaped in a string");
			if (c != '\\') {
				out += c;
				fOffset++;
				continue;
			}
			fOffset++;
			if (_AtEnd())
				_FailAt(start, "the string is not closed with a double quote");
			const char escape = fText[fOffset++];
			switch (escape) {
				case '"': out += '"'; break;
				case '\\': out += '\\'; break;
				case '/': out += '/'; break;
				case 'b': out += '\b'; break;
				case 'f': out += '\f'; break;
				case 'n': out += '\n'; break;
				case 'r': out += '\r'; break;
				case 't': out += '\t'; break;
				case 'u': {
					unsigned code = _ReadHex4();
					// Characters above U+FFFF come as two escapes. A low half without a high one
					// before it is refused as well, so no lone surrogate reaches append_utf8.
					if (code >= 0xD800 && code <= 0xDBFF) {
						// A high surrogate needs its low half.
						if (fText.substr(fOffset, 2) != "\\u")
							_Fail("a UTF-16 surrogate pair is incomplete");
						fOffset += 2;
						const unsigned low = _ReadHex4();
						if (low < 0xDC00 || low > 0xDFFF)
							_Fail("a UTF-16 surrogate pair is incomplete");
						code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
					} else if (code >= 0xDC00 && code <= 0xDFFF)
						_Fail("a UTF-16 surrogate pair is incomplete");
					append_utf8(out, code);
					break;
				}
				default:
					// The cursor is already behind the escape letter, so two back is the
					// backslash.
					_FailAt(fOffset - 2, "unknown escape in a string");
			}
		}
	}

	std::string_view fText;
	const BString& fSource;
	size_t fOffset = 0;
};

} // namespace


JsonValue
parse_json(std::string_view text, const BString& source)
{
	return JsonReader(text, source).ReadDocument();
}

} // namespace Workspace
} // namespace BPrivate
