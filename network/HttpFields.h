// HTTP header fields: an ordered list of validated "name: value" lines, with names
// compared without regard to ASCII letter case. The same type carries a request's
// extra fields and a response's parsed fields.
#pragma once

#include "ErrorsExt.h"

#include <Support/String.h>

#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>

namespace BPrivate {
namespace Network {

// The two character rules of header fields. Each answers whether every byte of
// the text passes; an empty text passes both (callers that refuse an empty name
// or value check that themselves).
//   token: the tchar set of RFC 7230: digits, ASCII letters and !#$%&'*+-.^_`|~
//   value: any byte but the controls 0x00-0x1F (tab included) and 0x7F
bool validate_http_token_string(const std::string_view& string) noexcept;
bool validate_value_string(const std::string_view& string) noexcept;


class BHttpFields {
public:
	class Field;

	// Thrown when a name or a value breaks its rule, or a field line cannot be
	// parsed; `input` holds the offending text.
	class InvalidInput : public BError {
	public:
		InvalidInput(const char* origin, BString input);
		InvalidInput(const InvalidInput& other);
		InvalidInput(InvalidInput&& other) noexcept;
		~InvalidInput() noexcept override;

		InvalidInput& operator=(const InvalidInput& other);
		InvalidInput& operator=(InvalidInput&& other) noexcept;

		const char* Message() const override;
		BString DebugMessage() const override;

		BString input;
	};

	// A non-owning view of a field name that compares without regard to ASCII
	// letter case.
	class FieldName {
	public:
		FieldName() noexcept = default;
		FieldName(const FieldName& other) noexcept = default;
		FieldName(FieldName&& other) noexcept;
		~FieldName() noexcept = default;

		FieldName& operator=(const FieldName& other) noexcept = default;
		FieldName& operator=(FieldName&& other) noexcept;

		bool operator==(const BString& other) const noexcept;
		bool operator==(const std::string_view& other) const noexcept;
		bool operator==(const FieldName& other) const noexcept;
		// A string literal and a std::string convert to both of the above; these
		// settle it.
		bool operator==(const char* other) const noexcept;
		bool operator==(const std::string& other) const noexcept;

		operator std::string_view() const noexcept { return fName; }

	private:
		friend class Field;
		explicit FieldName(std::string_view name) noexcept : fName(name) {}

		std::string_view fName;
	};

	// One header field. It owns its whole line; name and value are views into it.
	class Field {
	public:
		Field() noexcept = default;
		Field(const std::string_view& name, const std::string_view& value);
		// Parses a line as the response parser hands it over (no line end). On
		// success the field takes over the string, which is left empty; on failure
		// the string is unchanged.
		Field(BString& field);
		Field(const Field& other);
		Field(Field&& other) noexcept;
		~Field() noexcept = default;

		Field& operator=(const Field& other);
		Field& operator=(Field&& other) noexcept;

		const FieldName& Name() const noexcept { return fName; }
		std::string_view Value() const noexcept { return fValue; }
		std::string_view RawField() const noexcept;
		bool IsEmpty() const noexcept { return !fRawField.has_value(); }

	private:
		void _TakeOver(Field& other) noexcept;
		void _SetViews(size_t nameLength, size_t valueOffset, size_t valueLength) noexcept;

		std::optional<BString> fRawField;
		FieldName fName;
		std::string_view fValue;
	};

	using ConstIterator = std::list<Field>::const_iterator;

	BHttpFields();
	BHttpFields(std::initializer_list<Field> fields);
	BHttpFields(const BHttpFields& other);
	BHttpFields(BHttpFields&& other) noexcept;
	~BHttpFields() noexcept;

	BHttpFields& operator=(const BHttpFields& other);
	BHttpFields& operator=(BHttpFields&& other) noexcept;

	const Field& operator[](size_t index) const;

	void AddField(const std::string_view& name, const std::string_view& value);
	void AddField(BString& field);
	void AddFields(std::initializer_list<Field> fields);
	void RemoveField(const std::string_view& name) noexcept;
	void RemoveField(ConstIterator it) noexcept;
	void MakeEmpty() noexcept;

	ConstIterator FindField(const std::string_view& name) const noexcept;
	size_t CountFields() const noexcept;
	size_t CountFields(const std::string_view& name) const noexcept;

	ConstIterator begin() const noexcept;
	ConstIterator end() const noexcept;

private:
	std::list<Field> fFields;
};

} // namespace Network
} // namespace BPrivate
