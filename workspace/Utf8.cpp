/*
 * Turns code points into UTF-8 bytes and, the other way, walks a text one sequence at a time to
 * find where it stops being UTF-8.
 */
#include "Utf8.h"

namespace BPrivate {
namespace Workspace {

void
append_utf8(std::string& text, uint32 codePoint)
{
	if (codePoint < 0x80)
		text += static_cast<char>(codePoint);
	else if (codePoint < 0x800) {
		// The lead byte takes the bits above the low six: U+00E9 gives 0xC3 here, then 0xA9.
		text += static_cast<char>(0xC0 | (codePoint >> 6));
		text += static_cast<char>(0x80 | (codePoint & 0x3F));
	} else if (codePoint < 0x10000) {
		text += static_cast<char>(0xE0 | (codePoint >> 12));
		text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
		text += static_cast<char>(0x80 | (codePoint & 0x3F));
	} else if (codePoint < 0x110000) {
		text += static_cast<char>(0xF0 | (codePoint >> 18));
		text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
		text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
		text += static_cast<char>(0x80 | (codePoint & 0x3F));
	}
}


size_t
first_non_text_byte(std::string_view text) noexcept
{
	for (size_t i = 0; i < text.size();) {
		const unsigned char lead = static_cast<unsigned char>(text[i]);
		if (lead == 0)
			return i;
		if (lead < 0x80) {
			i++;
			continue;
		}
		size_t length;
		// These bounds apply to the second byte alone; some lead bytes narrow them below, while
		// later bytes take the full 0x80 to 0xBF.
		unsigned char low = 0x80;
		unsigned char high = 0xBF;
		// 0xC0 and 0xC1 could only spell values below 0x80, so they fall through to the rejection.
		if (lead >= 0xC2 && lead <= 0xDF)
			length = 2;
		else if (lead >= 0xE0 && lead <= 0xEF) {
			length = 3;
			if (lead == 0xE0)
				low = 0xA0;		// no overlong form
			else if (lead == 0xED)
				high = 0x9F;	// no UTF-16 surrogate
		} else if (lead >= 0xF0 && lead <= 0xF4) {
			length = 4;
			if (lead == 0xF0)
				low = 0x90;
			else if (lead == 0xF4)
				high = 0x8F;	// nothing above U+10FFFF
		} else
			return i;
		// Checked before the loop reads ahead. The result is the index of the lead byte, so "a"
		// followed by a lone 0xC3 gives 1.
		if (i + length > text.size())
			return i;
		for (size_t k = 1; k < length; k++) {
			const unsigned char byte = static_cast<unsigned char>(text[i + k]);
			const unsigned char min = k == 1 ? low : 0x80;
			const unsigned char max = k == 1 ? high : 0xBF;
			if (byte < min || byte > max)
				return i;
		}
		i += length;
	}
	return std::string_view::npos;
}

} // namespace Workspace
} // namespace BPrivate
