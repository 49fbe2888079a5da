// Memory given back after a large response. glibc's allocator raises its mmap
// threshold each time a mapped block is freed, up to 32 MiB, so after the first
// large body the buffers of the next one (a body growing by doubling, its copies
// for display) come from the heap instead, and a thread's heap keeps what was
// freed at its top: measured, 64 MiB more stayed resident after every large body
// than after the first. A fixed threshold keeps every large block mapped for
// itself, and freeing it unmaps it.
#pragma once

// Fixes the threshold for the whole process; once is enough, more is harmless.
void keep_large_blocks_off_the_heap();
