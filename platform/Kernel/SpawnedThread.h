// A thread started by spawn_thread: created suspended behind a start gate,
// started by resume_thread, joined by wait_for_thread. Threads are kept in a
// table under ids that are not handed out again.
#pragma once

#include <Kernel/OS.h>
#include <Support/String.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class SpawnedThread {
public:
	SpawnedThread(thread_id id, thread_func function, const char* name, void* data);
	SpawnedThread(const SpawnedThread&) = delete;
	SpawnedThread& operator=(const SpawnedThread&) = delete;
	~SpawnedThread();

	static thread_id Spawn(thread_func function, const char* name, void* data);
	static std::shared_ptr<SpawnedThread> Find(thread_id id);
	static thread_id FindByName(const char* name);
	// The id of the calling thread; threads not made by Spawn get one on first use.
	static thread_id Current();

	status_t Resume();
	// Starts the thread if it is still suspended, joins it and removes it from
	// the table.
	status_t Wait(status_t* returnValue);

private:
	status_t _Start();
	void _Run();

	const thread_id fId;
	const thread_func fFunction;
	const BString fName;
	void* const fData;

	std::mutex fLock;
	std::condition_variable fGate;
	bool fResumed = false;
	bool fJoining = false;
	std::thread fThread;
	status_t fReturnValue = B_OK;
};
