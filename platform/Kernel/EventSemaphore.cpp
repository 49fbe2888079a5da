#include "EventSemaphore.h"

#include "Deadline.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace {

struct SemaphoreTable {
	std::mutex lock;
	std::unordered_map<sem_id, std::shared_ptr<EventSemaphore>> entries;
	sem_id nextId = 1;
};


SemaphoreTable&
semaphore_table()
{
	// Never destroyed: threads may still use semaphores while the process exits.
	static SemaphoreTable* table = new SemaphoreTable;
	return *table;
}

} // namespace


EventSemaphore::EventSemaphore(int fd, int32 count, const char* name)
	:
	fFd(fd),
	fName(name != nullptr ? name : ""),
	fCount(count)
{
}


EventSemaphore::~EventSemaphore()
{
	close(fFd);
}


sem_id
EventSemaphore::Create(int32 count, const char* name)
{
	if (count < 0)
		return B_BAD_VALUE;
	int fd = eventfd(static_cast<unsigned int>(count), EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
	if (fd < 0)
		return errno == ENOMEM ? B_NO_MEMORY : B_NO_MORE_SEMS;
	auto semaphore = std::make_shared<EventSemaphore>(fd, count, name);

	SemaphoreTable& table = semaphore_table();
	std::scoped_lock lock(table.lock);
	// After 2^31 semaphores the ids wrap; skip any still in use.
	sem_id id = table.nextId;
	while (table.entries.count(id) != 0)
		id = id == INT32_MAX ? 1 : id + 1;
	table.nextId = id == INT32_MAX ? 1 : id + 1;
	table.entries.emplace(id, std::move(semaphore));
	return id;
}


std::shared_ptr<EventSemaphore>
EventSemaphore::Find(sem_id id)
{
	SemaphoreTable& table = semaphore_table();
	std::scoped_lock lock(table.lock);
	auto found = table.entries.find(id);
	if (found == table.entries.end())
		return nullptr;
	return found->second;
}


status_t
EventSemaphore::Delete(sem_id id)
{
	std::shared_ptr<EventSemaphore> semaphore;
	{
		SemaphoreTable& table = semaphore_table();
		std::scoped_lock lock(table.lock);
		auto found = table.entries.find(id);
		if (found == table.entries.end())
			return B_BAD_SEM_ID;
		semaphore = std::move(found->second);
		table.entries.erase(found);
	}
	semaphore->_MarkDeleted();
	return B_OK;
}


int32
EventSemaphore::Count() const
{
	int64 count = fCount.load(std::memory_order_relaxed);
	if (count < 0)
		return 0;
	return count > INT32_MAX ? INT32_MAX : static_cast<int32>(count);
}


status_t
EventSemaphore::Acquire(int32 count, bigtime_t deadline, status_t timeoutStatus)
{
	if (count <= 0)
		return B_BAD_VALUE;
	// The eventfd gives one unit a read; a multiple acquisition takes them one by
	// one and gives back what it got when it cannot complete.
	for (int32 taken = 0; taken < count; taken++) {
		status_t status = _AcquireOne(deadline, timeoutStatus);
		if (status != B_OK) {
			if (taken > 0 && !IsDeleted())
				Release(taken);
			return status;
		}
	}
	return B_OK;
}


status_t
EventSemaphore::Release(int32 count)
{
	if (count <= 0)
		return B_BAD_VALUE;
	if (IsDeleted())
		return B_BAD_SEM_ID;
	fCount.fetch_add(count, std::memory_order_relaxed);
	status_t status = _Add(static_cast<uint64>(count));
	if (status != B_OK)
		fCount.fetch_sub(count, std::memory_order_relaxed);
	return status;
}


status_t
EventSemaphore::_AcquireOne(bigtime_t deadline, status_t timeoutStatus)
{
	for (;;) {
		if (IsDeleted())
			return B_BAD_SEM_ID;
		uint64 value;
		if (read(fFd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
			if (IsDeleted()) {
				// This may have been the unit that delete wrote to wake the
				// waiters; put it back so the others still see it.
				_Add(1);
				return B_BAD_SEM_ID;
			}
			fCount.fetch_sub(1, std::memory_order_relaxed);
			return B_OK;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN)
			return status_from_errno(errno);

		// Empty, or another acquirer was quicker after the last poll.
		if (deadline != B_INFINITE_TIMEOUT && system_time() >= deadline)
			return timeoutStatus;
		pollfd entry = {fFd, POLLIN, 0};
		if (poll(&entry, 1, poll_timeout(deadline)) < 0 && errno != EINTR)
			return status_from_errno(errno);
	}
}


status_t
EventSemaphore::_Add(uint64 count)
{
	for (;;) {
		if (write(fFd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count)))
			return B_OK;
		if (errno == EINTR)
			continue;
		// EAGAIN: the count would pass the eventfd's maximum.
		return errno == EAGAIN ? B_BAD_VALUE : status_from_errno(errno);
	}
}


void
EventSemaphore::_MarkDeleted()
{
	// The flag first: whoever is woken by the unit written next sees it. The
	// unit is never taken for good (see _AcquireOne), so the descriptor stays
	// readable and every poller, now or later, wakes up.
	fDeleted.store(true, std::memory_order_release);
	_Add(1);
}
