#include "HttpFields.h"

#include <cstdint>
#include <cstring>
#include <iterator>

// Header fields: validation of names and values, parsing of one received field
// line, and the ordered list with case-insensitive lookups.

namespace BPrivate {
namespace Network {

namespace {

// tchar of RFC 7230: DIGIT / ALPHA / the fifteen marks below. Everything else,
// the seventeen delimiters, controls, blank and bytes >= 0x80, is refused.
constexpr bool
is_token_char(unsigned char c) noexcept
{
	if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
		return true;
	switch (c) {
		case '!': case '#': case '$': case '%': case '&': case '\'': case '*':
		case '+': case '-': case '.': case '^': case '_': case '`': case '|':
		case '~':
			return true;
	}
	return false;
}


// The same set as a table: a name is checked one byte at a time without a branch.
struct TokenTable {
	constexpr TokenTable()
	{
		for (int c = 0; c < 256; c++)
			allowed[c] = is_token_char(static_cast<unsigned char>(c));
	}
	bool allowed[256] = {};
};
constexpr TokenTable kTokenTable;


// A value may hold any byte but a control, so the blank and UTF-8 pass while a
// tab, CR or LF (the bytes of a smuggled line) do not.
constexpr bool
is_value_char(unsigned char c) noexcept
{
	return c > 0x1F && c != 0x7F;
}


// The set of isspace() in the C locale.
constexpr bool
is_space(unsigned char c) noexcept
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}


// tolower() of the C locale: only ASCII letters fold.
constexpr unsigned char
fold_case(unsigned char c) noexcept
{
	return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}


bool
equal_ignoring_case(std::string_view a, std::string_view b) noexcept
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		if (fold_case(static_cast<unsigned char>(a[i]))
				!= fold_case(static_cast<unsigned char>(b[i])))
			return false;
	}
	return true;
}


const char* const kFieldFromPartsOrigin
	= "BPrivate::Network::BHttpFields::Field::Field(const std::string_view&, "
	  "const std::string_view&)";
const char* const kFieldFromLineOrigin
	= "BPrivate::Network::BHttpFields::Field::Field(BString&)";
const char* const kIndexOrigin
	= "const BPrivate::Network::BHttpFields::Field& "
	  "BPrivate::Network::BHttpFields::operator[](size_t) const";

} // namespace


bool
validate_http_token_string(const std::string_view& string) noexcept
{
	bool valid = true;
	for (char c : string)
		valid &= kTokenTable.allowed[static_cast<unsigned char>(c)];
	return valid;
}


// Eight bytes at a time: field values are read far more often than refused. A
// word holds a refused byte when one of its bytes is below 0x20 or is 0x7F; both
// tests are exact for "any byte", and bytes from 0x80 up never match them.
bool
validate_value_string(const std::string_view& string) noexcept
{
	constexpr uint64_t kOnes = 0x0101010101010101ULL;
	constexpr uint64_t kHigh = 0x8080808080808080ULL;
	const char* at = string.data();
	size_t left = string.size();
	uint64_t refused = 0;
	for (; left >= 8; at += 8, left -= 8) {
		uint64_t word;
		std::memcpy(&word, at, sizeof(word));
		const uint64_t del = word ^ (0x7F * kOnes);
		refused |= ((word - 0x20 * kOnes) & ~word & kHigh) | ((del - kOnes) & ~del & kHigh);
	}
	bool valid = refused == 0;
	for (; left > 0; at++, left--)
		valid &= is_value_char(static_cast<unsigned char>(*at));
	return valid;
}


// --- BHttpFields::InvalidInput --------------------------------------------------

BHttpFields::InvalidInput::InvalidInput(const char* origin, BString input)
	: BError(origin), input(std::move(input))
{
}


BHttpFields::InvalidInput::InvalidInput(const InvalidInput& other) = default;


BHttpFields::InvalidInput::InvalidInput(InvalidInput&& other) noexcept
	: BError(std::move(other)), input(std::move(other.input))
{
}


BHttpFields::InvalidInput::~InvalidInput() noexcept = default;


BHttpFields::InvalidInput&
BHttpFields::InvalidInput::operator=(const InvalidInput& other) = default;


BHttpFields::InvalidInput&
BHttpFields::InvalidInput::operator=(InvalidInput&& other) noexcept
{
	BError::operator=(std::move(other));
	input = std::move(other.input);
	return *this;
}


const char*
BHttpFields::InvalidInput::Message() const
{
	return "Invalid format or unsupported characters in input";
}


BString
BHttpFields::InvalidInput::DebugMessage() const
{
	// The suffix goes out even for an empty input, so the reader sees that the
	// refused text was empty.
	BString debugMessage = BError::DebugMessage();
	debugMessage << "\t " << input << "\n";
	return debugMessage;
}


// --- BHttpFields::FieldName -----------------------------------------------------

BHttpFields::FieldName::FieldName(FieldName&& other) noexcept
	: fName(other.fName)
{
	other.fName = std::string_view();
}


BHttpFields::FieldName&
BHttpFields::FieldName::operator=(FieldName&& other) noexcept
{
	fName = other.fName;
	if (this != &other)
		other.fName = std::string_view();
	return *this;
}


bool
BHttpFields::FieldName::operator==(const BString& other) const noexcept
{
	return equal_ignoring_case(fName, std::string_view(other));
}


bool
BHttpFields::FieldName::operator==(const std::string_view& other) const noexcept
{
	return equal_ignoring_case(fName, other);
}


bool
BHttpFields::FieldName::operator==(const FieldName& other) const noexcept
{
	return equal_ignoring_case(fName, other.fName);
}


bool
BHttpFields::FieldName::operator==(const char* other) const noexcept
{
	return equal_ignoring_case(fName, other != nullptr ? std::string_view(other)
		: std::string_view());
}


bool
BHttpFields::FieldName::operator==(const std::string& other) const noexcept
{
	return equal_ignoring_case(fName, other);
}


// --- BHttpFields::Field ---------------------------------------------------------

BHttpFields::Field::Field(const std::string_view& name, const std::string_view& value)
{
	if (name.empty() || !validate_http_token_string(name))
		throw InvalidInput(kFieldFromPartsOrigin, BString(name));
	if (value.empty() || !validate_value_string(value))
		throw InvalidInput(kFieldFromPartsOrigin, BString(value));

	BString rawField;
	rawField.StdString().reserve(name.size() + 2 + value.size());
	rawField << name << ": " << value;
	fRawField.emplace(std::move(rawField));
	_SetViews(name.size(), name.size() + 2, value.size());
}


// field-line = field-name ":" OWS field-value OWS
// The name is taken as it stands: a blank before the colon is part of it, and so
// makes it invalid. The string is left untouched until every check has passed.
BHttpFields::Field::Field(BString& field)
{
	const std::string_view line(field);
	// One scan finds the colon and checks the name: token bytes up to a colon. A
	// line that is refused goes the long way, so that its error names the same
	// text as ever.
	size_t colon = 0;
	while (colon < line.size() && kTokenTable.allowed[static_cast<unsigned char>(line[colon])])
		colon++;
	const bool nameValid = colon < line.size() && line[colon] == ':';
	if (!nameValid)
		colon = line.find(':');
	if (colon == std::string_view::npos || colon == 0)
		throw InvalidInput(kFieldFromLineOrigin, BString(line));

	const std::string_view name = line.substr(0, colon);
	size_t valueStart = colon + 1;
	size_t valueEnd = line.size();
	while (valueStart < valueEnd && is_space(static_cast<unsigned char>(line[valueStart])))
		valueStart++;
	while (valueEnd > valueStart && is_space(static_cast<unsigned char>(line[valueEnd - 1])))
		valueEnd--;
	const std::string_view value = line.substr(valueStart, valueEnd - valueStart);

	if (!nameValid)
		throw InvalidInput(kFieldFromLineOrigin, BString(name));
	if (value.empty())
		throw InvalidInput(kFieldFromLineOrigin, BString());
	if (!validate_value_string(value))
		throw InvalidInput(kFieldFromLineOrigin, BString(value));

	fRawField.emplace(std::move(field));
	field.MakeEmpty();
	_SetViews(colon, valueStart, value.size());
}


BHttpFields::Field::Field(const Field& other)
{
	if (!other.fRawField)
		return;
	const char* base = other.fRawField->String();
	const size_t valueOffset = static_cast<size_t>(other.fValue.data() - base);
	fRawField.emplace(*other.fRawField);
	_SetViews(std::string_view(other.fName).size(), valueOffset, other.fValue.size());
}


BHttpFields::Field::Field(Field&& other) noexcept
{
	_TakeOver(other);
}


BHttpFields::Field&
BHttpFields::Field::operator=(const Field& other)
{
	if (this != &other) {
		Field copy(other);
		_TakeOver(copy);
	}
	return *this;
}


BHttpFields::Field&
BHttpFields::Field::operator=(Field&& other) noexcept
{
	if (this != &other)
		_TakeOver(other);
	return *this;
}


std::string_view
BHttpFields::Field::RawField() const noexcept
{
	if (!fRawField)
		return std::string_view();
	return std::string_view(*fRawField);
}


// The views are rebuilt from offsets: a short line lives inside the string
// object itself, so moving the string moves its bytes to a new address.
void
BHttpFields::Field::_TakeOver(Field& other) noexcept
{
	if (!other.fRawField) {
		fRawField.reset();
		fName = FieldName();
		fValue = std::string_view();
		return;
	}

	const char* base = other.fRawField->String();
	const size_t nameLength = std::string_view(other.fName).size();
	const size_t valueOffset = static_cast<size_t>(other.fValue.data() - base);
	const size_t valueLength = other.fValue.size();

	fRawField = std::move(other.fRawField);
	other.fRawField.reset();
	other.fName = FieldName();
	other.fValue = std::string_view();
	_SetViews(nameLength, valueOffset, valueLength);
}


void
BHttpFields::Field::_SetViews(size_t nameLength, size_t valueOffset,
	size_t valueLength) noexcept
{
	const std::string_view raw(*fRawField);
	fName = FieldName(raw.substr(0, nameLength));
	fValue = raw.substr(valueOffset, valueLength);
}


// --- BHttpFields ----------------------------------------------------------------

BHttpFields::BHttpFields() = default;


BHttpFields::BHttpFields(std::initializer_list<Field> fields)
{
	AddFields(fields);
}


BHttpFields::BHttpFields(const BHttpFields& other) = default;


BHttpFields::BHttpFields(BHttpFields&& other) noexcept
	: fFields(std::move(other.fFields))
{
	other.fFields.clear();
}


BHttpFields::~BHttpFields() noexcept = default;


BHttpFields&
BHttpFields::operator=(const BHttpFields& other) = default;


BHttpFields&
BHttpFields::operator=(BHttpFields&& other) noexcept
{
	if (this != &other) {
		fFields.clear();
		fFields.splice(fFields.end(), other.fFields);
	}
	return *this;
}


const BHttpFields::Field&
BHttpFields::operator[](size_t index) const
{
	if (index >= fFields.size())
		throw BRuntimeError(kIndexOrigin, "Index out of bounds");
	return *std::next(fFields.begin(), static_cast<std::ptrdiff_t>(index));
}


void
BHttpFields::AddField(const std::string_view& name, const std::string_view& value)
{
	// Built in place: if the field refuses, the node is freed and the list is as
	// it was.
	fFields.emplace_back(name, value);
}


void
BHttpFields::AddField(BString& field)
{
	// The node exists before the string is taken over, so a failed allocation
	// cannot lose the caller's line.
	fFields.emplace_back(field);
}


void
BHttpFields::AddFields(std::initializer_list<Field> fields)
{
	std::list<Field> added;
	for (const Field& field : fields) {
		if (!field.IsEmpty())
			added.push_back(field);
	}
	fFields.splice(fFields.end(), added);
}


void
BHttpFields::RemoveField(const std::string_view& name) noexcept
{
	fFields.remove_if([&name](const Field& field) { return field.Name() == name; });
}


void
BHttpFields::RemoveField(ConstIterator it) noexcept
{
	fFields.erase(it);
}


void
BHttpFields::MakeEmpty() noexcept
{
	fFields.clear();
}


BHttpFields::ConstIterator
BHttpFields::FindField(const std::string_view& name) const noexcept
{
	for (auto it = fFields.cbegin(); it != fFields.cend(); ++it) {
		if (it->Name() == name)
			return it;
	}
	return fFields.cend();
}


size_t
BHttpFields::CountFields() const noexcept
{
	return fFields.size();
}


size_t
BHttpFields::CountFields(const std::string_view& name) const noexcept
{
	size_t count = 0;
	for (const Field& field : fFields) {
		if (field.Name() == name)
			count++;
	}
	return count;
}


BHttpFields::ConstIterator
BHttpFields::begin() const noexcept
{
	return fFields.cbegin();
}


BHttpFields::ConstIterator
BHttpFields::end() const noexcept
{
	return fFields.cend();
}

} // namespace Network
} // namespace BPrivate
