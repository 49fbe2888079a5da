// A recursive lock and its scoped guard.
#pragma once

#include <mutex>

// The owning thread may lock again without blocking, and must unlock as many times before another
// thread gets in.
class BLocker {
public:
	BLocker() = default;
	explicit BLocker(const char*) {}

	bool Lock() { fMutex.lock(); return true; }
	void Unlock() { fMutex.unlock(); }

	// For std::scoped_lock and std::unique_lock.
	void lock() { fMutex.lock(); }
	void unlock() { fMutex.unlock(); }
	bool try_lock() { return fMutex.try_lock(); }

private:
	std::recursive_mutex fMutex;
};


class BAutolock {
public:
	explicit BAutolock(BLocker& locker) : fLocker(locker) { fLocker.Lock(); }
	// The pointer is dereferenced at once, so it must not be null.
	explicit BAutolock(BLocker* locker) : fLocker(*locker) { fLocker.Lock(); }
	~BAutolock() { fLocker.Unlock(); }
	BAutolock(const BAutolock&) = delete;
	BAutolock& operator=(const BAutolock&) = delete;

	// Always true: the constructor returns only once the lock is held, and only the destructor
	// releases it.
	bool IsLocked() const { return true; }

private:
	BLocker& fLocker;
};
