// The allocator's policy for large blocks.
#include "LargeBlocks.h"

#include <mutex>

// Any C library header says whether this is glibc.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Blocks from this size on are mapped; the heap holds only smaller ones.
static const int kMapThreshold = 512 * 1024;


void
keep_large_blocks_off_the_heap()
{
	static std::once_flag once;
	std::call_once(once, []() {
#if defined(__GLIBC__)
		// Setting the threshold also stops the allocator from moving it.
		mallopt(M_MMAP_THRESHOLD, kMapThreshold);
#endif
	});
}
