// The hex view of a body that is not shown as text: for each 16 bytes, the
// offset, the bytes in hex (a wider gap after the eighth) and the bytes that are
// printable ASCII, the others as '.':
//	00000000  89 50 4e 47 0d 0a 1a 0a  00 00 00 0d 49 48 44 52  |.PNG........IHDR|
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

// At most this much of a body is shown in hex.
constexpr size_t kHexDumpBytes = 64 * 1024;

// The lines for the first `maxBytes` bytes, each ending in a line break but the
// last.
QString hex_dump(std::string_view bytes, size_t maxBytes = kHexDumpBytes);
