// Formatting sizes in bytes.
#include "ByteSize.h"

#include <cstdio>
#include <iterator>


BString
format_byte_count(uint64_t bytes)
{
	char digits[32];
	const int length = std::snprintf(digits, sizeof(digits), "%llu",
		static_cast<unsigned long long>(bytes));
	// Groups of three digits from the right, separated by commas.
	BString text;
	for (int i = 0; i < length; i++) {
		if (i > 0 && (length - i) % 3 == 0)
			text << ",";
		text << digits[i];
	}
	text << (bytes == 1 ? " byte" : " bytes");
	return text;
}


BString
format_byte_size(uint64_t bytes)
{
	static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
	BString text;
	if (bytes < 1024) {
		text << static_cast<unsigned long long>(bytes) << (bytes == 1 ? " byte" : " bytes");
		return text;
	}
	double value = static_cast<double>(bytes) / 1024;
	size_t unit = 0;
	// The unit is chosen after rounding to one decimal, so that 1,048,575 bytes
	// read "1.0 MiB" rather than "1024.0 KiB".
	while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
		value /= 1024;
		unit++;
	}
	char buffer[32];
	std::snprintf(buffer, sizeof(buffer), "%.1f %s", value, kUnits[unit]);
	text = buffer;
	return text;
}


BString
format_size(uint64_t bytes)
{
	BString text = format_byte_size(bytes);
	if (bytes >= 1024)
		text << " (" << format_byte_count(bytes) << ")";
	return text;
}
