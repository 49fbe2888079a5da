#include "NetworkInterrupt.h"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>


BNetworkInterrupt::BNetworkInterrupt()
{
	fDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	fInitStatus = fDescriptor >= 0 ? B_OK : status_from_errno(errno);
}


BNetworkInterrupt::~BNetworkInterrupt()
{
	if (fDescriptor >= 0)
		close(fDescriptor);
}


void
BNetworkInterrupt::Trigger()
{
	// Under the lock, so the flag and the descriptor's count never disagree
	// with a Reset() running at the same time.
	std::scoped_lock lock(fLock);
	if (fTriggered.load(std::memory_order_relaxed))
		return;
	if (fDescriptor >= 0) {
		uint64_t one = 1;
		// Cannot overflow: the count is only ever 0 or 1.
		while (write(fDescriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
		}
	}
	fTriggered.store(true, std::memory_order_release);
}


void
BNetworkInterrupt::Reset()
{
	std::scoped_lock lock(fLock);
	if (!fTriggered.load(std::memory_order_relaxed))
		return;
	if (fDescriptor >= 0) {
		uint64_t count;
		while (read(fDescriptor, &count, sizeof(count)) < 0 && errno == EINTR) {
		}
	}
	fTriggered.store(false, std::memory_order_release);
}
