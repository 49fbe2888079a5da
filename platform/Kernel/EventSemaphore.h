// A counting semaphore on an eventfd, and the table that maps semaphore ids to
// them. The descriptor lets wait_for_objects watch a semaphore together with
// sockets; it is closed only when the last holder lets go of the object, so a
// thread still polling it after delete_sem never sees a reused descriptor.
#pragma once

#include <Kernel/OS.h>
#include <Support/String.h>

#include <atomic>
#include <memory>

class EventSemaphore {
public:
	EventSemaphore(int fd, int32 count, const char* name);
	EventSemaphore(const EventSemaphore&) = delete;
	EventSemaphore& operator=(const EventSemaphore&) = delete;
	~EventSemaphore();

	// The table. Ids grow monotonically and are not handed out again.
	static sem_id Create(int32 count, const char* name);
	static std::shared_ptr<EventSemaphore> Find(sem_id id);
	// Takes the semaphore out of the table and wakes every waiter.
	static status_t Delete(sem_id id);

	int Descriptor() const { return fFd; }
	const BString& Name() const { return fName; }
	bool IsDeleted() const { return fDeleted.load(std::memory_order_acquire); }
	int32 Count() const;

	// deadline: system_time() based, B_INFINITE_TIMEOUT for none. timeoutStatus is
	// returned when the deadline passes before the count could be taken.
	status_t Acquire(int32 count, bigtime_t deadline, status_t timeoutStatus);
	status_t Release(int32 count);

private:
	status_t _AcquireOne(bigtime_t deadline, status_t timeoutStatus);
	status_t _Add(uint64 count);
	void _MarkDeleted();

	const int fFd;
	const BString fName;
	std::atomic<bool> fDeleted{false};
	// Shadow of the eventfd's count, which cannot be read without taking it.
	std::atomic<int64> fCount;
};
