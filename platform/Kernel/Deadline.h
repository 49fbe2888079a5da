// Timeouts of the kernel calls as absolute deadlines on system_time(), and the
// millisecond timeout that poll() needs to wait until one.
#pragma once

#include <Kernel/OS.h>

#include <climits>

// B_INFINITE_TIMEOUT when the call waits without limit.
inline bigtime_t
deadline_from(uint32 flags, bigtime_t timeout)
{
	if ((flags & B_RELATIVE_TIMEOUT) != 0) {
		if (timeout == B_INFINITE_TIMEOUT)
			return B_INFINITE_TIMEOUT;
		bigtime_t now = system_time();
		if (timeout <= 0)
			return now;
		return timeout >= B_INFINITE_TIMEOUT - now ? B_INFINITE_TIMEOUT : now + timeout;
	}
	if ((flags & B_ABSOLUTE_TIMEOUT) != 0)
		return timeout;
	return B_INFINITE_TIMEOUT;
}


// What a call reports when its deadline passes: a call that was not to wait at
// all would have blocked, any other timed out.
inline status_t
timeout_status(uint32 flags, bigtime_t timeout)
{
	if ((flags & B_RELATIVE_TIMEOUT) != 0 && timeout <= 0)
		return B_WOULD_BLOCK;
	return B_TIMED_OUT;
}


inline int
poll_timeout(bigtime_t deadline)
{
	if (deadline == B_INFINITE_TIMEOUT)
		return -1;
	bigtime_t remaining = deadline - system_time();
	if (remaining <= 0)
		return 0;
	// Round up, so a wait does not spin through its last millisecond.
	bigtime_t milliseconds = (remaining + 999) / 1000;
	return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}
