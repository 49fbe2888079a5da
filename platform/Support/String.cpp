/*
 * A byte string kept in a std::string, with 32-bit signed offsets at its interface. Arguments are
 * checked or clamped before they reach the std::string, so null pointers count as empty text and
 * negative offsets don't turn into huge unsigned ones. Modifying methods return the object itself
 * so that calls can be chained, and searches give -1 when nothing is found. Case is handled byte
 * by byte with the C library's functions, so it follows the C locale and doesn't know multi-byte
 * characters.
 */
#include "String.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

BString::BString(const char* string)
	: fData(string != nullptr ? string : "")
{
}


BString::BString(const char* string, int32 maxLength)
{
	SetTo(string, maxLength);
}


BString::BString(std::string_view view)
	: fData(view)
{
}


BString&
BString::operator=(BString&& other) noexcept
{
	if (this != &other) {
		fData = std::move(other.fData);
		// A moved-from std::string has an unspecified value, so it is emptied explicitly. The self
		// test above keeps this from clearing the string's own text.
		other.fData.clear();
	}
	return *this;
}


BString&
BString::operator=(const char* string)
{
	return SetTo(string);
}


char
BString::ByteAt(int32 index) const
{
	// 0 is also what a stored NUL byte gives, so the result alone doesn't prove the index was out
	// of range.
	if (index < 0 || static_cast<size_t>(index) >= fData.size())
		return 0;
	return fData[static_cast<size_t>(index)];
}


BString&
BString::SetTo(const char* string)
{
	fData.assign(string != nullptr ? string : "");
	return *this;
}


BString&
BString::SetTo(const char* string, int32 maxLength)
{
	if (string == nullptr || maxLength <= 0) {
		fData.clear();
		return *this;
	}
	// Like strnlen: stops at the first NUL within maxLength bytes.
	const void* end = memchr(string, 0, static_cast<size_t>(maxLength));
	// For the bytes "abc", NUL, "x" and a maxLength of 5, the NUL is at offset 3 and 3 bytes are
	// taken. Without a NUL, all maxLength bytes are read, so they must be readable.
	size_t length = end != nullptr ? static_cast<const char*>(end) - string
		: static_cast<size_t>(maxLength);
	fData.assign(string, length);
	return *this;
}


BString&
BString::SetTo(std::string_view view)
{
	fData.assign(view);
	return *this;
}


BString&
BString::Append(const char* string, int32 length)
{
	// Takes exactly `length` bytes and, unlike SetTo() with a maximum, doesn't stop at a NUL.
	if (string != nullptr && length > 0)
		fData.append(string, static_cast<size_t>(length));
	return *this;
}


BString&
BString::Append(std::string_view view)
{
	fData.append(view);
	return *this;
}


BString&
BString::Append(char c, int32 count)
{
	if (count > 0)
		fData.append(static_cast<size_t>(count), c);
	return *this;
}


BString&
BString::Prepend(std::string_view view)
{
	fData.insert(0, view);
	return *this;
}


BString&
BString::Truncate(int32 newLength)
{
	if (newLength < 0)
		newLength = 0;
	// Only ever shortens; a plain resize to a larger length would pad the text with NUL bytes.
	if (static_cast<size_t>(newLength) < fData.size())
		fData.resize(static_cast<size_t>(newLength));
	return *this;
}


BString&
BString::Remove(int32 from, int32 length)
{
	if (from < 0 || length <= 0 || static_cast<size_t>(from) >= fData.size())
		return *this;
	// erase() cuts the count to what is left, so removing 10 bytes from offset 3 of "hello" leaves
	// "hel". An offset past the end would make it throw, hence the test above.
	fData.erase(static_cast<size_t>(from), static_cast<size_t>(length));
	return *this;
}


BString&
BString::Insert(std::string_view view, int32 position)
{
	// A negative position inserts at the front and one past the end appends, which also keeps
	// insert() from throwing.
	size_t at = std::min(fData.size(), static_cast<size_t>(std::max(position, 0)));
	fData.insert(at, view);
	return *this;
}


BString&
BString::ToLower()
{
	// The cast matters where char is signed: a byte above 0x7f would otherwise be a negative
	// argument, which is undefined for tolower().
	for (char& c : fData)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return *this;
}


BString&
BString::ToUpper()
{
	for (char& c : fData)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	return *this;
}


BString&
BString::Trim()
{
	auto isSpace = [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; };
	size_t start = 0;
	while (start < fData.size() && isSpace(fData[start]))
		start++;
	size_t end = fData.size();
	// Stopping at start keeps an all-blank string from being scanned below it; both then equal the
	// length and the result is empty. For "  a " start is 2 and end 3, leaving "a".
	while (end > start && isSpace(fData[end - 1]))
		end--;
	fData = fData.substr(start, end - start);
	return *this;
}


BString&
BString::operator+=(const char* string)
{
	if (string != nullptr)
		fData.append(string);
	return *this;
}


BString&
BString::operator+=(char c)
{
	fData.push_back(c);
	return *this;
}


BString& BString::operator<<(const char* string) { return *this += string; }
BString& BString::operator<<(const BString& string) { return *this += string; }
BString& BString::operator<<(std::string_view view) { return Append(view); }
BString& BString::operator<<(char c) { return *this += c; }
BString& BString::operator<<(int value) { fData += std::to_string(value); return *this; }
BString& BString::operator<<(unsigned int value) { fData += std::to_string(value); return *this; }
BString& BString::operator<<(long value) { fData += std::to_string(value); return *this; }
BString& BString::operator<<(unsigned long value) { fData += std::to_string(value); return *this; }
BString& BString::operator<<(long long value) { fData += std::to_string(value); return *this; }
BString& BString::operator<<(unsigned long long value) { fData += std::to_string(value); return *this; }


BString&
BString::operator<<(double value)
{
	char buffer[64];
	// Always two decimals, so 2.0 appends "2.00".
	snprintf(buffer, sizeof(buffer), "%.2f", value);
	fData += buffer;
	return *this;
}


static int32
to_index(size_t position)
{
	return position == std::string::npos ? -1 : static_cast<int32>(position);
}


int32
BString::FindFirst(std::string_view view, int32 fromOffset) const
{
	if (fromOffset < 0)
		fromOffset = 0;
	// An offset past the end finds nothing. An empty view is found at the offset itself, as long
	// as that is within the text or at its end.
	return to_index(fData.find(view, static_cast<size_t>(fromOffset)));
}


int32
BString::FindFirst(char c, int32 fromOffset) const
{
	if (fromOffset < 0)
		fromOffset = 0;
	return to_index(fData.find(c, static_cast<size_t>(fromOffset)));
}


int32 BString::FindLast(std::string_view view) const { return to_index(fData.rfind(view)); }
int32 BString::FindLast(char c) const { return to_index(fData.rfind(c)); }


static bool
equal_ignoring_case(char a, char b)
{
	return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}


int32
BString::IFindFirst(std::string_view view, int32 fromOffset) const
{
	if (fromOffset < 0)
		fromOffset = 0;
	// Must come before the iterator is formed, since begin() plus an offset past the end is
	// undefined.
	if (static_cast<size_t>(fromOffset) > fData.size())
		return -1;
	auto it = std::search(fData.begin() + fromOffset, fData.end(), view.begin(), view.end(),
		equal_ignoring_case);
	// search() returns the end iterator for no match, but an empty view matches where the search
	// starts, which may be the end too. So in "abc" from offset 3, an empty view gives 3 and "x"
	// gives -1.
	if (it == fData.end() && !view.empty())
		return -1;
	return static_cast<int32>(it - fData.begin());
}


bool BString::StartsWith(std::string_view prefix) const { return std::string_view(fData).starts_with(prefix); }
bool BString::EndsWith(std::string_view suffix) const { return std::string_view(fData).ends_with(suffix); }


bool
BString::IStartsWith(std::string_view prefix) const
{
	// The length is tested first because equal() reads as many bytes from this string as the
	// prefix has.
	return fData.size() >= prefix.size()
		&& std::equal(prefix.begin(), prefix.end(), fData.begin(), equal_ignoring_case);
}


BString&
BString::CopyInto(BString& into, int32 fromOffset, int32 length) const
{
	if (fromOffset < 0 || length < 0 || static_cast<size_t>(fromOffset) > fData.size()) {
		into.MakeEmpty();
		return into;
	}
	// substr() stops at the end of the text if the length asks for more. It builds a separate
	// string first, so `into` may be this same object.
	into.fData = fData.substr(static_cast<size_t>(fromOffset), static_cast<size_t>(length));
	return into;
}


int
BString::ICompare(std::string_view other) const
{
	size_t count = std::min(fData.size(), other.size());
	for (size_t i = 0; i < count; i++) {
		int a = tolower(static_cast<unsigned char>(fData[i]));
		int b = tolower(static_cast<unsigned char>(other[i]));
		if (a != b)
			return a < b ? -1 : 1;
	}
	// Reached when the shared part is equal, and then the shorter string sorts first: "abc"
	// against "ABCD" matches for 3 bytes and gives -1.
	if (fData.size() == other.size())
		return 0;
	return fData.size() < other.size() ? -1 : 1;
}


bool
BString::operator==(const char* other) const
{
	// A null pointer compares equal to an empty string, in line with how the constructor treats
	// it.
	return fData == (other != nullptr ? other : "");
}


BString
operator+(const BString& a, std::string_view b)
{
	BString result(a);
	result.Append(b);
	return result;
}
