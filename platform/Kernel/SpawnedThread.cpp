/*
 * Backs each spawned id with a shared object holding a std::thread that starts at once but blocks
 * on a gate before calling its function. Spawn starts the thread and then enters it in a global
 * table, where Find and FindByName look it up. Resume opens the gate; Wait opens it too, joins,
 * drops the table entry and hands out the result. The table lock guards the map, while each
 * object's fLock guards its resumed and joining flags.
 */
#include "SpawnedThread.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <system_error>
#include <unordered_map>

namespace {

// Linux keeps 15 bytes of a thread name.
constexpr size_t kMaxThreadNameLength = 15;

struct ThreadTable {
	std::mutex lock;
	std::unordered_map<thread_id, std::shared_ptr<SpawnedThread>> entries;
};


ThreadTable&
thread_table()
{
	// Never destroyed: a thread that nobody waits for may outlive main().
	static ThreadTable* table = new ThreadTable;
	return *table;
}


std::atomic<thread_id> sNextThreadId{1};
// Zero means no id has been given to this thread yet; real ids start at 1.
thread_local thread_id tCurrentThread = 0;


thread_id
next_thread_id()
{
	thread_id id = sNextThreadId.fetch_add(1, std::memory_order_relaxed);
	return id > 0 ? id : B_BAD_THREAD_ID;
}

} // namespace


SpawnedThread::SpawnedThread(thread_id id, thread_func function, const char* name, void* data)
	:
	fId(id),
	fFunction(function),
	fName(name != nullptr ? name : ""),
	fData(data)
{
}


SpawnedThread::~SpawnedThread()
{
	// Only reached through Wait() (which joins) or a failed start.
	if (fThread.joinable())
		fThread.detach();
}


thread_id
SpawnedThread::Spawn(thread_func function, const char* name, void* data)
{
	if (function == nullptr)
		return B_BAD_VALUE;
	thread_id id = next_thread_id();
	if (id < 0)
		return B_BAD_THREAD_ID;
	auto thread = std::make_shared<SpawnedThread>(id, function, name, data);
	// The new thread stops at its gate, so its function cannot run before the table entry below
	// exists.
	status_t status = thread->_Start();
	if (status != B_OK)
		return status;

	ThreadTable& table = thread_table();
	std::scoped_lock lock(table.lock);
	table.entries.emplace(id, std::move(thread));
	return id;
}


std::shared_ptr<SpawnedThread>
SpawnedThread::Find(thread_id id)
{
	ThreadTable& table = thread_table();
	std::scoped_lock lock(table.lock);
	auto found = table.entries.find(id);
	return found != table.entries.end() ? found->second : nullptr;
}


thread_id
SpawnedThread::FindByName(const char* name)
{
	ThreadTable& table = thread_table();
	std::scoped_lock lock(table.lock);
	for (const auto& [id, thread] : table.entries) {
		if (thread->fName == name)
			return id;
	}
	return B_NAME_NOT_FOUND;
}


thread_id
SpawnedThread::Current()
{
	if (tCurrentThread == 0)
		tCurrentThread = next_thread_id();
	return tCurrentThread;
}


status_t
SpawnedThread::Resume()
{
	{
		// Setting the flag under the lock keeps the wakeup from falling between the waiter's check
		// and its sleep.
		std::scoped_lock lock(fLock);
		fResumed = true;
	}
	fGate.notify_one();
	return B_OK;
}


status_t
SpawnedThread::Wait(status_t* returnValue)
{
	// A thread joining itself would never return.
	if (fId == Current())
		return B_NOT_ALLOWED;
	{
		std::scoped_lock lock(fLock);
		// Only the first waiter may join; a later one gets B_BAD_THREAD_ID.
		if (fJoining)
			return B_BAD_THREAD_ID;
		fJoining = true;
	}
	Resume();
	fThread.join();
	{
		ThreadTable& table = thread_table();
		std::scoped_lock lock(table.lock);
		// This may drop the table's last reference, so the caller must hold its own shared_ptr for
		// the read of fReturnValue below.
		table.entries.erase(fId);
	}
	if (returnValue != nullptr)
		*returnValue = fReturnValue;
	return B_OK;
}


status_t
SpawnedThread::_Start()
{
	try {
		// The table (or the waiter) holds the object until after the join, so
		// the thread may use `this` for its whole life.
		fThread = std::thread(&SpawnedThread::_Run, this);
	} catch (const std::system_error& error) {
		return status_from_errno(error.code().value());
	}
	return B_OK;
}


void
SpawnedThread::_Run()
{
	tCurrentThread = fId;
	char name[kMaxThreadNameLength + 1] = {};
	strncpy(name, fName.String(), kMaxThreadNameLength);
	pthread_setname_np(pthread_self(), name);

	{
		std::unique_lock lock(fLock);
		fGate.wait(lock, [this] { return fResumed; });
	}
	fReturnValue = fFunction(fData);
}
