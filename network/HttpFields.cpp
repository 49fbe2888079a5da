#include "HttpFields.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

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
	const Layout layout = _CheckParts(name, value);
	fOwnedLine.StdString().reserve(name.size() + 2 + value.size());
	fOwnedLine << name << ": " << value;
	_SetViews(fOwnedLine, layout);
}


BHttpFields::Field::Field(BString& field)
{
	const Layout layout = _ParseLine(field);
	fOwnedLine = std::move(field);
	field.MakeEmpty();
	_SetViews(fOwnedLine, layout);
}


BHttpFields::Field::Field(const Field& other)
{
	if (other.IsEmpty())
		return;
	fOwnedLine.SetTo(other.fRawField);
	_SetViews(fOwnedLine, other._Layout());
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


BHttpFields::Field::Layout
BHttpFields::Field::_CheckParts(std::string_view name, std::string_view value)
{
	if (name.empty() || !validate_http_token_string(name))
		throw InvalidInput(kFieldFromPartsOrigin, BString(name));
	if (value.empty() || !validate_value_string(value))
		throw InvalidInput(kFieldFromPartsOrigin, BString(value));
	return {name.size(), name.size() + 2, value.size()};
}


// field-line = field-name ":" OWS field-value OWS
// The name is taken as it stands: a blank before the colon is part of it, and so
// makes it invalid. Nothing is taken from the line here; it is only checked.
BHttpFields::Field::Layout
BHttpFields::Field::_ParseLine(std::string_view line)
{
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

	size_t valueStart = colon + 1;
	size_t valueEnd = line.size();
	while (valueStart < valueEnd && is_space(static_cast<unsigned char>(line[valueStart])))
		valueStart++;
	while (valueEnd > valueStart && is_space(static_cast<unsigned char>(line[valueEnd - 1])))
		valueEnd--;
	const std::string_view value = line.substr(valueStart, valueEnd - valueStart);

	if (!nameValid)
		throw InvalidInput(kFieldFromLineOrigin, BString(line.substr(0, colon)));
	if (value.empty())
		throw InvalidInput(kFieldFromLineOrigin, BString());
	if (!validate_value_string(value))
		throw InvalidInput(kFieldFromLineOrigin, BString(value));
	return {colon, valueStart, value.size()};
}


BHttpFields::Field::Layout
BHttpFields::Field::_Layout() const noexcept
{
	return {std::string_view(fName).size(),
		static_cast<size_t>(fValue.data() - fRawField.data()), fValue.size()};
}


// The views are rebuilt from offsets: a short line lives inside the string
// object itself, so moving the string moves its bytes to a new address. A line
// kept elsewhere stays where it is, and the views are simply handed on.
void
BHttpFields::Field::_TakeOver(Field& other) noexcept
{
	if (other.IsEmpty()) {
		fOwnedLine.MakeEmpty();
		fRawField = std::string_view();
		fName = FieldName();
		fValue = std::string_view();
		return;
	}

	const Layout layout = other._Layout();
	if (other.fOwnedLine.IsEmpty()) {
		fOwnedLine.MakeEmpty();
		_SetViews(other.fRawField, layout);
	} else {
		fOwnedLine = std::move(other.fOwnedLine);
		_SetViews(fOwnedLine, layout);
	}
	other.fOwnedLine.MakeEmpty();
	other.fRawField = std::string_view();
	other.fName = FieldName();
	other.fValue = std::string_view();
}


void
BHttpFields::Field::_SetViews(std::string_view line, const Layout& layout) noexcept
{
	fRawField = line;
	fName = FieldName(line.substr(0, layout.nameLength));
	fValue = line.substr(layout.valueOffset, layout.valueLength);
}


// --- BHttpFields ----------------------------------------------------------------

// The list's storage: blocks from which the nodes and their lines are carved in
// order. One block holds a typical header section, so a response's fields cost
// one allocation in all rather than two each. Space of a removed field is
// reused only once its block is empty; a block that empties is freed, unless it
// is the one being filled, which starts over.
struct BHttpFields::Block {
	Block* next;
	size_t size;	// bytes of storage after the header
	size_t used;
	size_t live;	// nodes in this block not yet removed

	std::byte* Storage() noexcept { return reinterpret_cast<std::byte*>(this + 1); }
};


namespace {

// The first block takes a dozen typical fields; later ones grow up to a limit,
// so that a huge header section costs few allocations and a field that outlives
// its neighbours keeps little memory alive.
constexpr size_t kFirstBlockSize = 2048;
constexpr size_t kLargestBlockSize = 16384;

constexpr size_t
round_to_node(size_t size) noexcept
{
	constexpr size_t kAlign = alignof(void*);
	return (size + kAlign - 1) & ~(kAlign - 1);
}

} // namespace


BHttpFields::BHttpFields() noexcept
{
	fHead.previous = fHead.next = &fHead;
}


BHttpFields::BHttpFields(std::initializer_list<Field> fields)
	: BHttpFields()
{
	AddFields(fields);
}


BHttpFields::BHttpFields(const BHttpFields& other)
	: BHttpFields()
{
	// All lines in one block of the size they need.
	size_t size = 0;
	for (const Field& field : other)
		size += round_to_node(sizeof(Node) + field.RawField().size());
	if (size > 0)
		_NewBlock(size);
	for (const Field& field : other)
		_AppendCopy(field.RawField(), field._Layout());
}


BHttpFields::BHttpFields(BHttpFields&& other) noexcept
	: BHttpFields()
{
	_TakeOver(other);
}


BHttpFields::~BHttpFields() noexcept
{
	_FreeAll();
}


BHttpFields&
BHttpFields::operator=(const BHttpFields& other)
{
	if (this != &other) {
		BHttpFields copy(other);
		_FreeAll();
		_TakeOver(copy);
	}
	return *this;
}


BHttpFields&
BHttpFields::operator=(BHttpFields&& other) noexcept
{
	if (this != &other) {
		_FreeAll();
		_TakeOver(other);
	}
	return *this;
}


const BHttpFields::Field&
BHttpFields::operator[](size_t index) const
{
	if (index >= fCount)
		throw BRuntimeError(kIndexOrigin, "Index out of bounds");
	return *std::next(begin(), static_cast<std::ptrdiff_t>(index));
}


void
BHttpFields::AddField(const std::string_view& name, const std::string_view& value)
{
	// Checked before anything is allocated: a refused field leaves no trace.
	const Field::Layout layout = Field::_CheckParts(name, value);
	const size_t size = name.size() + 2 + value.size();
	Node* node = _NewNode(size);
	char* line = node->Line();
	std::memcpy(line, name.data(), name.size());
	line[name.size()] = ':';
	line[name.size() + 1] = ' ';
	std::memcpy(line + name.size() + 2, value.data(), value.size());
	node->field._SetViews(std::string_view(line, size), layout);
	_Append(node);
}


void
BHttpFields::AddField(BString& field)
{
	// The line is checked and the node made before the string is taken over, so
	// neither a refusal nor a failed allocation can lose the caller's line.
	const Field::Layout layout = Field::_ParseLine(field);
	Node* node = _NewNode(0);
	Field& added = node->field;
	added.fOwnedLine = std::move(field);
	field.MakeEmpty();
	added._SetViews(added.fOwnedLine, layout);
	_Append(node);
}


void
BHttpFields::AddFields(std::initializer_list<Field> fields)
{
	// All or nothing: should an allocation fail, the fields added so far go again.
	Links* const last = fHead.previous;
	try {
		for (const Field& field : fields) {
			if (!field.IsEmpty())
				_AppendCopy(field.RawField(), field._Layout());
		}
	} catch (...) {
		while (fHead.previous != last)
			_Remove(static_cast<Node*>(fHead.previous));
		throw;
	}
}


const BHttpFields::Field&
BHttpFields::_AddFieldLine(std::string_view line)
{
	return _AppendCopy(line, Field::_ParseLine(line));
}


const BHttpFields::Field&
BHttpFields::_AppendCopy(std::string_view line, const Field::Layout& layout)
{
	Node* node = _NewNode(line.size());
	char* bytes = node->Line();
	std::memcpy(bytes, line.data(), line.size());
	node->field._SetViews(std::string_view(bytes, line.size()), layout);
	_Append(node);
	return node->field;
}


void
BHttpFields::RemoveField(const std::string_view& name) noexcept
{
	for (Links* links = fHead.next; links != &fHead;) {
		Node* node = static_cast<Node*>(links);
		links = links->next;
		if (node->field.Name() == name)
			_Remove(node);
	}
}


void
BHttpFields::RemoveField(ConstIterator it) noexcept
{
	_Remove(static_cast<Node*>(const_cast<Links*>(it.fLinks)));
}


void
BHttpFields::MakeEmpty() noexcept
{
	_FreeAll();
}


BHttpFields::ConstIterator
BHttpFields::FindField(const std::string_view& name) const noexcept
{
	for (ConstIterator it = begin(); it != end(); ++it) {
		if (it->Name() == name)
			return it;
	}
	return end();
}


size_t
BHttpFields::CountFields(const std::string_view& name) const noexcept
{
	size_t count = 0;
	for (const Field& field : *this) {
		if (field.Name() == name)
			count++;
	}
	return count;
}


// A node with an empty field and room for `lineSize` bytes of line right behind
// it, not yet in the list.
BHttpFields::Node*
BHttpFields::_NewNode(size_t lineSize)
{
	static_assert(alignof(Node) <= alignof(void*));
	const size_t size = round_to_node(sizeof(Node) + lineSize);
	Block* block = fBlocks;
	if (block == nullptr || block->size - block->used < size) {
		size_t blockSize = std::max(fNextBlockSize, kFirstBlockSize);
		fNextBlockSize = std::min(blockSize * 2, kLargestBlockSize);
		block = _NewBlock(std::max(blockSize, size));
	}
	Node* node = new (block->Storage() + block->used) Node;
	block->used += size;
	block->live++;
	node->block = block;
	return node;
}


// Makes a block the one being filled. The one filled so far is kept while it
// holds fields; an empty one (it was too small for a node) goes.
BHttpFields::Block*
BHttpFields::_NewBlock(size_t size)
{
	Block* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
	block->size = size;
	block->used = 0;
	block->live = 0;
	if (fBlocks != nullptr && fBlocks->live == 0) {
		block->next = fBlocks->next;
		::operator delete(fBlocks);
	} else
		block->next = fBlocks;
	fBlocks = block;
	return block;
}


void
BHttpFields::_Append(Node* node) noexcept
{
	node->previous = fHead.previous;
	node->next = &fHead;
	fHead.previous->next = node;
	fHead.previous = node;
	fCount++;
}


void
BHttpFields::_Remove(Node* node) noexcept
{
	node->previous->next = node->next;
	node->next->previous = node->previous;
	fCount--;
	Block* block = node->block;
	node->~Node();
	if (--block->live > 0)
		return;
	if (block == fBlocks) {
		block->used = 0;
		return;
	}
	for (Block** link = &fBlocks; *link != nullptr; link = &(*link)->next) {
		if (*link == block) {
			*link = block->next;
			break;
		}
	}
	::operator delete(block);
}


void
BHttpFields::_TakeOver(BHttpFields& other) noexcept
{
	if (other.fCount > 0) {
		fHead = other.fHead;
		fHead.next->previous = &fHead;
		fHead.previous->next = &fHead;
	} else
		fHead.previous = fHead.next = &fHead;
	fCount = other.fCount;
	fBlocks = other.fBlocks;
	fNextBlockSize = other.fNextBlockSize;

	other.fHead.previous = other.fHead.next = &other.fHead;
	other.fCount = 0;
	other.fBlocks = nullptr;
	other.fNextBlockSize = 0;
}


void
BHttpFields::_FreeAll() noexcept
{
	for (Links* links = fHead.next; links != &fHead;) {
		Node* node = static_cast<Node*>(links);
		links = links->next;
		node->~Node();
	}
	fHead.previous = fHead.next = &fHead;
	fCount = 0;
	while (fBlocks != nullptr) {
		Block* block = fBlocks;
		fBlocks = block->next;
		::operator delete(block);
	}
	fNextBlockSize = 0;
}

} // namespace Network
} // namespace BPrivate
