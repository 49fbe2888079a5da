// The observer of the benchmark's session: a BLooper whose own thread takes every
// message the session posts and reads its fields, as the application's window
// does, so the cost of producing, handing over and consuming the messages is part
// of every figure. It keeps counts only, never the messages.
#pragma once

#include <Application/Looper.h>
#include <Application/Messenger.h>
#include <Support/String.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

struct ObserverCounts {
	uint64_t messages = 0;
	uint64_t downloadProgress = 0;
	uint64_t bytesWrittenMessages = 0;
	int64_t bytesDownloaded = 0;	// sum of DownloadProgress NumBytes
	int64_t bytesWritten = 0;		// sum of BytesWritten NumBytes
	uint64_t completed = 0;
	uint64_t succeeded = 0;
	uint64_t warnings = 0;
	uint64_t errors = 0;
	BString firstError;
};


class CountingObserver : public BLooper {
public:
	CountingObserver();
	~CountingObserver() override;

	void MessageReceived(BMessage* message) override;

	// Waits until `count` RequestCompleted messages have been handled, at most
	// `timeoutSeconds`. False when the time ran out. A request's completion is
	// its last message, so nothing of it is left to handle then.
	bool WaitForCompletions(uint64_t count, double timeoutSeconds);
	ObserverCounts Counts() const;

	static std::pair<std::shared_ptr<CountingObserver>, BMessenger> Create();

private:
	mutable std::mutex fLock;
	std::condition_variable fProgress;
	ObserverCounts fCounts;
};
