// A small JSON reader (RFC 8259) for the environment files: a whole text into a
// tree of values that keeps the order of object members and where each value
// starts, so that a caller can name the line and column of a value it refuses.
#pragma once

#include "InputError.h"

#include <Support/String.h>

#include <string_view>
#include <utility>
#include <vector>

namespace BPrivate {
namespace Workspace {

struct JsonValue {
	enum class Type { Null, Boolean, Number, String, Array, Object };

	// Defined where JsonValue is complete: a member list of pairs holding the
	// type itself cannot be destroyed or copied inside its own definition, which
	// clang's library checks refuse.
	JsonValue();
	JsonValue(const JsonValue& other);
	JsonValue(JsonValue&& other) noexcept;
	~JsonValue();
	JsonValue& operator=(const JsonValue& other);
	JsonValue& operator=(JsonValue&& other) noexcept;

	Type type = Type::Null;
	// String: the decoded text (UTF-8). Number: as written. Boolean: "true" or
	// "false". Null: empty.
	BString text;
	std::vector<JsonValue> elements;
	// Object members in the order they were written; a repeated name is kept
	// twice, and the last one counts.
	std::vector<std::pair<BString, JsonValue>> members;
	// Where the value starts in the text (text_position gives its line).
	size_t offset = 0;
};


// The value of a whole text: one value with nothing but blanks around it, after
// an optional UTF-8 byte order mark. Throws InputError naming the line and column
// of the first fault, with the source in front of the message.
JsonValue parse_json(std::string_view text, const BString& source);

} // namespace Workspace
} // namespace BPrivate
