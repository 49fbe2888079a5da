/*
 * Implements the message as a packed byte block that every add, find, replace and remove works on.
 * The typed methods are thin wrappers: adds go through _Add or _AddString, reads through _Get or
 * _GetString, replacements through _Replace or _ReplaceString, and all of these locate a record
 * with _Find. Records are addressed by offset, because _Reserve may move the block and leave
 * pointers into it stale. A record's header and the block's size and field count must change
 * together, since each walk steps from header to header until it reaches the size. Nothing here
 * locks.
 */
#include "Message.h"

// Fields lie in one block of bytes in the order they were added. Messages carry a
// handful of fields, so a linear walk over the block beats any index and keeps
// NameAt() stable. Headers and values are copied in and out with memcpy: nothing
// in the block is aligned beyond 4 bytes.

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>


namespace {

// Records start at offset 0 and have lengths that are multiples of 4, so this odd value can never
// be the offset of a record.
constexpr uint32 kNotFound = UINT32_MAX;
// Four 4-byte members; _Header checks at compile time that the struct really has this size.
constexpr uint32 kHeaderSize = 16;


// Rounds up to the next multiple of 4: 23 gives 24, and 24 stays 24.
constexpr uint32
align4(size_t size)
{
	return static_cast<uint32>((size + 3) & ~static_cast<size_t>(3));
}


// Used by ToString only for display; a type without a case prints as "?".
const char*
type_name(type_code type)
{
	switch (type) {
		case B_BOOL_TYPE: return "bool";
		case B_INT8_TYPE: return "int8";
		case B_INT16_TYPE: return "int16";
		case B_INT32_TYPE: return "int32";
		case B_INT64_TYPE: return "int64";
		case B_UINT32_TYPE: return "uint32";
		case B_UINT64_TYPE: return "uint64";
		case B_DOUBLE_TYPE: return "double";
		case B_STRING_TYPE: return "string";
		case B_REF_TYPE: return "entry_ref";
	}
	return "?";
}


// Takes the highest byte first, so 0x5F515251 reads "_QRQ". Bytes outside printable ASCII become
// dots: a code of 1 reads "....".
BString
four_cc(uint32 code)
{
	BString text;
	for (int shift = 24; shift >= 0; shift -= 8) {
		char c = static_cast<char>((code >> shift) & 0xff);
		if (c >= 0x20 && c < 0x7f)
			text << c;
		else
			text << '.';
	}
	return text;
}


// Strings and references are stored as a length, the bytes and a NUL.
bool
is_string_type(type_code type)
{
	// A true result means the values differ in length and must be stepped over one by one using
	// their stored lengths.
	return type == B_STRING_TYPE || type == B_REF_TYPE;
}


// Values follow a name of any length, so they can start at any address: after a one-letter name
// the first value is at byte 18 of its record. Copying avoids a misaligned read through a cast
// pointer.
template<typename T>
T
load(const std::byte* from)
{
	T value;
	std::memcpy(&value, from, sizeof(T));
	return value;
}

} // namespace


BMessage::BMessage(const BMessage& other)
	:
	what(other.what)
{
	// fSize is still 0 here, so _Reserve has no old bytes to carry over. The copy is sized by what
	// the other message holds, not by its capacity; up to 128 bytes stay inline.
	_Reserve(other.fSize);
	if (other.fSize > 0)
		std::memcpy(fData, other.fData, other.fSize);
	fSize = other.fSize;
	fFieldCount = other.fFieldCount;
}


BMessage::BMessage(BMessage&& other) noexcept
	:
	what(other.what),
	fSize(other.fSize),
	fCapacity(other.fCapacity),
	fFieldCount(other.fFieldCount)
{
	// A heap block just changes owner. Inline bytes must be copied, since a pointer to the other
	// message's inline storage would dangle once that message is gone.
	if (other.fData == other.fInline) {
		std::memcpy(fInline, other.fInline, other.fSize);
		fData = fInline;
	} else
		fData = other.fData;
	// The source ends up empty on its inline storage, so its destructor does not free the block
	// taken from it and it can be filled again. Its code is left as it was.
	other.fData = other.fInline;
	other.fCapacity = kInlineSize;
	other.fSize = 0;
	other.fFieldCount = 0;
}


BMessage&
BMessage::operator=(const BMessage& other)
{
	// Without this check a self-assignment would set its own size to 0 below and lose all fields.
	if (this == &other)
		return *this;
	// Emptied first so that _Reserve does not copy fields about to be overwritten. If the
	// allocation throws, the message is left empty with its old code. A block that is already
	// large enough is reused.
	fSize = 0;
	fFieldCount = 0;
	_Reserve(other.fSize);
	if (other.fSize > 0)
		std::memcpy(fData, other.fData, other.fSize);
	fSize = other.fSize;
	fFieldCount = other.fFieldCount;
	what = other.what;
	return *this;
}


BMessage&
BMessage::operator=(BMessage&& other) noexcept
{
	if (this == &other)
		return *this;
	// The old heap block has to go before fData is overwritten, or it would leak. The self check
	// above keeps this from freeing the block that is about to be taken.
	if (fData != fInline)
		::operator delete(fData);
	what = other.what;
	fSize = other.fSize;
	fCapacity = other.fCapacity;
	fFieldCount = other.fFieldCount;
	if (other.fData == other.fInline) {
		std::memcpy(fInline, other.fInline, other.fSize);
		fData = fInline;
	} else
		fData = other.fData;
	other.fData = other.fInline;
	other.fCapacity = kInlineSize;
	other.fSize = 0;
	other.fFieldCount = 0;
	return *this;
}


BMessage::~BMessage()
{
	if (fData != fInline)
		::operator delete(fData);
}


void
BMessage::MakeEmpty() noexcept
{
	// Keeps the code and any heap block, so refilling the message up to its earlier size needs no
	// allocation.
	fSize = 0;
	fFieldCount = 0;
}


// #pragma mark - The block


void
BMessage::_Reserve(size_t size)
{
	// When this returns early the block has not moved; otherwise pointers into it taken before the
	// call are stale. Callers therefore reserve first and compute addresses afterwards.
	if (size <= fCapacity)
		return;
	// Failure is reported by exception, here and from operator new, not by a status. Both come
	// before any member changes, so the message keeps its contents.
	if (size > UINT32_MAX / 2)
		throw std::length_error("BMessage: too large");
	// Doubling keeps repeated adds cheap: needing 140 bytes with 128 gives 256, while needing 300
	// gives exactly 300. The old capacity is below the checked size, so doubling it cannot
	// overflow.
	const uint32 capacity = std::max(static_cast<uint32>(size), fCapacity * 2);
	std::byte* data = static_cast<std::byte*>(::operator new(capacity));
	if (fSize > 0)
		std::memcpy(data, fData, fSize);
	if (fData != fInline)
		::operator delete(fData);
	fData = data;
	fCapacity = capacity;
}


// Returns a copy, which stays usable when the block moves; changes to it count only once
// _SetHeader writes them back.
BMessage::FieldHeader
BMessage::_Header(uint32 offset) const
{
	static_assert(sizeof(FieldHeader) == kHeaderSize);
	FieldHeader header;
	std::memcpy(&header, fData + offset, kHeaderSize);
	return header;
}


void
BMessage::_SetHeader(uint32 offset, const FieldHeader& header)
{
	std::memcpy(fData + offset, &header, kHeaderSize);
}


// The extra 1 skips the name's NUL: for "id" at offset 0 the values start at 16 + 2 + 1 = 19. The
// result is good only until the block moves.
std::byte*
BMessage::_Values(uint32 offset, const FieldHeader& header)
{
	return fData + offset + kHeaderSize + header.nameLength + 1;
}


const std::byte*
BMessage::_Values(uint32 offset, const FieldHeader& header) const
{
	return fData + offset + kHeaderSize + header.nameLength + 1;
}


namespace {

// Padding comes once, after the last value, never between values. One int32 named "id" takes 16 +
// 2 + 1 + 4 = 23 bytes, rounded to 24. Every walk uses this same sum to reach the next record, so
// it must match what _Add and _ReplaceString write.
uint32
record_size(uint32 nameLength, size_t dataSize)
{
	return align4(kHeaderSize + nameLength + 1 + dataSize);
}

} // namespace


// Makes the record at `offset` `newSize` bytes long instead of `oldSize`, moving
// the records after it. What the record holds up to the shorter size is kept.
void
BMessage::_Resize(uint32 offset, uint32 oldSize, uint32 newSize)
{
	if (newSize == oldSize)
		return;
	// With 72 bytes in use, growing the 24-byte record at offset 24 to 28 leaves a tail of 24
	// bytes, which moves from 48 to 52, and the size becomes 76.
	const uint32 tail = fSize - offset - oldSize;
	// Only growth can allocate and move the block; shrinking cannot fail.
	if (newSize > oldSize)
		_Reserve(static_cast<size_t>(fSize) + (newSize - oldSize));
	// The two ranges usually overlap, which memmove allows and memcpy does not.
	if (tail > 0)
		std::memmove(fData + offset + newSize, fData + offset + oldSize, tail);
	// The record's header still describes the old length; the caller has to write the new one
	// before anything walks the block again.
	fSize = fSize - oldSize + newSize;
}


// Returns the offset of the record with that name. There is at most one, because _Add extends an
// existing record instead of starting a second.
uint32
BMessage::_Find(const char* name, size_t nameLength) const
{
	uint32 offset = 0;
	while (offset < fSize) {
		const FieldHeader header = _Header(offset);
		// Comparing the lengths first keeps "id" from matching "identity" and keeps memcmp within
		// the stored name.
		if (header.nameLength == nameLength
			&& std::memcmp(fData + offset + kHeaderSize, name, nameLength) == 0)
			return offset;
		offset += record_size(header.nameLength, header.dataSize);
	}
	return kNotFound;
}


uint32
BMessage::_Find(const char* name) const
{
	// A null name counts as missing, so HasField answers false and GetInfo gives B_NAME_NOT_FOUND
	// for it.
	if (name == nullptr)
		return kNotFound;
	return _Find(name, strlen(name));
}


// Starts a record for a new name or appends to the existing one. For fixed-size types `size` must
// be the width of the type, since _Get finds later values by multiplying with it.
status_t
BMessage::_Add(const char* name, type_code type, const void* value, size_t size)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	const size_t nameLength = strlen(name);
	if (nameLength > UINT16_MAX)
		return B_BAD_VALUE;
	// `value` is never inside the block (callers pass a local copy), so it stays
	// put while the block grows.
	uint32 offset = _Find(name, nameLength);
	// Adding an int32 "id" to an empty message writes a header with count 1 and data size 4, the
	// name, its NUL and the value: 23 bytes, then one byte of padding.
	if (offset == kNotFound) {
		const uint32 length = static_cast<uint32>(nameLength);
		const uint32 recordSize = record_size(length, size);
		// Reserved before `record` is computed, because growing may move the block. A throw here
		// leaves the message unchanged.
		_Reserve(static_cast<size_t>(fSize) + recordSize);
		offset = fSize;
		const FieldHeader header{type, 1, length, static_cast<uint32>(size)};
		std::byte* record = fData + offset;
		_SetHeader(offset, header);
		std::memcpy(record + kHeaderSize, name, nameLength);
		record[kHeaderSize + nameLength] = std::byte{0};
		if (size > 0)
			std::memcpy(record + kHeaderSize + nameLength + 1, value, size);
		// The padding is zeroed so that copies carry no undefined bytes.
		const size_t used = kHeaderSize + nameLength + 1 + size;
		std::memset(record + used, 0, recordSize - used);
		fSize += recordSize;
		fFieldCount++;
		return B_OK;
	}

	// A second int32 for "id" raises the data size from 4 to 8 and the record from 24 to 28 bytes.
	// The new value lands at byte 23, over the old padding, and one new byte of padding follows.
	FieldHeader header = _Header(offset);
	if (header.type != type)
		return B_BAD_TYPE;
	const uint32 oldSize = record_size(header.nameLength, header.dataSize);
	const uint32 newSize = record_size(header.nameLength, header.dataSize + size);
	_Resize(offset, oldSize, newSize);
	// Taken after _Resize, which may have moved the block. The local header still has the old data
	// size, so this points just past the existing values.
	std::byte* end = _Values(offset, header) + header.dataSize;
	std::memcpy(end, value, size);
	std::memset(end + size, 0, newSize - (kHeaderSize + header.nameLength + 1 + header.dataSize
		+ size));
	header.count++;
	header.dataSize += static_cast<uint32>(size);
	_SetHeader(offset, header);
	return B_OK;
}


status_t
BMessage::_AddString(const char* name, type_code type, std::string_view value)
{
	// Keeps the length and the sizes derived from it well within 32 bits.
	if (value.size() > UINT32_MAX / 4)
		return B_BAD_VALUE;
	// Length, bytes and a NUL, built where the block cannot move under them.
	const uint32 length = static_cast<uint32>(value.size());
	// Strings of up to 59 bytes need no allocation here: 4 for the length, 59 and a NUL fill the
	// 64. Because the text is copied out first, `value` may be a view of a string in this same
	// message.
	char small[64];
	std::string large;
	char* stored = small;
	const size_t size = sizeof(uint32) + value.size() + 1;
	if (size > sizeof(small)) {
		large.resize(size);
		stored = large.data();
	}
	std::memcpy(stored, &length, sizeof(uint32));
	if (!value.empty())
		std::memcpy(stored + sizeof(uint32), value.data(), value.size());
	stored[sizeof(uint32) + value.size()] = '\0';
	return _Add(name, type, stored, size);
}


// Overwrites only the first value: replacing in 1, 2 with 9 leaves 9, 2. It serves fixed-size
// types, where the record keeps its length and nothing moves.
status_t
BMessage::_Replace(const char* name, type_code type, const void* value, size_t size)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	const uint32 offset = _Find(name);
	if (offset == kNotFound)
		return _Add(name, type, value, size);
	const FieldHeader header = _Header(offset);
	if (header.type != type)
		return B_BAD_TYPE;
	std::memcpy(_Values(offset, header), value, size);
	return B_OK;
}


status_t
BMessage::_ReplaceString(const char* name, std::string_view value)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	const uint32 offset = _Find(name);
	if (offset == kNotFound)
		return _AddString(name, B_STRING_TYPE, value);
	FieldHeader header = _Header(offset);
	// A reference has the same layout but is refused, as its type differs.
	if (header.type != B_STRING_TYPE)
		return B_BAD_TYPE;

	// The record is built anew: the first string changes its length, the other
	// values follow it. Replacing is rare; it may allocate. `value` may be a view
	// into this message, so it is copied before the block changes.
	const std::byte* values = _Values(offset, header);
	const uint32 oldLength = load<uint32>(values);
	// Where the second value begins: 7 when the first string is "ab", from 4 + 2 + 1.
	const size_t oldFirst = sizeof(uint32) + oldLength + 1;
	std::string data;
	const uint32 length = static_cast<uint32>(value.size());
	data.append(reinterpret_cast<const char*>(&length), sizeof(uint32));
	data.append(value);
	data.push_back('\0');
	// The remaining values are carried over byte for byte, so the count in the header stays right.
	data.append(reinterpret_cast<const char*>(values) + oldFirst, header.dataSize - oldFirst);

	// With "ab" and "c" under the name "s", the data is 7 + 6 = 13 bytes and the record 32.
	// Replacing "ab" with "hello" gives 10 + 6 = 16 bytes of data and a record of 36.
	const uint32 oldSize = record_size(header.nameLength, header.dataSize);
	const uint32 newSize = record_size(header.nameLength, data.size());
	_Resize(offset, oldSize, newSize);
	header.dataSize = static_cast<uint32>(data.size());
	_SetHeader(offset, header);
	// Computed again because _Resize may have moved the block and left `values` stale.
	std::byte* stored = _Values(offset, header);
	std::memcpy(stored, data.data(), data.size());
	std::memset(stored + data.size(), 0,
		newSize - (kHeaderSize + header.nameLength + 1 + data.size()));
	return B_OK;
}


status_t
BMessage::_Get(const char* name, type_code type, int32 index, void* value, size_t size) const
{
	// `value` is written only on success. The checks run in the order name, type, index, so a
	// wrong type is reported even when the index is wrong too.
	if (name == nullptr || value == nullptr)
		return B_BAD_VALUE;
	const uint32 offset = _Find(name);
	if (offset == kNotFound)
		return B_NAME_NOT_FOUND;
	const FieldHeader header = _Header(offset);
	if (header.type != type)
		return B_BAD_TYPE;
	if (index < 0 || static_cast<uint32>(index) >= header.count)
		return B_BAD_INDEX;
	// Fixed-size values lie back to back, so any index is reached in one step.
	std::memcpy(value, _Values(offset, header) + static_cast<size_t>(index) * size, size);
	return B_OK;
}


status_t
BMessage::_GetString(const char* name, type_code type, int32 index,
	std::string_view* value) const
{
	if (name == nullptr || value == nullptr)
		return B_BAD_VALUE;
	const uint32 offset = _Find(name);
	if (offset == kNotFound)
		return B_NAME_NOT_FOUND;
	const FieldHeader header = _Header(offset);
	if (header.type != type)
		return B_BAD_TYPE;
	if (index < 0 || static_cast<uint32>(index) >= header.count)
		return B_BAD_INDEX;
	// The strings differ in length, so earlier ones are skipped one by one: with "ab" and "c",
	// index 1 starts 4 + 2 + 1 = 7 bytes in. The resulting view points into the block and ends
	// just before a NUL.
	const std::byte* at = _Values(offset, header);
	for (int32 i = 0; i < index; i++)
		at += sizeof(uint32) + load<uint32>(at) + 1;
	*value = std::string_view(reinterpret_cast<const char*>(at + sizeof(uint32)),
		load<uint32>(at));
	return B_OK;
}


template<typename T>
T
BMessage::_GetOr(const char* name, type_code type, T defaultValue) const
{
	// Left unset on purpose: it is read only when _Get has filled it. Any failure, a null name
	// included, gives the default.
	T value;
	return _Get(name, type, 0, &value, sizeof(T)) == B_OK ? value : defaultValue;
}


// #pragma mark - Adding


status_t
BMessage::AddBool(const char* name, bool value)
{
	// Stored as one byte of 0 or 1, whatever size the compiler gives bool; the readers load the
	// same single byte.
	const uint8 stored = value ? 1 : 0;
	return _Add(name, B_BOOL_TYPE, &stored, sizeof(stored));
}


// The parameter is a local copy, which meets _Add's need for a value outside the block. The width
// stored must match what FindInt8 reads and what ToString steps over; the same holds for the other
// numeric types.
status_t
BMessage::AddInt8(const char* name, int8 value)
{
	return _Add(name, B_INT8_TYPE, &value, sizeof(value));
}


status_t
BMessage::AddInt16(const char* name, int16 value)
{
	return _Add(name, B_INT16_TYPE, &value, sizeof(value));
}


status_t
BMessage::AddInt32(const char* name, int32 value)
{
	return _Add(name, B_INT32_TYPE, &value, sizeof(value));
}


status_t
BMessage::AddInt64(const char* name, int64 value)
{
	return _Add(name, B_INT64_TYPE, &value, sizeof(value));
}


status_t
BMessage::AddUInt32(const char* name, uint32 value)
{
	return _Add(name, B_UINT32_TYPE, &value, sizeof(value));
}


status_t
BMessage::AddUInt64(const char* name, uint64 value)
{
	return _Add(name, B_UINT64_TYPE, &value, sizeof(value));
}


status_t
BMessage::AddDouble(const char* name, double value)
{
	return _Add(name, B_DOUBLE_TYPE, &value, sizeof(value));
}


status_t
BMessage::AddString(const char* name, const char* value)
{
	// A string_view cannot be built from a null pointer. An empty string is a real value and takes
	// 5 bytes.
	if (value == nullptr)
		return B_BAD_VALUE;
	return _AddString(name, B_STRING_TYPE, std::string_view(value));
}


status_t
BMessage::AddString(const char* name, const BString& value)
{
	return _AddString(name, B_STRING_TYPE, std::string_view(value));
}


// Stores just the path, under its own type, so FindString on this name gives B_BAD_TYPE.
status_t
BMessage::AddRef(const char* name, const entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	return _AddString(name, B_REF_TYPE, std::string_view(ref->path));
}


// #pragma mark - Finding


status_t
BMessage::FindBool(const char* name, int32 index, bool* value) const
{
	// Checked here because _Get sees only the address of the local byte.
	if (value == nullptr)
		return B_BAD_VALUE;
	uint8 stored = 0;
	status_t status = _Get(name, B_BOOL_TYPE, index, &stored, sizeof(stored));
	if (status == B_OK)
		*value = stored != 0;
	return status;
}


// Nothing is converted: a number stored under another width or signedness gives B_BAD_TYPE even if
// it would fit. A null `value` is caught in _Get.
status_t
BMessage::FindInt8(const char* name, int8* value) const
{
	return _Get(name, B_INT8_TYPE, 0, value, sizeof(int8));
}


status_t
BMessage::FindInt16(const char* name, int16* value) const
{
	return _Get(name, B_INT16_TYPE, 0, value, sizeof(int16));
}


status_t
BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	return _Get(name, B_INT32_TYPE, index, value, sizeof(int32));
}


status_t
BMessage::FindInt64(const char* name, int32 index, int64* value) const
{
	return _Get(name, B_INT64_TYPE, index, value, sizeof(int64));
}


status_t
BMessage::FindUInt32(const char* name, uint32* value) const
{
	return _Get(name, B_UINT32_TYPE, 0, value, sizeof(uint32));
}


status_t
BMessage::FindUInt64(const char* name, uint64* value) const
{
	return _Get(name, B_UINT64_TYPE, 0, value, sizeof(uint64));
}


status_t
BMessage::FindDouble(const char* name, double* value) const
{
	return _Get(name, B_DOUBLE_TYPE, 0, value, sizeof(double));
}


status_t
BMessage::FindString(const char* name, const char** value) const
{
	if (value == nullptr)
		return B_BAD_VALUE;
	std::string_view view;
	status_t status = _GetString(name, B_STRING_TYPE, 0, &view);
	// Usable as a C string because each stored string is followed by a NUL.
	if (status == B_OK)
		*value = view.data();
	return status;
}


status_t
BMessage::FindString(const char* name, int32 index, BString* value) const
{
	if (value == nullptr)
		return B_BAD_VALUE;
	std::string_view view;
	status_t status = _GetString(name, B_STRING_TYPE, index, &view);
	if (status == B_OK)
		value->SetTo(view);
	return status;
}


status_t
BMessage::FindRef(const char* name, entry_ref* ref) const
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	std::string_view view;
	status_t status = _GetString(name, B_REF_TYPE, 0, &view);
	if (status == B_OK)
		ref->path.SetTo(view);
	return status;
}


// #pragma mark - Reading with defaults


bool
BMessage::GetBool(const char* name, bool defaultValue) const
{
	// Reads the stored byte instead of using _GetOr, which would copy raw bytes into a bool.
	uint8 stored;
	return _Get(name, B_BOOL_TYPE, 0, &stored, sizeof(stored)) == B_OK ? stored != 0
		: defaultValue;
}


// A field added as int32 yields the default here, not a narrowed value.
int16
BMessage::GetInt16(const char* name, int16 defaultValue) const
{
	return _GetOr<int16>(name, B_INT16_TYPE, defaultValue);
}


int32
BMessage::GetInt32(const char* name, int32 defaultValue) const
{
	return _GetOr<int32>(name, B_INT32_TYPE, defaultValue);
}


int64
BMessage::GetInt64(const char* name, int64 defaultValue) const
{
	return _GetOr<int64>(name, B_INT64_TYPE, defaultValue);
}


uint32
BMessage::GetUInt32(const char* name, uint32 defaultValue) const
{
	return _GetOr<uint32>(name, B_UINT32_TYPE, defaultValue);
}


const char*
BMessage::GetString(const char* name, const char* defaultValue) const
{
	const char* value;
	// The result is either a pointer into the message or the caller's own default, which may be
	// null and has its own lifetime.
	return FindString(name, &value) == B_OK ? value : defaultValue;
}


// #pragma mark - Replacing


status_t
BMessage::ReplaceBool(const char* name, bool value)
{
	const uint8 stored = value ? 1 : 0;
	return _Replace(name, B_BOOL_TYPE, &stored, sizeof(stored));
}


status_t
BMessage::ReplaceInt32(const char* name, int32 value)
{
	return _Replace(name, B_INT32_TYPE, &value, sizeof(value));
}


status_t
BMessage::ReplaceInt64(const char* name, int64 value)
{
	return _Replace(name, B_INT64_TYPE, &value, sizeof(value));
}


status_t
BMessage::ReplaceUInt32(const char* name, uint32 value)
{
	return _Replace(name, B_UINT32_TYPE, &value, sizeof(value));
}


status_t
BMessage::ReplaceString(const char* name, const char* value)
{
	if (value == nullptr)
		return B_BAD_VALUE;
	return _ReplaceString(name, std::string_view(value));
}


status_t
BMessage::ReplaceString(const char* name, const BString& value)
{
	return _ReplaceString(name, std::string_view(value));
}


// #pragma mark - Inspecting


bool
BMessage::HasField(const char* name) const
{
	return _Find(name) != kNotFound;
}


bool
BMessage::HasField(const char* name, type_code type) const
{
	const uint32 offset = _Find(name);
	// The test for kNotFound must come first, as it keeps _Header from reading far outside the
	// block.
	return offset != kNotFound && (type == B_ANY_TYPE || _Header(offset).type == type);
}


status_t
BMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
	// Either output may be null when the caller does not want it.
	const uint32 offset = _Find(name);
	if (offset == kNotFound)
		return B_NAME_NOT_FOUND;
	const FieldHeader header = _Header(offset);
	if (type != nullptr)
		*type = header.type;
	if (count != nullptr)
		*count = static_cast<int32>(header.count);
	return B_OK;
}


const char*
BMessage::NameAt(int32 index) const
{
	// The walk below has no end test of its own and relies on this check and on a correct
	// fFieldCount.
	if (index < 0 || static_cast<uint32>(index) >= fFieldCount)
		return nullptr;
	uint32 offset = 0;
	for (int32 i = 0; i < index; i++) {
		const FieldHeader header = _Header(offset);
		offset += record_size(header.nameLength, header.dataSize);
	}
	// Points at the name inside the block, so it goes stale when the message changes. After a
	// removal, later fields move down one index.
	return reinterpret_cast<const char*>(fData + offset + kHeaderSize);
}


status_t
BMessage::RemoveName(const char* name)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	const uint32 offset = _Find(name);
	if (offset == kNotFound)
		return B_NAME_NOT_FOUND;
	const FieldHeader header = _Header(offset);
	// A new length of 0 closes the gap by moving the later records down. No memory is allocated or
	// given back.
	_Resize(offset, record_size(header.nameLength, header.dataSize), 0);
	// Must follow each removal, or NameAt would walk past the last record.
	fFieldCount--;
	return B_OK;
}


// A message with code B_QUIT_REQUESTED and the int32 values 7 and 9 under "id" gives the line
// BMessage('_QRQ') and then an indented id (int32): 7 9.
BString
BMessage::ToString() const
{
	BString text;
	text << "BMessage('" << four_cc(what) << "')\n";
	uint32 offset = 0;
	while (offset < fSize) {
		const FieldHeader header = _Header(offset);
		const char* name = reinterpret_cast<const char*>(fData + offset + kHeaderSize);
		text << "  " << name << " (" << type_name(header.type) << "):";
		const std::byte* at = _Values(offset, header);
		for (uint32 i = 0; i < header.count; i++) {
			text << ' ';
			if (is_string_type(header.type)) {
				const uint32 length = load<uint32>(at);
				std::string_view value(reinterpret_cast<const char*>(at + sizeof(uint32)), length);
				if (header.type == B_STRING_TYPE)
					text << '"' << value << '"';
				else
					text << "ref(\"" << value << "\")";
				at += sizeof(uint32) + length + 1;
				continue;
			}
			// Each case moves `at` by the width its Add method stored. A new type needs a case
			// here and in type_name, or its values are left out of the text.
			switch (header.type) {
				case B_BOOL_TYPE:
					text << (load<uint8>(at) != 0 ? "true" : "false");
					at += 1;
					break;
				case B_INT8_TYPE:
					// The cast makes an int8 print as a number instead of a character.
					text << static_cast<int>(load<int8>(at));
					at += 1;
					break;
				case B_INT16_TYPE:
					text << static_cast<int>(load<int16>(at));
					at += 2;
					break;
				case B_INT32_TYPE:
					text << static_cast<int>(load<int32>(at));
					at += 4;
					break;
				case B_UINT32_TYPE:
					text << static_cast<unsigned int>(load<uint32>(at));
					at += 4;
					break;
				case B_INT64_TYPE:
					text << static_cast<long long>(load<int64>(at));
					at += 8;
					break;
				case B_UINT64_TYPE:
					text << static_cast<unsigned long long>(load<uint64>(at));
					at += 8;
					break;
				case B_DOUBLE_TYPE:
					text << load<double>(at);
					at += 8;
					break;
			}
		}
		text << '\n';
		offset += record_size(header.nameLength, header.dataSize);
	}
	return text;
}
