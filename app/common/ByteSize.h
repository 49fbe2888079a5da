// Sizes in bytes as people read them: a short form in binary units for running
// text, and the same with the exact count for a size a user may compare
// ("30.0 MiB (31,457,280 bytes)"). Sizes under 1 KiB are only ever counted.
#pragma once

#include <Support/String.h>

#include <cstdint>

// "1 byte", "512 bytes", "31,457,280 bytes".
BString format_byte_count(uint64_t bytes);
// "512 bytes", "1.5 KiB", "30.0 MiB", "1.2 GiB".
BString format_byte_size(uint64_t bytes);
// "512 bytes", "1.5 KiB (1,536 bytes)", "30.0 MiB (31,457,280 bytes)".
BString format_size(uint64_t bytes);
