// Threads (created suspended, started, joined, named), the clocks, snooze and
// the debugger stop.
#include <Kernel/OS.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string>

namespace {

// What a spawned thread reports about itself. It lives on the test's stack, so a thread given one
// has to be joined before the test returns, and the name and id are read only after that join.
struct ThreadRecord {
	// Atomic because the test also reads it while the thread might already be running.
	std::atomic<bool> ran{false};
	thread_id self = -1;
	// pthread_getname_np needs room for at least 16 bytes on Linux.
	char name[32] = {};
};


status_t
record_thread(void* data)
{
	ThreadRecord* record = static_cast<ThreadRecord*>(data);
	record->self = find_thread(nullptr);
	pthread_getname_np(pthread_self(), record->name, sizeof(record->name));
	// Set last, so whoever sees true also finds the id and the name written.
	record->ran = true;
	// A value that is neither B_OK nor B_ERROR, so the joiner can tell a passed-on result from a
	// default.
	return 42;
}


TEST(ThreadTest, SpawnedSuspendedThenResumedAndJoined)
{
	ThreadRecord record;
	thread_id thread = spawn_thread(record_thread, "http:control", B_NORMAL_PRIORITY, &record);
	ASSERT_GT(thread, 0);
	// Gives a thread that was wrongly started at once 20 ms to show itself.
	snooze(20000);
	EXPECT_FALSE(record.ran.load());
	// The name is already known while the thread is suspended, before any of its code has run.
	EXPECT_EQ(find_thread("http:control"), thread);

	ASSERT_EQ(resume_thread(thread), B_OK);
	status_t returnValue = B_ERROR;
	ASSERT_EQ(wait_for_thread(thread, &returnValue), B_OK);
	EXPECT_TRUE(record.ran.load());
	EXPECT_EQ(returnValue, 42);
	EXPECT_EQ(record.self, thread);
	EXPECT_STREQ(record.name, "http:control");

	// Joined threads are gone.
	EXPECT_EQ(wait_for_thread(thread, &returnValue), B_BAD_THREAD_ID);
	EXPECT_EQ(resume_thread(thread), B_BAD_THREAD_ID);
	EXPECT_EQ(find_thread("http:control"), B_NAME_NOT_FOUND);
}


TEST(ThreadTest, LongNamesAreCutToWhatLinuxKeeps)
{
	ThreadRecord record;
	thread_id thread = spawn_thread(record_thread, "a-rather-long-thread-name",
		B_NORMAL_PRIORITY, &record);
	ASSERT_GT(thread, 0);
	ASSERT_EQ(resume_thread(thread), B_OK);
	ASSERT_EQ(wait_for_thread(thread, nullptr), B_OK);
	// Linux keeps 16 bytes with the terminator, so 15 of the 25 characters remain. The long name
	// is cut, not refused.
	EXPECT_STREQ(record.name, "a-rather-long-t");
}


TEST(ThreadTest, WaitingStartsASuspendedThread)
{
	ThreadRecord record;
	thread_id thread = spawn_thread(record_thread, "never resumed", B_LOW_PRIORITY, &record);
	ASSERT_GT(thread, 0);
	status_t returnValue = B_ERROR;
	// Nobody calls resume_thread() here, so a wait that did not start the thread itself would
	// never return.
	ASSERT_EQ(wait_for_thread(thread, &returnValue), B_OK);
	EXPECT_TRUE(record.ran.load());
	EXPECT_EQ(returnValue, 42);
}


TEST(ThreadTest, IdsAndBadArguments)
{
	thread_id self = find_thread(nullptr);
	EXPECT_GT(self, 0);
	EXPECT_EQ(find_thread(nullptr), self);
	// A thread that joined itself would wait forever, so the call has to fail at once.
	EXPECT_EQ(wait_for_thread(self, nullptr), B_BAD_THREAD_ID);
	EXPECT_EQ(wait_for_thread(-5, nullptr), B_BAD_THREAD_ID);
	EXPECT_EQ(resume_thread(987654321), B_BAD_THREAD_ID);
	EXPECT_LT(spawn_thread(nullptr, "null", B_NORMAL_PRIORITY, nullptr), 0);

	// One record for each thread, so that every id can be matched with the thread that saw it as
	// its own.
	ThreadRecord first;
	ThreadRecord second;
	thread_id a = spawn_thread(record_thread, "a", B_NORMAL_PRIORITY, &first);
	thread_id b = spawn_thread(record_thread, "b", B_NORMAL_PRIORITY, &second);
	ASSERT_GT(a, 0);
	ASSERT_GT(b, 0);
	EXPECT_NE(a, b);
	EXPECT_NE(a, self);
	resume_thread(a);
	resume_thread(b);
	EXPECT_EQ(wait_for_thread(a, nullptr), B_OK);
	EXPECT_EQ(wait_for_thread(b, nullptr), B_OK);
	EXPECT_EQ(first.self, a);
	EXPECT_EQ(second.self, b);
}


TEST(ThreadTest, ClocksAndSnooze)
{
	bigtime_t start = system_time();
	EXPECT_EQ(snooze(20000), B_OK);
	bigtime_t elapsed = system_time() - start;
	// Only the lower bound is checked, because a busy machine may wake the thread much later.
	EXPECT_GE(elapsed, 20000);
	EXPECT_EQ(snooze(0), B_OK);
	EXPECT_EQ(snooze(-1), B_OK);

	// Microseconds since the epoch: after 2020 and close to time().
	bigtime_t now = real_time_clock_usecs();
	EXPECT_GT(now, 1577836800LL * 1000000);
	// The two clocks are read one after the other and may fall on either side of a full second, so
	// a difference of 1 is allowed.
	EXPECT_LT(std::abs(now / 1000000 - static_cast<bigtime_t>(time(nullptr))), 2);
}


TEST(ThreadTest, DebuggerPrintsTheMessageAndAborts)
{
	// This style runs the test binary anew for the dying child, which avoids continuing in a fork
	// of a process that may have other threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(debugger("Parsing fields before the status line"),
		"^Parsing fields before the status line\n");
}

} // namespace
