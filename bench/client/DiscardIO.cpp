// The discarding body target.
#include "DiscardIO.h"


ssize_t
DiscardIO::Write(const void* /*buffer*/, size_t size)
{
	fBytesWritten += static_cast<off_t>(size);
	fWriteCalls++;
	return static_cast<ssize_t>(size);
}
