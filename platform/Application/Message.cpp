#include "Message.h"

// Fields are kept in a vector in the order they were added: messages carry a
// handful of fields, so a linear search beats a map and keeps NameAt() stable.

#include <type_traits>


namespace {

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

} // namespace


BMessage::Field*
BMessage::_Find(const char* name)
{
	if (name == nullptr)
		return nullptr;
	for (Field& field : fFields) {
		if (field.name == name)
			return &field;
	}
	return nullptr;
}


const BMessage::Field*
BMessage::_Find(const char* name) const
{
	return const_cast<BMessage*>(this)->_Find(name);
}


status_t
BMessage::_Add(const char* name, type_code type, Value value)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	Field* field = _Find(name);
	if (field == nullptr) {
		// Most messages carry a few fields; growing one by one would reallocate
		// for each of them.
		if (fFields.empty())
			fFields.reserve(4);
		fFields.push_back(Field{name, type, {}});
		field = &fFields.back();
	} else if (field->type != type)
		return B_BAD_TYPE;
	field->values.push_back(std::move(value));
	return B_OK;
}


status_t
BMessage::_Replace(const char* name, type_code type, Value value)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	Field* field = _Find(name);
	if (field == nullptr)
		return _Add(name, type, std::move(value));
	if (field->type != type)
		return B_BAD_TYPE;
	field->values.front() = std::move(value);
	return B_OK;
}


template<typename T>
status_t
BMessage::_Get(const char* name, type_code type, int32 index, T* value) const
{
	if (name == nullptr || value == nullptr)
		return B_BAD_VALUE;
	const Field* field = _Find(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (field->type != type)
		return B_BAD_TYPE;
	if (index < 0 || static_cast<size_t>(index) >= field->values.size())
		return B_BAD_INDEX;
	*value = std::get<T>(field->values[static_cast<size_t>(index)]);
	return B_OK;
}


// #pragma mark - Adding


status_t
BMessage::AddBool(const char* name, bool value)
{
	return _Add(name, B_BOOL_TYPE, value);
}


status_t
BMessage::AddInt8(const char* name, int8 value)
{
	return _Add(name, B_INT8_TYPE, value);
}


status_t
BMessage::AddInt16(const char* name, int16 value)
{
	return _Add(name, B_INT16_TYPE, value);
}


status_t
BMessage::AddInt32(const char* name, int32 value)
{
	return _Add(name, B_INT32_TYPE, value);
}


status_t
BMessage::AddInt64(const char* name, int64 value)
{
	return _Add(name, B_INT64_TYPE, value);
}


status_t
BMessage::AddUInt32(const char* name, uint32 value)
{
	return _Add(name, B_UINT32_TYPE, value);
}


status_t
BMessage::AddUInt64(const char* name, uint64 value)
{
	return _Add(name, B_UINT64_TYPE, value);
}


status_t
BMessage::AddDouble(const char* name, double value)
{
	return _Add(name, B_DOUBLE_TYPE, value);
}


status_t
BMessage::AddString(const char* name, const char* value)
{
	if (value == nullptr)
		return B_BAD_VALUE;
	return _Add(name, B_STRING_TYPE, BString(value));
}


status_t
BMessage::AddString(const char* name, const BString& value)
{
	return _Add(name, B_STRING_TYPE, value);
}


status_t
BMessage::AddRef(const char* name, const entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	return _Add(name, B_REF_TYPE, *ref);
}


// #pragma mark - Finding


status_t
BMessage::FindBool(const char* name, int32 index, bool* value) const
{
	return _Get(name, B_BOOL_TYPE, index, value);
}


status_t
BMessage::FindInt8(const char* name, int8* value) const
{
	return _Get(name, B_INT8_TYPE, 0, value);
}


status_t
BMessage::FindInt16(const char* name, int16* value) const
{
	return _Get(name, B_INT16_TYPE, 0, value);
}


status_t
BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	return _Get(name, B_INT32_TYPE, index, value);
}


status_t
BMessage::FindInt64(const char* name, int32 index, int64* value) const
{
	return _Get(name, B_INT64_TYPE, index, value);
}


status_t
BMessage::FindUInt32(const char* name, uint32* value) const
{
	return _Get(name, B_UINT32_TYPE, 0, value);
}


status_t
BMessage::FindUInt64(const char* name, uint64* value) const
{
	return _Get(name, B_UINT64_TYPE, 0, value);
}


status_t
BMessage::FindDouble(const char* name, double* value) const
{
	return _Get(name, B_DOUBLE_TYPE, 0, value);
}


status_t
BMessage::FindString(const char* name, const char** value) const
{
	// The pointer refers to the stored string, so it stays valid as long as the
	// field is neither replaced nor removed.
	if (name == nullptr || value == nullptr)
		return B_BAD_VALUE;
	const Field* field = _Find(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (field->type != B_STRING_TYPE)
		return B_BAD_TYPE;
	*value = std::get<BString>(field->values.front()).String();
	return B_OK;
}


status_t
BMessage::FindString(const char* name, int32 index, BString* value) const
{
	return _Get(name, B_STRING_TYPE, index, value);
}


status_t
BMessage::FindRef(const char* name, entry_ref* ref) const
{
	return _Get(name, B_REF_TYPE, 0, ref);
}


// #pragma mark - Reading with defaults


bool
BMessage::GetBool(const char* name, bool defaultValue) const
{
	bool value;
	return _Get(name, B_BOOL_TYPE, 0, &value) == B_OK ? value : defaultValue;
}


int16
BMessage::GetInt16(const char* name, int16 defaultValue) const
{
	int16 value;
	return _Get(name, B_INT16_TYPE, 0, &value) == B_OK ? value : defaultValue;
}


int32
BMessage::GetInt32(const char* name, int32 defaultValue) const
{
	int32 value;
	return _Get(name, B_INT32_TYPE, 0, &value) == B_OK ? value : defaultValue;
}


int64
BMessage::GetInt64(const char* name, int64 defaultValue) const
{
	int64 value;
	return _Get(name, B_INT64_TYPE, 0, &value) == B_OK ? value : defaultValue;
}


uint32
BMessage::GetUInt32(const char* name, uint32 defaultValue) const
{
	uint32 value;
	return _Get(name, B_UINT32_TYPE, 0, &value) == B_OK ? value : defaultValue;
}


const char*
BMessage::GetString(const char* name, const char* defaultValue) const
{
	const char* value;
	return FindString(name, &value) == B_OK ? value : defaultValue;
}


// #pragma mark - Replacing


status_t
BMessage::ReplaceBool(const char* name, bool value)
{
	return _Replace(name, B_BOOL_TYPE, value);
}


status_t
BMessage::ReplaceInt32(const char* name, int32 value)
{
	return _Replace(name, B_INT32_TYPE, value);
}


status_t
BMessage::ReplaceInt64(const char* name, int64 value)
{
	return _Replace(name, B_INT64_TYPE, value);
}


status_t
BMessage::ReplaceUInt32(const char* name, uint32 value)
{
	return _Replace(name, B_UINT32_TYPE, value);
}


status_t
BMessage::ReplaceString(const char* name, const char* value)
{
	if (value == nullptr)
		return B_BAD_VALUE;
	return _Replace(name, B_STRING_TYPE, BString(value));
}


status_t
BMessage::ReplaceString(const char* name, const BString& value)
{
	return _Replace(name, B_STRING_TYPE, value);
}


// #pragma mark - Inspecting


bool
BMessage::HasField(const char* name) const
{
	return _Find(name) != nullptr;
}


bool
BMessage::HasField(const char* name, type_code type) const
{
	const Field* field = _Find(name);
	return field != nullptr && (type == B_ANY_TYPE || field->type == type);
}


status_t
BMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
	const Field* field = _Find(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (type != nullptr)
		*type = field->type;
	if (count != nullptr)
		*count = static_cast<int32>(field->values.size());
	return B_OK;
}


const char*
BMessage::NameAt(int32 index) const
{
	if (index < 0 || static_cast<size_t>(index) >= fFields.size())
		return nullptr;
	return fFields[static_cast<size_t>(index)].name.c_str();
}


status_t
BMessage::RemoveName(const char* name)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	for (auto it = fFields.begin(); it != fFields.end(); ++it) {
		if (it->name == name) {
			fFields.erase(it);
			return B_OK;
		}
	}
	return B_NAME_NOT_FOUND;
}


BString
BMessage::ToString() const
{
	BString text;
	text << "BMessage('" << four_cc(what) << "')\n";
	for (const Field& field : fFields) {
		text << "  " << field.name.c_str() << " (" << type_name(field.type) << "):";
		for (const Value& value : field.values) {
			text << ' ';
			std::visit([&text](const auto& v) {
				using T = std::decay_t<decltype(v)>;
				if constexpr (std::is_same_v<T, bool>)
					text << (v ? "true" : "false");
				else if constexpr (std::is_same_v<T, BString>)
					text << '"' << v << '"';
				else if constexpr (std::is_same_v<T, entry_ref>)
					text << "ref(\"" << v.path << "\")";
				else if constexpr (std::is_same_v<T, int8>)
					text << static_cast<int>(v);
				else if constexpr (std::is_same_v<T, int64>)
					text << static_cast<long long>(v);
				else if constexpr (std::is_same_v<T, uint64>)
					text << static_cast<unsigned long long>(v);
				else
					text << v;
			}, value);
		}
		text << '\n';
	}
	return text;
}
