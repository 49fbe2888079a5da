// Kernel services of the platform layer: counting semaphores that can be waited on
// together with descriptors, the readiness wait over both, threads, time and the
// debugger stop.
#pragma once

#include <Support/SupportDefs.h>

typedef int32 sem_id;
typedef int32 thread_id;

// --- Semaphores -----------------------------------------------------------------
// Each semaphore is an eventfd in semaphore mode, kept in a table under a small id.
// delete_sem wakes every waiter: acquire_sem then fails with B_BAD_SEM_ID and a
// wait_for_objects that watches it reports B_EVENT_INVALID. The descriptor is only
// closed once no thread waits on it any more.

// Returns the new id (>= 0) or a negative status.
sem_id create_sem(int32 count, const char* name);
status_t delete_sem(sem_id id);
status_t acquire_sem(sem_id id);
// flags: 0 or B_RELATIVE_TIMEOUT / B_ABSOLUTE_TIMEOUT (system_time() based).
// A timeout that passes gives B_TIMED_OUT (B_WOULD_BLOCK for a timeout of 0).
status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout);
status_t release_sem(sem_id id);
status_t release_sem_etc(sem_id id, int32 count, uint32 flags);
// The current count, for tests and debugging.
status_t get_sem_count(sem_id id, int32* count);
// The name given at creation; empty for an unknown id.
const char* get_sem_name(sem_id id);

enum : uint32 {
	B_RELATIVE_TIMEOUT = 0x8,
	B_ABSOLUTE_TIMEOUT = 0x10,
};

// --- Waiting on several objects -------------------------------------------------
enum : uint16 {
	B_OBJECT_TYPE_FD = 0,
	B_OBJECT_TYPE_SEMAPHORE = 1,
};

enum : uint16 {
	B_EVENT_READ = 0x0001,
	B_EVENT_WRITE = 0x0002,
	B_EVENT_DISCONNECTED = 0x0080,
	B_EVENT_INVALID = 0x1000,
	B_EVENT_ACQUIRE_SEMAPHORE = 0x0001,
};

struct object_wait_info {
	int32 object;  // descriptor or semaphore id
	uint16 type;   // B_OBJECT_TYPE_*
	uint16 events; // in: the events asked for; out: the events that happened
};

// Waits until at least one object reports an event, then writes into every entry
// the events it has (only those asked for, plus B_EVENT_DISCONNECTED and
// B_EVENT_INVALID). Returns the number of entries with events, or a negative
// status (B_INTERRUPTED, B_TIMED_OUT, B_BAD_VALUE ...). A semaphore that can be
// acquired reports B_EVENT_ACQUIRE_SEMAPHORE; the caller then acquires it.
ssize_t wait_for_objects(object_wait_info* infos, int numInfos);
ssize_t wait_for_objects_etc(object_wait_info* infos, int numInfos, uint32 flags,
	bigtime_t timeout);

// Descriptors that hold data poll() cannot see (bytes a TLS library has already
// decrypted) register a check here; wait_for_objects then reports B_EVENT_READ for
// such a descriptor at once when the check says data is pending.
// Checks run under the registry's lock: keep them cheap, and never register,
// unregister or take a lock there that a caller of unregister may hold. Once
// unregister_pending_data_check returns, the check is not running and will not
// run again, so its cookie may be freed.
typedef bool (*pending_data_check)(void* cookie);
void register_pending_data_check(int fd, pending_data_check check, void* cookie);
void unregister_pending_data_check(int fd);

// --- Threads --------------------------------------------------------------------
typedef status_t (*thread_func)(void* data);

enum : int32 {
	B_LOW_PRIORITY = 5,
	B_NORMAL_PRIORITY = 10,
};

// The thread is created suspended; resume_thread starts it. Names are set with
// pthread_setname_np (at most 15 characters are kept by Linux).
thread_id spawn_thread(thread_func function, const char* name, int32 priority, void* data);
status_t resume_thread(thread_id thread);
status_t wait_for_thread(thread_id thread, status_t* returnValue);
thread_id find_thread(const char* name); // nullptr: the calling thread

// --- Time -----------------------------------------------------------------------
// Microseconds of a monotonic clock.
bigtime_t system_time();
// Microseconds since the epoch.
bigtime_t real_time_clock_usecs();
status_t snooze(bigtime_t microseconds);

// --- Debugger ---------------------------------------------------------------------
// Prints the message to stderr and aborts. Tests catch it with a death test.
[[noreturn]] void debugger(const char* message);
