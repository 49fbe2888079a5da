// A byte string. Binary-safe: it may hold zero bytes (a response body does), and
// String() still gives a NUL-terminated pointer for the many callers that want one.
#pragma once

#include <Support/SupportDefs.h>

#include <compare>
#include <string>
#include <string_view>

// Wraps one std::string, which supplies the storage, the copying and the terminating zero. The
// editing and streaming methods return a BString&, so calls can be chained, and text, characters
// and numbers all go in through <<. Positions and lengths are int32, while Size() keeps the full
// width. Pointers and views handed out borrow the string's own storage, so they must not be used
// after it is changed or destroyed.
class BString {
public:
	BString() = default;
	BString(const char* string);
	BString(const char* string, int32 maxLength);
	BString(std::string_view view);
	BString(const std::string& string) : fData(string) {}
	BString(std::string&& string) : fData(std::move(string)) {}
	BString(const BString&) = default;
	// A moved-from std::string is valid but its contents are unspecified; clear() makes the source
	// reliably empty, so it can be tested or reused.
	BString(BString&& other) noexcept : fData(std::move(other.fData)) { other.fData.clear(); }
	~BString() = default;

	BString& operator=(const BString&) = default;
	BString& operator=(BString&& other) noexcept;
	BString& operator=(const char* string);

	// Content
	const char* String() const { return fData.c_str(); }
	// A size above 2147483647 does not fit int32; Size() reports it in full.
	int32 Length() const { return static_cast<int32>(fData.size()); }
	size_t Size() const { return fData.size(); }
	bool IsEmpty() const { return fData.empty(); }
	// Unchecked: the index must be from 0 to Length(). At Length() std::string gives a zero byte;
	// a negative index turns into a huge size_t.
	char operator[](int32 index) const { return fData[static_cast<size_t>(index)]; }
	char ByteAt(int32 index) const;

	operator std::string_view() const { return fData; }
	const std::string& StdString() const { return fData; }
	// Edits through this reference change the BString itself; no length is cached, so nothing else
	// needs updating.
	std::string& StdString() { return fData; }

	// Changing
	BString& SetTo(const char* string);
	BString& SetTo(const char* string, int32 maxLength);
	BString& SetTo(std::string_view view);
	BString& Append(const char* string, int32 length);
	BString& Append(std::string_view view);
	BString& Append(char c, int32 count);
	BString& Prepend(std::string_view view);
	BString& Truncate(int32 newLength);
	BString& Remove(int32 from, int32 length);
	BString& Insert(std::string_view view, int32 position);
	BString& ToLower();
	BString& ToUpper();
	BString& Trim();
	void MakeEmpty() { fData.clear(); }

	BString& operator+=(const BString& other) { return Append(std::string_view(other)); }
	BString& operator+=(const char* string);
	BString& operator+=(std::string_view view) { return Append(view); }
	BString& operator+=(char c);

	// Streaming numbers and text in decimal, as the platform's strings do.
	BString& operator<<(const char* string);
	BString& operator<<(const BString& string);
	BString& operator<<(std::string_view view);
	BString& operator<<(char c);
	BString& operator<<(int value);
	BString& operator<<(unsigned int value);
	BString& operator<<(long value);
	BString& operator<<(unsigned long value);
	BString& operator<<(long long value);
	BString& operator<<(unsigned long long value);
	BString& operator<<(double value);

	// Searching; -1 when not found (B_ERROR).
	int32 FindFirst(std::string_view view, int32 fromOffset = 0) const;
	int32 FindFirst(char c, int32 fromOffset = 0) const;
	int32 FindLast(std::string_view view) const;
	int32 FindLast(char c) const;
	int32 IFindFirst(std::string_view view, int32 fromOffset = 0) const;
	bool StartsWith(std::string_view prefix) const;
	bool EndsWith(std::string_view suffix) const;
	bool IStartsWith(std::string_view prefix) const;

	BString& CopyInto(BString& into, int32 fromOffset, int32 length) const;

	// Comparing (byte-wise, as std::string orders)
	int Compare(const BString& other) const { return fData.compare(other.fData); }
	int ICompare(std::string_view other) const;
	// Zero bytes count too: "a" differs from "a" plus a zero byte. A hand-written <=> does not
	// supply ==, hence this separate operator.
	bool operator==(const BString& other) const { return fData == other.fData; }
	bool operator==(const char* other) const;
	bool operator==(std::string_view other) const { return fData == other; }
	// Bytes compare as unsigned values, and a prefix sorts first: "ab" comes before "abc", and
	// byte 0x80 after "z".
	std::strong_ordering operator<=>(const BString& other) const { return fData <=> other.fData; }

private:
	std::string fData;
};

BString operator+(const BString& a, std::string_view b);
