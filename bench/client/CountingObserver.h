// The observer of the benchmark's session: a message port whose own thread takes
// every message the session posts and reads its fields, as the application's
// window does, so the cost of producing and consuming the messages is part of
// every figure. It keeps counts only, never the messages.
#pragma once

#include <Application/Messenger.h>
#include <Support/String.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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


class CountingObserver : public BMessagePort {
public:
	CountingObserver();
	~CountingObserver() override;

	status_t Post(BMessage&& message) override;
	bool IsValid() const override;

	// Waits until `count` RequestCompleted messages have been handled and nothing
	// else is queued or in hand, at most `timeoutSeconds`. False when the time ran
	// out.
	bool WaitForCompletions(uint64_t count, double timeoutSeconds);
	ObserverCounts Counts() const;

	static std::pair<std::shared_ptr<CountingObserver>, BMessenger> Create();

private:
	void _Run();
	void _Handle(const BMessage& message);

	mutable std::mutex fLock;
	std::condition_variable fWork;
	std::condition_variable fProgress;
	std::vector<BMessage> fQueue;
	bool fQuitting = false;
	bool fBusy = false;		// a batch is being handled outside the lock
	ObserverCounts fCounts;
	std::thread fThread;
};
