/*
 * Builds the position-bearing message of an input error once, at construction, and turns a byte
 * offset into the line and column such an error needs.
 */
#include "InputError.h"

#include <algorithm>

namespace BPrivate {
namespace Workspace {

namespace {

BString
compose_message(const BString& source, int line, int column, const BString& what)
{
	BString message(source);
	if (!source.IsEmpty())
		message << (line > 0 ? ", " : ": ");
	if (line > 0) {
		message << "line " << line;
		if (column > 0)
			message << ", column " << column;
		message << ": ";
	}
	message << what;
	return message;
}

} // namespace


// The message is composed from the members, not the parameters, because `what` and `source` have
// been moved from by then; this relies on fMessage being declared last.
InputError::InputError(const char* origin, int line, int column, BString what,
	BString source)
	:
	BError(origin),
	fLine(line),
	fColumn(column),
	fWhat(std::move(what)),
	fSource(std::move(source)),
	fMessage(compose_message(fSource, fLine, fColumn, fWhat))
{
}


InputError::InputError(const InputError& other) = default;
InputError::InputError(InputError&& other) noexcept = default;
InputError::~InputError() noexcept = default;
InputError& InputError::operator=(const InputError& other) = default;
InputError& InputError::operator=(InputError&& other) noexcept = default;


const char*
InputError::Message() const
{
	return fMessage.String();
}


TextPosition
text_position(std::string_view text, size_t offset) noexcept
{
	TextPosition position;
	const size_t end = std::min(offset, text.size());
	for (size_t i = 0; i < end; i++) {
		// Unsigned, so that the mask test below sees UTF-8 continuation bytes (10xxxxxx), which
		// add no column.
		const unsigned char byte = static_cast<unsigned char>(text[i]);
		if (byte == '\n') {
			position.line++;
			position.column = 1;
		} else if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
			// The CR of a CR LF belongs to the line end.
		} else if ((byte & 0xC0) != 0x80)
			position.column++;
	}
	return position;
}

} // namespace Workspace
} // namespace BPrivate
