// CRC-32 as gzip and zlib's crc32() compute it: the reflected polynomial
// 0xEDB88320, register inverted before and after. Where the processor can multiply
// without carries (x86 PCLMULQDQ), long runs are folded 64 bytes at a time, which
// is several times faster than a table; elsewhere, and for short runs, zlib's
// crc32() does the work.
#pragma once

#include <Support/SupportDefs.h>

#include <cstddef>

// Continues `crc` over `size` bytes: pass 0 to start, and feeding a run in
// pieces gives the value of one call over the whole.
uint32 crc32_update(uint32 crc, const void* data, size_t size) noexcept;

// The same with zlib's crc32() alone, whatever the processor.
uint32 crc32_update_portable(uint32 crc, const void* data, size_t size) noexcept;
