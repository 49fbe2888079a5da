/*
 * Builds numbered 53-byte lines, so a size of 100 takes two and drops 6 bytes.
 */
#include "TextLines.h"

#include <cstdio>


std::string
TextLines(size_t size)
{
	std::string body;
	char line[96];
	for (int i = 0; body.size() < size; i++) {
		snprintf(line, sizeof(line), "%08d the quick brown fox jumps over the lazy dog\n", i);
		body += line;
	}
	body.resize(size);
	return body;
}
