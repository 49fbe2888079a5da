// wait_for_objects over descriptors and semaphores: the events reported (only
// those asked for, plus DISCONNECTED and INVALID), wake-ups from other threads,
// deletion during a wait, timeouts, interruption and the pending-data checks.
#include <Kernel/OS.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// In microseconds, so ten seconds. A wait that should end through an event but doesn't comes back
// with B_TIMED_OUT instead of hanging the run.
constexpr bigtime_t kLongWait = 10000000;
// 20 ms, used both as the delay before another thread acts and as a timeout whose length is
// measured.
constexpr bigtime_t kShortWait = 20000;


// Owns both ends of a connected pair. A failed socketpair() leaves -1 in both slots, so each test
// asserts fds[0] before it uses the pair.
struct SocketPair {
	SocketPair()
	{
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
			fds[0] = fds[1] = -1;
	}
	~SocketPair()
	{
		CloseSecond();
		if (fds[0] >= 0)
			close(fds[0]);
	}
	void CloseSecond()
	{
		if (fds[1] >= 0)
			close(fds[1]);
		// Marks the end as closed, so the destructor's own call does nothing after a test has
		// closed it. A second close() could hit an unrelated descriptor that was given the same
		// number.
		fds[1] = -1;
	}

	int fds[2];
};


object_wait_info
fd_entry(int fd, uint16 events)
{
	// The events field works in both directions: it holds the events asked for before the call and
	// those reported after it. An entry must be filled again before it serves another wait.
	return object_wait_info{fd, B_OBJECT_TYPE_FD, events};
}


object_wait_info
sem_entry(sem_id sem)
{
	return object_wait_info{sem, B_OBJECT_TYPE_SEMAPHORE, B_EVENT_ACQUIRE_SEMAPHORE};
}


// The events one descriptor reports for what was asked; 0 when the wait timed out.
uint16
events_of(int fd, uint16 asked)
{
	object_wait_info info = fd_entry(fd, asked);
	// A zero timeout turns the wait into a plain look at the current state, which ends in
	// B_WOULD_BLOCK when nothing is ready.
	ssize_t result = wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 0);
	// A wait that times out leaves the asked bits in the entry, so returning info.events here
	// would pass them off as reported.
	if (result == B_WOULD_BLOCK)
		return 0;
	EXPECT_EQ(result, 1);
	return info.events;
}


TEST(WaitForObjectsTest, ReleaseFromAnotherThreadWakesAWaitThatAlsoWatchesASocket)
{
	SocketPair pair;
	ASSERT_GE(pair.fds[0], 0);
	sem_id sem = create_sem(0, "wake");
	ASSERT_GE(sem, 0);

	// The semaphore starts at zero and nobody writes to the socket, so only the release can end
	// this wait, which has no timeout.
	object_wait_info infos[] = {sem_entry(sem), fd_entry(pair.fds[0], B_EVENT_READ)};
	std::thread releaser([&] {
		snooze(kShortWait);
		release_sem(sem);
	});
	ssize_t result = wait_for_objects(infos, 2);
	releaser.join();
	EXPECT_EQ(result, 1);
	EXPECT_EQ(infos[0].events, B_EVENT_ACQUIRE_SEMAPHORE);
	// A wait that succeeds clears the entries that had nothing to report.
	EXPECT_EQ(infos[1].events, 0);
	// The wait only reports; the unit is still there to take.
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_OK);
	EXPECT_EQ(delete_sem(sem), B_OK);
}


TEST(WaitForObjectsTest, SocketReportsOnlyWhatWasAsked)
{
	constexpr uint16 kReadWrite = B_EVENT_READ | B_EVENT_WRITE;
	SocketPair pair;
	ASSERT_GE(pair.fds[0], 0);
	const int fd = pair.fds[0];

	// Nothing to read yet.
	EXPECT_EQ(events_of(fd, kReadWrite), B_EVENT_WRITE);
	EXPECT_EQ(events_of(fd, B_EVENT_READ), 0);

	ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
	// The byte is never read, so the socket stays readable through all the checks that follow.
	EXPECT_EQ(events_of(fd, B_EVENT_READ), B_EVENT_READ);
	EXPECT_EQ(events_of(fd, kReadWrite), kReadWrite);
	EXPECT_EQ(events_of(fd, B_EVENT_WRITE), B_EVENT_WRITE);
	// The socket is both readable and writable here, yet neither is reported unasked.
	EXPECT_EQ(events_of(fd, 0), 0);

	// A closed peer is reported whether asked or not.
	pair.CloseSecond();
	EXPECT_EQ(events_of(fd, B_EVENT_READ), B_EVENT_READ | B_EVENT_DISCONNECTED);
	// Masking out the write bit leaves open whether a socket without a peer still counts as
	// writable; only the disconnect is required.
	EXPECT_EQ(events_of(fd, B_EVENT_WRITE) & ~B_EVENT_WRITE, B_EVENT_DISCONNECTED);
	EXPECT_EQ(events_of(fd, 0), B_EVENT_DISCONNECTED);
}


TEST(WaitForObjectsTest, CountsTheEntriesWithEvents)
{
	SocketPair first;
	SocketPair second;
	ASSERT_GE(first.fds[0], 0);
	ASSERT_GE(second.fds[0], 0);
	ASSERT_EQ(write(first.fds[1], "x", 1), 1);
	sem_id sem = create_sem(1, "ready");
	ASSERT_GE(sem, 0);

	object_wait_info infos[] = {
		sem_entry(sem),
		fd_entry(first.fds[0], B_EVENT_READ | B_EVENT_WRITE),
		fd_entry(second.fds[0], B_EVENT_READ),
	};
	// The result counts entries, not event bits: the semaphore and the first socket make 2,
	// although three bits are set between them.
	EXPECT_EQ(wait_for_objects(infos, 3), 2);
	EXPECT_EQ(infos[0].events, B_EVENT_ACQUIRE_SEMAPHORE);
	EXPECT_EQ(infos[1].events, B_EVENT_READ | B_EVENT_WRITE);
	EXPECT_EQ(infos[2].events, 0);
	EXPECT_EQ(delete_sem(sem), B_OK);
}


TEST(WaitForObjectsTest, InvalidObjects)
{
	SocketPair idle;
	ASSERT_GE(idle.fds[0], 0);
	sem_id deleted = create_sem(1, "deleted");
	ASSERT_GE(deleted, 0);
	ASSERT_EQ(delete_sem(deleted), B_OK);
	// Closed last, so no descriptor made here takes its number again.
	int closed[2];
	ASSERT_EQ(pipe(closed), 0);
	close(closed[0]);
	close(closed[1]);

	object_wait_info infos[] = {
		fd_entry(closed[0], B_EVENT_READ),
		fd_entry(-1, B_EVENT_READ),
		sem_entry(deleted),
		sem_entry(123456789),
		fd_entry(idle.fds[0], B_EVENT_READ),
	};
	// Invalid entries end the wait at once, although the fifth entry is valid and idle and the
	// timeout is ten seconds. They count towards the result like ready ones, hence 4.
	EXPECT_EQ(wait_for_objects_etc(infos, 5, B_RELATIVE_TIMEOUT, kLongWait), 4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(infos[i].events, B_EVENT_INVALID) << "entry " << i;
	EXPECT_EQ(infos[4].events, 0);

	// An unknown type fails the whole call, whereas a stale descriptor or semaphore is only marked
	// in its own entry.
	object_wait_info unknownType = {idle.fds[0], 7, B_EVENT_READ};
	EXPECT_EQ(wait_for_objects(&unknownType, 1), B_BAD_VALUE);
	EXPECT_EQ(wait_for_objects(nullptr, 1), B_BAD_VALUE);
	EXPECT_EQ(wait_for_objects(infos, 0), B_BAD_VALUE);
}


TEST(WaitForObjectsTest, DeleteDuringTheWaitReportsTheSemaphoreInvalid)
{
	SocketPair pair;
	ASSERT_GE(pair.fds[0], 0);
	sem_id sem = create_sem(0, "deleted while waiting");
	ASSERT_GE(sem, 0);

	object_wait_info infos[] = {sem_entry(sem), fd_entry(pair.fds[0], B_EVENT_READ)};
	// Starts as B_ERROR so that a result that was never stored can't look like a success.
	std::atomic<ssize_t> result{B_ERROR};
	std::thread waiter([&] {
		result = wait_for_objects_etc(infos, 2, B_RELATIVE_TIMEOUT, kLongWait);
	});
	// Gives the waiter 50 ms to get into the wait. If the delete still came first, the entry would
	// be reported invalid just the same, as for the deleted semaphore in InvalidObjects.
	snooze(50000);
	ASSERT_EQ(delete_sem(sem), B_OK);
	// The infos array is not atomic; joining first makes it correct to read here.
	waiter.join();
	EXPECT_EQ(result.load(), 1);
	EXPECT_EQ(infos[0].events, B_EVENT_INVALID);
	EXPECT_EQ(infos[1].events, 0);
}


TEST(WaitForObjectsTest, TimeoutsLeaveTheEntriesAsTheyWere)
{
	SocketPair pair;
	ASSERT_GE(pair.fds[0], 0);
	sem_id sem = create_sem(0, "idle");
	ASSERT_GE(sem, 0);
	object_wait_info infos[] = {sem_entry(sem), fd_entry(pair.fds[0], B_EVENT_READ)};

	EXPECT_EQ(wait_for_objects_etc(infos, 2, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
	bigtime_t start = system_time();
	EXPECT_EQ(wait_for_objects_etc(infos, 2, B_RELATIVE_TIMEOUT, kShortWait), B_TIMED_OUT);
	EXPECT_GE(system_time() - start, kShortWait);
	start = system_time();
	// The absolute deadline is on the system_time() clock, so it is the start time plus the
	// interval.
	EXPECT_EQ(wait_for_objects_etc(infos, 2, B_ABSOLUTE_TIMEOUT, start + kShortWait),
		B_TIMED_OUT);
	EXPECT_GE(system_time() - start, kShortWait);

	// The asked events are still in place, which is why the three waits above could share one
	// array.
	EXPECT_EQ(infos[0].events, B_EVENT_ACQUIRE_SEMAPHORE);
	EXPECT_EQ(infos[1].events, B_EVENT_READ);
	EXPECT_EQ(delete_sem(sem), B_OK);
}


// An empty handler rather than SIG_IGN: an ignored signal would not interrupt the wait, and the
// default action of SIGUSR1 would end the process.
void
ignore_signal(int)
{
}


TEST(WaitForObjectsTest, ASignalInterruptsTheWait)
{
	struct sigaction action = {};
	struct sigaction previous = {};
	action.sa_handler = ignore_signal;
	sigemptyset(&action.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

	SocketPair pair;
	ASSERT_GE(pair.fds[0], 0);
	std::atomic<ssize_t> result{B_ERROR};
	std::atomic<bool> done{false};
	std::thread waiter([&] {
		object_wait_info info = fd_entry(pair.fds[0], B_EVENT_READ);
		result = wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, kLongWait);
		done = true;
	});
	// The signal may come before the thread is in poll(); send until it ends.
	for (int i = 0; i < 1000 && !done.load(); i++) {
		// The loop sends for roughly 1000 * 5 ms = 5 s, less than the ten-second timeout. The
		// thread is not joined yet, so its handle is valid even if it has just finished.
		pthread_kill(waiter.native_handle(), SIGUSR1);
		snooze(5000);
	}
	waiter.join();
	EXPECT_EQ(result.load(), B_INTERRUPTED);
	// Restored only after the join, when no more signals can reach the waiter.
	sigaction(SIGUSR1, &previous, nullptr);
}


// The cookie is the address of an atomic flag, which has to outlive the registration.
bool
flag_check(void* cookie)
{
	return static_cast<std::atomic<bool>*>(cookie)->load();
}


TEST(WaitForObjectsTest, PendingDataCheckReportsReadWithoutPollSeeingData)
{
	SocketPair quiet;
	SocketPair writable;
	ASSERT_GE(quiet.fds[0], 0);
	ASSERT_GE(writable.fds[0], 0);
	std::atomic<bool> pending{true};
	register_pending_data_check(quiet.fds[0], flag_check, &pending);

	// Reported at once, and the other entries are still looked at.
	object_wait_info infos[] = {
		fd_entry(quiet.fds[0], B_EVENT_READ),
		fd_entry(writable.fds[0], B_EVENT_WRITE),
	};
	// No data was written to the quiet socket, so its entry counts only because of the check;
	// without it the result would be 1.
	EXPECT_EQ(wait_for_objects_etc(infos, 2, B_RELATIVE_TIMEOUT, kLongWait), 2);
	EXPECT_EQ(infos[0].events, B_EVENT_READ);
	EXPECT_EQ(infos[1].events, B_EVENT_WRITE);

	// Only for a wait that asks to read.
	EXPECT_EQ(events_of(quiet.fds[0], B_EVENT_WRITE), B_EVENT_WRITE);
	EXPECT_EQ(events_of(quiet.fds[0], 0), 0);

	pending = false;
	EXPECT_EQ(events_of(quiet.fds[0], B_EVENT_READ), 0);

	// Set again before unregistering, so the 0 below can only come from the removed check.
	pending = true;
	unregister_pending_data_check(quiet.fds[0]);
	EXPECT_EQ(events_of(quiet.fds[0], B_EVENT_READ), 0);
}


TEST(WaitForObjectsTest, PendingDataCheckAndUnregisterFromAnotherThread)
{
	SocketPair pair;
	ASSERT_GE(pair.fds[0], 0);
	std::atomic<bool> pending{true};
	std::atomic<bool> stop{false};
	std::thread churn([&] {
		while (!stop.load()) {
			register_pending_data_check(pair.fds[0], flag_check, &pending);
			unregister_pending_data_check(pair.fds[0]);
		}
	});
	for (int i = 0; i < 2000; i++) {
		uint16 events = events_of(pair.fds[0], B_EVENT_READ);
		// Either answer is right, depending on whether the check was registered at that moment;
		// any other bit would be wrong.
		ASSERT_TRUE(events == 0 || events == B_EVENT_READ) << events;
	}
	stop = true;
	churn.join();
	// The last thing the churn loop does is unregister, so nothing is reported although pending is
	// still true.
	EXPECT_EQ(events_of(pair.fds[0], B_EVENT_READ), 0);
}

} // namespace
