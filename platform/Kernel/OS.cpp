/*
 * Provides semaphore, multi-object wait, thread and time calls on top of POSIX. Semaphore and
 * thread calls look up an id and work on the shared object they get back, so their reference keeps
 * it alive for the whole call. Waiting on several objects merges events known beforehand with
 * those from poll() and writes them back into the caller's array. Timeouts of semaphore and object
 * waits become one deadline on system_time() at the start, which later retries share.
 */
#include "OS.h"

#include "Deadline.h"
#include "EventSemaphore.h"
#include "SpawnedThread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <poll.h>
#include <unordered_map>
#include <vector>

// --- Semaphores -----------------------------------------------------------------

sem_id
create_sem(int32 count, const char* name)
{
	return EventSemaphore::Create(count, name);
}


status_t
delete_sem(sem_id id)
{
	return EventSemaphore::Delete(id);
}


status_t
acquire_sem(sem_id id)
{
	// Without a timeout flag the 0 is ignored and deadline_from returns B_INFINITE_TIMEOUT.
	return acquire_sem_etc(id, 1, 0, 0);
}


status_t
acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout)
{
	std::shared_ptr<EventSemaphore> semaphore = EventSemaphore::Find(id);
	if (!semaphore)
		return B_BAD_SEM_ID;
	// One deadline covers all units asked for. A relative timeout of 5000 at time 1000000 gives
	// 1005000 and B_TIMED_OUT; a relative 0 still takes a free unit, but otherwise returns
	// B_WOULD_BLOCK.
	return semaphore->Acquire(count, deadline_from(flags, timeout), timeout_status(flags, timeout));
}


status_t
release_sem(sem_id id)
{
	return release_sem_etc(id, 1, 0);
}


status_t
release_sem_etc(sem_id id, int32 count, uint32)
{
	std::shared_ptr<EventSemaphore> semaphore = EventSemaphore::Find(id);
	if (!semaphore)
		return B_BAD_SEM_ID;
	return semaphore->Release(count);
}


status_t
get_sem_count(sem_id id, int32* count)
{
	if (count == nullptr)
		return B_BAD_VALUE;
	std::shared_ptr<EventSemaphore> semaphore = EventSemaphore::Find(id);
	if (!semaphore)
		return B_BAD_SEM_ID;
	*count = semaphore->Count();
	return B_OK;
}


const char*
get_sem_name(sem_id id)
{
	// A copy per thread: the semaphore, and its name, may go away at any time.
	thread_local BString tName;
	std::shared_ptr<EventSemaphore> semaphore = EventSemaphore::Find(id);
	// The returned pointer is good only until this thread's next call, which overwrites tName. An
	// unknown id gives an empty name, not null.
	tName = semaphore ? semaphore->Name() : BString();
	return tName.String();
}

// --- Descriptors with data that poll() cannot see --------------------------------

namespace {

struct PendingDataCheck {
	pending_data_check check;
	void* cookie;
};

// Holds at most one check per descriptor. count mirrors checks.size() and is stored only with the
// lock held.
struct PendingDataRegistry {
	std::mutex lock;
	std::unordered_map<int, PendingDataCheck> checks;
	// Lets a wait skip the lock while nothing is registered.
	std::atomic<size_t> count{0};
};


PendingDataRegistry&
pending_data_registry()
{
	// Not destroyed at exit, so threads still waiting then find a valid registry.
	static PendingDataRegistry* registry = new PendingDataRegistry;
	return *registry;
}

} // namespace


void
register_pending_data_check(int fd, pending_data_check check, void* cookie)
{
	if (check == nullptr) {
		// Done before locking, because the mutex is not recursive and the call takes it itself.
		unregister_pending_data_check(fd);
		return;
	}
	PendingDataRegistry& registry = pending_data_registry();
	std::scoped_lock lock(registry.lock);
	// Registering a descriptor again replaces its former check.
	registry.checks[fd] = PendingDataCheck{check, cookie};
	registry.count.store(registry.checks.size(), std::memory_order_release);
}


void
unregister_pending_data_check(int fd)
{
	PendingDataRegistry& registry = pending_data_registry();
	std::scoped_lock lock(registry.lock);
	// Taking the lock waits for a check in progress, so the cookie is out of use once this
	// returns. A check must not call this itself, as it already runs under the lock.
	registry.checks.erase(fd);
	registry.count.store(registry.checks.size(), std::memory_order_release);
}

// --- Waiting on several objects -------------------------------------------------

ssize_t
wait_for_objects(object_wait_info* infos, int numInfos)
{
	return wait_for_objects_etc(infos, numInfos, 0, 0);
}


ssize_t
wait_for_objects_etc(object_wait_info* infos, int numInfos, uint32 flags, bigtime_t timeout)
{
	if (infos == nullptr || numInfos <= 0)
		return B_BAD_VALUE;
	const size_t count = static_cast<size_t>(numInfos);
	const bigtime_t deadline = deadline_from(flags, timeout);

	std::vector<pollfd> polled(count);
	// Held for the whole wait, so a semaphore deleted meanwhile keeps its
	// descriptor open until poll() has let go of it.
	std::vector<std::shared_ptr<EventSemaphore>> semaphores(count);
	// Events known before polling: pending data, unknown or deleted semaphores.
	std::vector<uint16> known(count, 0);
	bool anyKnown = false;

	for (size_t i = 0; i < count; i++) {
		const object_wait_info& info = infos[i];
		// poll() skips negative descriptors and clears their revents, so an invalid object keeps
		// its slot and index i means the same object in all the arrays.
		polled[i] = pollfd{-1, 0, 0};
		switch (info.type) {
			case B_OBJECT_TYPE_FD:
				if (info.object < 0) {
					known[i] = B_EVENT_INVALID;
					break;
				}
				polled[i].fd = info.object;
				if ((info.events & B_EVENT_READ) != 0)
					polled[i].events |= POLLIN;
				if ((info.events & B_EVENT_WRITE) != 0)
					polled[i].events |= POLLOUT;
				break;
			case B_OBJECT_TYPE_SEMAPHORE:
				semaphores[i] = EventSemaphore::Find(info.object);
				if (!semaphores[i] || semaphores[i]->IsDeleted()) {
					known[i] = B_EVENT_INVALID;
					break;
				}
				polled[i].fd = semaphores[i]->Descriptor();
				// Deletion makes the descriptor readable; a wait that does not ask
				// to acquire does not poll for it (it would wake for every
				// release), so it sees a deletion only on its next call.
				if ((info.events & B_EVENT_ACQUIRE_SEMAPHORE) != 0)
					polled[i].events = POLLIN;
				break;
			default:
				// An unknown type fails the whole call, with infos still unchanged.
				return B_BAD_VALUE;
		}
		anyKnown |= known[i] != 0;
	}

	PendingDataRegistry& registry = pending_data_registry();
	// Asked before poll(), which could otherwise sleep although there is data to read.
	if (registry.count.load(std::memory_order_acquire) > 0) {
		std::scoped_lock lock(registry.lock);
		for (size_t i = 0; i < count; i++) {
			if (infos[i].type != B_OBJECT_TYPE_FD || (infos[i].events & B_EVENT_READ) == 0)
				continue;
			auto found = registry.checks.find(infos[i].object);
			// The check runs under the lock, so its cookie cannot be unregistered
			// and freed while it runs.
			if (found != registry.checks.end() && found->second.check(found->second.cookie)) {
				known[i] |= B_EVENT_READ;
				anyKnown = true;
			}
		}
	}

	std::vector<uint16> events(count);
	for (;;) {
		// With something already known, a zero timeout still gathers the other objects' events
		// without sleeping. Otherwise 1500 remaining microseconds become 2 milliseconds.
		int result = poll(polled.data(), count, anyKnown ? 0 : poll_timeout(deadline));
		// A signal ends the wait instead of restarting it; the requested events are still in
		// infos, so the caller can repeat the call.
		if (result < 0)
			return errno == EINTR ? B_INTERRUPTED : status_from_errno(errno);

		ssize_t withEvents = 0;
		for (size_t i = 0; i < count; i++) {
			const uint16 asked = infos[i].events;
			const short happened = polled[i].revents;
			uint16 out = known[i];
			if (infos[i].type == B_OBJECT_TYPE_FD) {
				if ((happened & POLLIN) != 0 && (asked & B_EVENT_READ) != 0)
					out |= B_EVENT_READ;
				if ((happened & POLLOUT) != 0 && (asked & B_EVENT_WRITE) != 0)
					out |= B_EVENT_WRITE;
				// poll() reports these conditions unasked, so even an entry with no requested
				// events can show a disconnection.
				if ((happened & (POLLHUP | POLLERR)) != 0)
					out |= B_EVENT_DISCONNECTED;
				if ((happened & POLLNVAL) != 0)
					out |= B_EVENT_INVALID;
			} else if (semaphores[i]) {
				// Tested first, because deletion also makes the descriptor readable and would pass
				// for a free unit. An acquire event takes nothing: another thread may get the unit
				// before the caller does.
				if (semaphores[i]->IsDeleted())
					out = B_EVENT_INVALID;
				else if ((happened & POLLIN) != 0 && (asked & B_EVENT_ACQUIRE_SEMAPHORE) != 0)
					out |= B_EVENT_ACQUIRE_SEMAPHORE;
			}
			events[i] = out;
			// Counts objects, not bits: one that is both readable and writable adds 1.
			if (out != 0)
				withEvents++;
		}

		if (withEvents > 0) {
			// Requests are overwritten only on success, with 0 for objects without events, so
			// callers must set them again before the next wait. Until then the loop needs them for
			// another round.
			for (size_t i = 0; i < count; i++)
				infos[i].events = events[i];
			return withEvents;
		}
		// Also reached when poll_timeout capped a long wait at INT_MAX milliseconds, about 24.8
		// days; the next round waits for the rest.
		if (deadline != B_INFINITE_TIMEOUT && system_time() >= deadline)
			return timeout_status(flags, timeout);
		// Woken early with nothing to report (a rounding of the timeout): wait on.
	}
}

// --- Threads --------------------------------------------------------------------

thread_id
spawn_thread(thread_func function, const char* name, int32, void* data)
{
	return SpawnedThread::Spawn(function, name, data);
}


status_t
resume_thread(thread_id thread)
{
	std::shared_ptr<SpawnedThread> spawned = SpawnedThread::Find(thread);
	if (!spawned)
		return B_BAD_THREAD_ID;
	return spawned->Resume();
}


status_t
wait_for_thread(thread_id thread, status_t* returnValue)
{
	std::shared_ptr<SpawnedThread> spawned = SpawnedThread::Find(thread);
	if (!spawned)
		return B_BAD_THREAD_ID;
	return spawned->Wait(returnValue);
}


thread_id
find_thread(const char* name)
{
	if (name == nullptr)
		return SpawnedThread::Current();
	return SpawnedThread::FindByName(name);
}

// --- Time -----------------------------------------------------------------------

namespace {

bigtime_t
clock_microseconds(clockid_t clock)
{
	timespec now;
	clock_gettime(clock, &now);
	// Widened before multiplying, so the product is computed in 64 bits. Nanoseconds are cut off:
	// 2 s and 1999 ns give 2000001.
	return static_cast<bigtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace


bigtime_t
system_time()
{
	// Monotonic, so setting the wall clock does not move pending deadlines.
	return clock_microseconds(CLOCK_MONOTONIC);
}


bigtime_t
real_time_clock_usecs()
{
	// Can jump when the wall clock is set, so it must not be mixed with system_time() deadlines.
	return clock_microseconds(CLOCK_REALTIME);
}


status_t
snooze(bigtime_t microseconds)
{
	if (microseconds <= 0)
		return B_OK;
	// An absolute wake-up time, so a signal does not stretch the sleep.
	timespec until;
	clock_gettime(CLOCK_MONOTONIC, &until);
	// About 68 years, which keeps the added seconds within 32 bits.
	constexpr bigtime_t kMaxSleep = static_cast<bigtime_t>(INT32_MAX) * 1000000;
	if (microseconds > kMaxSleep)
		microseconds = kMaxSleep;
	until.tv_sec += static_cast<time_t>(microseconds / 1000000);
	until.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
	// clock_nanosleep rejects a tv_nsec of a full second or more. From 0.7 s, a sleep of 1500000
	// gives 1 s and 1200000000 ns, carried to 2 s and 200000000 ns.
	if (until.tv_nsec >= 1000000000) {
		until.tv_sec++;
		until.tv_nsec -= 1000000000;
	}
	// clock_nanosleep returns its error directly and does not set errno.
	int error;
	while ((error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) == EINTR) {
	}
	return error == 0 ? B_OK : status_from_errno(error);
}

// --- Debugger ---------------------------------------------------------------------

void
debugger(const char* message)
{
	fprintf(stderr, "%s\n", message != nullptr ? message : "");
	// abort() need not flush stdio buffers, so the message is pushed out first.
	fflush(stderr);
	abort();
}
