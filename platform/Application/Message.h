// A message: a 32-bit code and named, typed fields, each name holding one or more
// values of one type. Used for the observer events of the HTTP session and for
// the messages between the views of the front end.
#pragma once

#include <Storage/StorageDefs.h>
#include <Support/String.h>

#include <cstddef>
#include <string_view>

typedef uint32 type_code;

// Four-character codes, spelled in hex to keep -Wmultichar quiet; the characters
// are in the comments.
enum : type_code {
	B_ANY_TYPE = 0x414E5954, // 'ANYT'
	B_BOOL_TYPE = 0x424F4F4C, // 'BOOL'
	B_INT8_TYPE = 0x42595445, // 'BYTE'
	B_INT16_TYPE = 0x53485254, // 'SHRT'
	B_INT32_TYPE = 0x4C4F4E47, // 'LONG'
	B_INT64_TYPE = 0x4C4C4E47, // 'LLNG'
	B_UINT32_TYPE = 0x554C4E47, // 'ULNG'
	B_UINT64_TYPE = 0x554C4C47, // 'ULLG'
	B_DOUBLE_TYPE = 0x44424C45, // 'DBLE'
	B_STRING_TYPE = 0x43535452, // 'CSTR'
	B_REF_TYPE = 0x52524546, // 'RREF'
};

// Message codes of the platform itself.
enum : uint32 {
	B_QUIT_REQUESTED = 0x5F515251, // '_QRQ'
	B_SAVE_REQUESTED = 0x53415645, // 'SAVE'
	B_REFS_RECEIVED = 0x52524546, // 'RREF'
	B_CANCEL = 0x5F434E43, // '_CNC'
};

class BMessage {
public:
	BMessage() noexcept = default;
	explicit BMessage(uint32 what) noexcept : what(what) {}
	BMessage(const BMessage& other);
	BMessage(BMessage&& other) noexcept;
	BMessage& operator=(const BMessage& other);
	BMessage& operator=(BMessage&& other) noexcept;
	~BMessage();

	uint32 what = 0;

	// Adding appends a value to the name; a name keeps the type of its first
	// value, and a value of another type gives B_BAD_TYPE.
	status_t AddBool(const char* name, bool value);
	status_t AddInt8(const char* name, int8 value);
	status_t AddInt16(const char* name, int16 value);
	status_t AddInt32(const char* name, int32 value);
	status_t AddInt64(const char* name, int64 value);
	status_t AddUInt32(const char* name, uint32 value);
	status_t AddUInt64(const char* name, uint64 value);
	status_t AddDouble(const char* name, double value);
	status_t AddString(const char* name, const char* value);
	status_t AddString(const char* name, const BString& value);
	status_t AddRef(const char* name, const entry_ref* ref);

	// Finding: B_NAME_NOT_FOUND for a missing name, B_BAD_TYPE for another type,
	// B_BAD_INDEX for an index past the values.
	status_t FindBool(const char* name, bool* value) const { return FindBool(name, 0, value); }
	status_t FindBool(const char* name, int32 index, bool* value) const;
	status_t FindInt8(const char* name, int8* value) const;
	status_t FindInt16(const char* name, int16* value) const;
	status_t FindInt32(const char* name, int32* value) const { return FindInt32(name, 0, value); }
	status_t FindInt32(const char* name, int32 index, int32* value) const;
	status_t FindInt64(const char* name, int64* value) const { return FindInt64(name, 0, value); }
	status_t FindInt64(const char* name, int32 index, int64* value) const;
	status_t FindUInt32(const char* name, uint32* value) const;
	status_t FindUInt64(const char* name, uint64* value) const;
	status_t FindDouble(const char* name, double* value) const;
	// The pointer is into the message: it stays valid until the message is
	// changed, moved or destroyed.
	status_t FindString(const char* name, const char** value) const;
	status_t FindString(const char* name, BString* value) const { return FindString(name, 0, value); }
	status_t FindString(const char* name, int32 index, BString* value) const;
	status_t FindRef(const char* name, entry_ref* ref) const;

	// Reading with a default for a missing or mistyped field.
	bool GetBool(const char* name, bool defaultValue) const;
	int16 GetInt16(const char* name, int16 defaultValue) const;
	int32 GetInt32(const char* name, int32 defaultValue) const;
	int64 GetInt64(const char* name, int64 defaultValue) const;
	uint32 GetUInt32(const char* name, uint32 defaultValue) const;
	// As FindString(name, const char**): valid until the message changes.
	const char* GetString(const char* name, const char* defaultValue) const;

	// Replacing the first value of a name; adds the field when it is missing.
	status_t ReplaceBool(const char* name, bool value);
	status_t ReplaceInt32(const char* name, int32 value);
	status_t ReplaceInt64(const char* name, int64 value);
	status_t ReplaceUInt32(const char* name, uint32 value);
	status_t ReplaceString(const char* name, const char* value);
	status_t ReplaceString(const char* name, const BString& value);

	bool HasField(const char* name) const;
	bool HasField(const char* name, type_code type) const;
	bool HasString(const char* name) const { return HasField(name, B_STRING_TYPE); }
	bool HasRef(const char* name) const { return HasField(name, B_REF_TYPE); }
	// B_NAME_NOT_FOUND for a missing name.
	status_t GetInfo(const char* name, type_code* type, int32* count = nullptr) const;
	int32 CountNames() const { return static_cast<int32>(fFieldCount); }
	// The name of field i in the order they were added; null past the end.
	const char* NameAt(int32 index) const;

	status_t RemoveName(const char* name);
	void MakeEmpty() noexcept;
	bool IsEmpty() const { return fFieldCount == 0; }

	// One line per field, for test failure messages.
	BString ToString() const;

private:
	// The fields lie one after another in one block of bytes: a header, the name
	// with its NUL, then the values (fixed-size values back to back; a string as
	// its length, its bytes and a NUL). The block starts inside the message and
	// moves to the heap only when a message outgrows it, so the small messages of
	// the observer protocol are built, moved and read without any allocation.
	struct FieldHeader {
		type_code type;
		uint32 count;
		uint32 nameLength;
		uint32 dataSize;
	};
	static constexpr uint32 kInlineSize = 128;

	uint32 _Find(const char* name, size_t nameLength) const;
	uint32 _Find(const char* name) const;
	FieldHeader _Header(uint32 offset) const;
	void _SetHeader(uint32 offset, const FieldHeader& header);
	std::byte* _Values(uint32 offset, const FieldHeader& header);
	const std::byte* _Values(uint32 offset, const FieldHeader& header) const;
	void _Resize(uint32 offset, uint32 oldSize, uint32 newSize);
	void _Reserve(size_t size);
	status_t _Add(const char* name, type_code type, const void* value, size_t size);
	status_t _AddString(const char* name, type_code type, std::string_view value);
	status_t _Replace(const char* name, type_code type, const void* value, size_t size);
	status_t _ReplaceString(const char* name, std::string_view value);
	status_t _Get(const char* name, type_code type, int32 index, void* value, size_t size) const;
	status_t _GetString(const char* name, type_code type, int32 index, std::string_view* value) const;
	template<typename T>
	T _GetOr(const char* name, type_code type, T defaultValue) const;

	uint32 fSize = 0;
	uint32 fCapacity = kInlineSize;
	uint32 fFieldCount = 0;
	std::byte* fData = fInline;
	alignas(8) std::byte fInline[kInlineSize];
};
