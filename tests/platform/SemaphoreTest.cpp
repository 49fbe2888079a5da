// Counting semaphores: counts and timeouts, deletion while threads wait, and
// concurrent use (a lost or doubled unit shows as a wrong count or a hang).
#include <Kernel/OS.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr bigtime_t kLongWait = 10000000; // a wait that should end much sooner
// Times are in microseconds, so this is 20 ms. It serves both as a timeout that must expire and as
// a head start for another thread to block.
constexpr bigtime_t kShortWait = 20000;


TEST(SemaphoreTest, CountsReleasesAndTimesOut)
{
	sem_id sem = create_sem(0, "counting");
	ASSERT_GE(sem, 0);
	ASSERT_EQ(release_sem_etc(sem, 3, 0), B_OK);
	int32 count = -1;
	ASSERT_EQ(get_sem_count(sem, &count), B_OK);
	EXPECT_EQ(count, 3);

	for (int i = 0; i < 3; i++)
		EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_OK) << i;
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);

	bigtime_t start = system_time();
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, kShortWait), B_TIMED_OUT);
	// Only the lower bound is checked: a busy machine may wake the thread late, but a wait must
	// not end early.
	EXPECT_GE(system_time() - start, kShortWait);
	start = system_time();
	// An absolute timeout is a point on the system_time() clock, hence the fresh start value to
	// build the deadline from.
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_ABSOLUTE_TIMEOUT, start + kShortWait), B_TIMED_OUT);
	EXPECT_GE(system_time() - start, kShortWait);
	// A deadline already past gives B_TIMED_OUT, while a relative timeout of zero gives
	// B_WOULD_BLOCK.
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_ABSOLUTE_TIMEOUT, start - 1), B_TIMED_OUT);
	ASSERT_EQ(get_sem_count(sem, &count), B_OK);
	EXPECT_EQ(count, 0);

	// A multiple acquisition that cannot complete gives back what it took.
	ASSERT_EQ(release_sem_etc(sem, 5, 0), B_OK);
	EXPECT_EQ(acquire_sem_etc(sem, 3, B_RELATIVE_TIMEOUT, 0), B_OK);
	// Of 5 units, 3 are gone, so a request for 3 finds 2 and fails. The count must still be 2
	// afterwards, not 0.
	EXPECT_EQ(acquire_sem_etc(sem, 3, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
	ASSERT_EQ(get_sem_count(sem, &count), B_OK);
	EXPECT_EQ(count, 2);
	EXPECT_EQ(acquire_sem_etc(sem, 2, B_RELATIVE_TIMEOUT, 0), B_OK);

	EXPECT_EQ(delete_sem(sem), B_OK);

	sem = create_sem(2, "initial");
	ASSERT_GE(sem, 0);
	EXPECT_EQ(acquire_sem(sem), B_OK);
	EXPECT_EQ(acquire_sem(sem), B_OK);
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
	EXPECT_EQ(delete_sem(sem), B_OK);
}


TEST(SemaphoreTest, NamesAndBadIds)
{
	sem_id sem = create_sem(1, "http:control");
	ASSERT_GE(sem, 0);
	EXPECT_STREQ(get_sem_name(sem), "http:control");
	sem_id unnamed = create_sem(0, nullptr);
	ASSERT_GE(unnamed, 0);
	EXPECT_NE(unnamed, sem);
	EXPECT_STREQ(get_sem_name(unnamed), "");

	EXPECT_EQ(create_sem(-1, "negative"), B_BAD_VALUE);
	EXPECT_EQ(release_sem_etc(sem, 0, 0), B_BAD_VALUE);
	EXPECT_EQ(acquire_sem_etc(sem, 0, 0, 0), B_BAD_VALUE);

	ASSERT_EQ(delete_sem(sem), B_OK);
	int32 count;
	EXPECT_EQ(acquire_sem(sem), B_BAD_SEM_ID);
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_BAD_SEM_ID);
	EXPECT_EQ(release_sem(sem), B_BAD_SEM_ID);
	EXPECT_EQ(get_sem_count(sem, &count), B_BAD_SEM_ID);
	EXPECT_EQ(delete_sem(sem), B_BAD_SEM_ID);
	EXPECT_STREQ(get_sem_name(sem), "");
	EXPECT_EQ(acquire_sem(-1), B_BAD_SEM_ID);

	// A deleted id is not handed out again at once.
	sem_id next = create_sem(0, "next");
	ASSERT_GE(next, 0);
	EXPECT_NE(next, sem);
	EXPECT_EQ(acquire_sem(sem), B_BAD_SEM_ID);
	EXPECT_EQ(delete_sem(next), B_OK);
	EXPECT_EQ(delete_sem(unnamed), B_OK);
}


TEST(SemaphoreTest, ReleaseFromAnotherThreadWakesABlockedAcquire)
{
	sem_id sem = create_sem(0, "wake");
	ASSERT_GE(sem, 0);
	// B_ERROR stands for "has not returned yet", as the test expects B_OK from the acquire itself.
	std::atomic<status_t> result{B_ERROR};
	std::thread waiter([&] { result = acquire_sem(sem); });
	snooze(kShortWait);
	EXPECT_EQ(result.load(), B_ERROR);
	ASSERT_EQ(release_sem(sem), B_OK);
	waiter.join();
	EXPECT_EQ(result.load(), B_OK);
	EXPECT_EQ(delete_sem(sem), B_OK);
}


TEST(SemaphoreTest, DeleteWakesEveryWaiter)
{
	sem_id sem = create_sem(0, "deleted");
	ASSERT_GE(sem, 0);
	constexpr int kWaiters = 6;
	// Sized once and never grown: atomics cannot be moved, and the threads write to the elements
	// by reference.
	std::vector<std::atomic<status_t>> results(kWaiters);
	std::vector<std::thread> waiters;
	for (int i = 0; i < kWaiters; i++) {
		results[i] = B_ERROR;
		// The index is captured by value because the loop goes on changing it while the threads
		// run.
		waiters.emplace_back([&, i] {
			// Half wait without a limit, half with one that must not be reached.
			results[i] = i % 2 == 0 ? acquire_sem(sem)
				: acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, kLongWait);
		});
	}
	// Gives the threads time to block. One that starts late would still get B_BAD_SEM_ID, but
	// without having been woken by the deletion.
	snooze(50000);
	ASSERT_EQ(delete_sem(sem), B_OK);
	for (std::thread& waiter : waiters)
		waiter.join();
	for (int i = 0; i < kWaiters; i++)
		EXPECT_EQ(results[i].load(), B_BAD_SEM_ID) << "waiter " << i;
}


TEST(SemaphoreTest, ConcurrentReleasesAndAcquisitionsLoseNothing)
{
	sem_id sem = create_sem(0, "busy");
	ASSERT_GE(sem, 0);
	constexpr int kThreads = 4;
	constexpr int kUnits = 2000;
	std::atomic<int> acquired{0};
	std::atomic<int> failures{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&] {
			for (int i = 0; i < kUnits; i++) {
				if (release_sem(sem) != B_OK)
					failures++;
			}
		});
		threads.emplace_back([&] {
			for (int i = 0; i < kUnits; i++) {
				// The limit turns a lost unit into a counted failure after 10 s instead of a join
				// that never returns.
				if (acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, kLongWait) == B_OK)
					acquired++;
				else
					failures++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(failures.load(), 0);
	// Four releasing and four acquiring threads move 4 * 2000 = 8000 units each way, so the count
	// must end at 0; a doubled unit would be left over.
	EXPECT_EQ(acquired.load(), kThreads * kUnits);
	int32 count = -1;
	EXPECT_EQ(get_sem_count(sem, &count), B_OK);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
	EXPECT_EQ(delete_sem(sem), B_OK);
}


// An empty handler is needed: SIG_IGN would discard the signal without interrupting anything, and
// the default action of SIGUSR1 ends the process.
void
ignore_signal(int)
{
}


TEST(SemaphoreTest, SignalsDoNotInterruptAnAcquire)
{
	struct sigaction action = {};
	struct sigaction previous = {};
	action.sa_handler = ignore_signal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = 0; // no SA_RESTART: poll() sees EINTR
	ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

	sem_id sem = create_sem(0, "signalled");
	ASSERT_GE(sem, 0);
	std::atomic<status_t> result{B_ERROR};
	std::atomic<bool> done{false};
	std::thread waiter([&] {
		result = acquire_sem(sem);
		// Set after the result, so a false value means the acquire has not returned, whatever its
		// status would be.
		done = true;
	});
	for (int i = 0; i < 5; i++) {
		snooze(10000);
		// Directed at the waiting thread alone, and repeated with pauses so that a wait resumed
		// after one signal is interrupted again.
		pthread_kill(waiter.native_handle(), SIGUSR1);
	}
	snooze(10000);
	EXPECT_FALSE(done.load());
	ASSERT_EQ(release_sem(sem), B_OK);
	waiter.join();
	EXPECT_EQ(result.load(), B_OK);
	EXPECT_EQ(delete_sem(sem), B_OK);
	// The handler applies to the whole process, so it is put back only once the signalled thread
	// has been joined.
	sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
