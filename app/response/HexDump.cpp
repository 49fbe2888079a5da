// The hex view of a body.
#include "HexDump.h"

#include <algorithm>

// Writes the bytes as rows of sixteen, each with offset, hex cells and characters, into one string
// reserved up front. Line breaks go before every row but the first, so empty input gives an empty
// string.
QString
hex_dump(std::string_view bytes, size_t maxBytes)
{
	static const char kDigits[] = "0123456789abcdef";
	const size_t size = std::min(bytes.size(), maxBytes);
	// "00000000  " + 16 * "xx " + one gap + " |" + 16 + "|\n"
	constexpr size_t kLineLength = 10 + 16 * 3 + 1 + 2 + 16 + 2;
	QString text;
	text.reserve(static_cast<qsizetype>((size / 16 + 1) * kLineLength));
	for (size_t line = 0; line < size; line += 16) {
		if (line > 0)
			text += u'\n';
		// Eight hex digits, highest first: the third row, at offset 32, starts with 00000020.
		for (int shift = 28; shift >= 0; shift -= 4)
			text += QLatin1Char(kDigits[(line >> shift) & 0xF]);
		text += QLatin1String("  ");
		const size_t count = std::min<size_t>(16, size - line);
		for (size_t i = 0; i < 16; i++) {
			if (i == 8)
				text += u' ';
			// Missing cells of a short last row become blanks, which keeps the character column
			// aligned: 20 bytes leave 12 blank cells in row two.
			if (i < count) {
				const unsigned char byte = static_cast<unsigned char>(bytes[line + i]);
				text += QLatin1Char(kDigits[byte >> 4]);
				text += QLatin1Char(kDigits[byte & 0xF]);
				text += u' ';
			} else
				text += QLatin1String("   ");
		}
		text += QLatin1String(" |");
		for (size_t i = 0; i < count; i++) {
			const unsigned char byte = static_cast<unsigned char>(bytes[line + i]);
			text += QLatin1Char(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
		}
		text += u'|';
	}
	return text;
}
