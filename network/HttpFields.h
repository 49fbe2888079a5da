// HTTP header fields: an ordered list of validated "name: value" lines, with names
// compared without regard to ASCII letter case. The same type carries a request's
// extra fields and a response's parsed fields.
#pragma once

#include "ErrorsExt.h"

#include <Support/String.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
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

	// One header field. Its name and value are views into its whole line. A field
	// on its own owns that line; a field in a list may keep it in the list's
	// storage instead, which the caller never sees.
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
		std::string_view RawField() const noexcept { return fRawField; }
		bool IsEmpty() const noexcept { return fRawField.data() == nullptr; }

	private:
		friend class BHttpFields;

		// Where name and value lie in a field line.
		struct Layout {
			size_t nameLength;
			size_t valueOffset;
			size_t valueLength;
		};

		static Layout _CheckParts(std::string_view name, std::string_view value);
		static Layout _ParseLine(std::string_view line);
		Layout _Layout() const noexcept;
		void _TakeOver(Field& other) noexcept;
		void _SetViews(std::string_view line, const Layout& layout) noexcept;

		// The line when the field owns it; empty when the line lies elsewhere.
		BString fOwnedLine;
		std::string_view fRawField;
		FieldName fName;
		std::string_view fValue;
	};

private:
	struct Links {
		Links* previous = nullptr;
		Links* next = nullptr;
	};
	struct Block;
	struct Node;

public:
	// Walks the list in order; stays valid while other fields are added or removed.
	class ConstIterator {
	public:
		using iterator_category = std::bidirectional_iterator_tag;
		using value_type = Field;
		using difference_type = std::ptrdiff_t;
		using pointer = const Field*;
		using reference = const Field&;

		ConstIterator() noexcept = default;

		reference operator*() const noexcept;
		pointer operator->() const noexcept { return &**this; }
		ConstIterator& operator++() noexcept
		{
			fLinks = fLinks->next;
			return *this;
		}
		ConstIterator operator++(int) noexcept
		{
			ConstIterator before = *this;
			++*this;
			return before;
		}
		ConstIterator& operator--() noexcept
		{
			fLinks = fLinks->previous;
			return *this;
		}
		ConstIterator operator--(int) noexcept
		{
			ConstIterator before = *this;
			--*this;
			return before;
		}
		bool operator==(const ConstIterator& other) const noexcept = default;

	private:
		friend class BHttpFields;
		explicit ConstIterator(const Links* links) noexcept : fLinks(links) {}

		const Links* fLinks = nullptr;
	};

	BHttpFields() noexcept;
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
	size_t CountFields() const noexcept { return fCount; }
	size_t CountFields(const std::string_view& name) const noexcept;

	ConstIterator begin() const noexcept { return ConstIterator(fHead.next); }
	ConstIterator end() const noexcept { return ConstIterator(&fHead); }

private:
	// The response parser adds each received line straight from its transfer
	// buffer: the line is copied once, into the list's storage.
	friend class HttpParser;
	const Field& _AddFieldLine(std::string_view line);

	// A node and its line are carved out of a block; a block is freed when its
	// last field goes.
	Node* _NewNode(size_t lineSize);
	Block* _NewBlock(size_t size);
	const Field& _AppendCopy(std::string_view line, const Field::Layout& layout);
	void _Append(Node* node) noexcept;
	void _Remove(Node* node) noexcept;
	void _TakeOver(BHttpFields& other) noexcept;
	void _FreeAll() noexcept;

	Links fHead;
	size_t fCount = 0;
	Block* fBlocks = nullptr;
	size_t fNextBlockSize = 0;
};


struct BHttpFields::Node : Links {
	Block* block = nullptr;
	Field field;

	// The line's bytes follow the node.
	char* Line() noexcept { return reinterpret_cast<char*>(this + 1); }
};


inline BHttpFields::ConstIterator::reference
BHttpFields::ConstIterator::operator*() const noexcept
{
	return static_cast<const Node*>(fLinks)->field;
}

} // namespace Network
} // namespace BPrivate
