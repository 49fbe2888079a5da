// UTF-8 as the text a user brings is held: a code point written out in it, and
// the test that a text is UTF-8 text at all (request files must be).
#pragma once

#include <Support/SupportDefs.h>

#include <string>
#include <string_view>

namespace BPrivate {
namespace Workspace {

// Appends the code point's UTF-8 sequence; one above U+10FFFF appends nothing.
void append_utf8(std::string& text, uint32 codePoint);

// Where the first byte lies that keeps the text from being UTF-8 text (a zero
// byte, or a sequence that is not UTF-8: overlong, a UTF-16 surrogate, above
// U+10FFFF, cut short), or npos.
size_t first_non_text_byte(std::string_view text) noexcept;

} // namespace Workspace
} // namespace BPrivate
