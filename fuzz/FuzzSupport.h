// What the text fuzzers share: a property check that says which property broke,
// the reading of a structured input, and the test that a line and column
// reported for a text lie inside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Stops the run with the property that broke; libFuzzer keeps the input.
#define FUZZ_CHECK(condition, what) \
	do { \
		if (!(condition)) { \
			std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, \
				std::string(what).c_str()); \
			std::abort(); \
		} \
	} while (false)

namespace FuzzSupport {

// The first byte of an input picks what it exercises, the rest is the text.
struct Selector {
	unsigned mode;
	std::string_view text;
};

inline Selector
select(const uint8_t* data, size_t size, unsigned modes)
{
	return {static_cast<unsigned>(data[0]) % modes,
		std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}


// Pieces of an input separated by the unit separator (0x1F), then the bytes of
// the last one; a missing piece is empty.
class Pieces {
public:
	explicit Pieces(std::string_view text) : fText(text) {}

	std::string_view Next()
	{
		const size_t end = fText.find('\x1F');
		const std::string_view piece = fText.substr(0, end);
		fText = end == std::string_view::npos ? std::string_view() : fText.substr(end + 1);
		return piece;
	}

	// The first byte of the next piece, 0 when there is none.
	uint8_t Byte()
	{
		const std::string_view piece = Next();
		return piece.empty() ? 0 : static_cast<uint8_t>(piece[0]);
	}

	bool AtEnd() const { return fText.empty(); }

private:
	std::string_view fText;
};


// Whether line and column (from 1; a column counts UTF-8 sequences, CR LF and
// LF end a line) name a place in the text, the end of a line or of the text
// included. Written apart from the code under test, so that both must agree.
inline bool
position_inside(std::string_view text, int line, int column)
{
	if (line < 1 || column < 1)
		return false;
	int currentLine = 1;
	size_t start = 0;
	while (currentLine < line) {
		const size_t end = text.find('\n', start);
		if (end == std::string_view::npos)
			return false;
		start = end + 1;
		currentLine++;
	}
	std::string_view content = text.substr(start, text.find('\n', start) - start);
	if (content.ends_with('\r') && start + content.size() < text.size())
		content.remove_suffix(1);
	int characters = 0;
	for (char c : content)
		characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
	return column <= characters + 1;
}

} // namespace FuzzSupport
