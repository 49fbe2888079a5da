// The benchmark's observer looper.
#include "CountingObserver.h"

#include <NetworkMisc.h>

#include <chrono>

using namespace BPrivate::Network;


CountingObserver::CountingObserver()
	:
	BLooper("bench-observer")
{
}


CountingObserver::~CountingObserver()
{
	Quit();
}


// The wait predicate is tested under fLock before the first sleep, so completions counted earlier
// return at once. The count runs over the observer's whole life and is not reset: with 10 requests
// per batch, the second batch has to wait for 20.
bool
CountingObserver::WaitForCompletions(uint64_t count, double timeoutSeconds)
{
	std::unique_lock lock(fLock);
	return fProgress.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
		[&] { return fCounts.completed >= count; });
}


ObserverCounts
CountingObserver::Counts() const
{
	// The whole struct is copied under the lock, so the figures in it belong to the same moment.
	std::scoped_lock lock(fLock);
	return fCounts;
}


/*static*/ std::pair<std::shared_ptr<CountingObserver>, BMessenger>
CountingObserver::Create()
{
	auto observer = std::make_shared<CountingObserver>();
	observer->Run();
	return {observer, observer->Messenger()};
}


void
CountingObserver::MessageReceived(BMessage* message)
{
	// Read the fields as the window does, outside the lock; only the sums are
	// published under it.
	const int32 id = message->GetInt32(UrlEventData::Id, -1);
	const int64 numBytes = message->GetInt64(UrlEventData::NumBytes, 0);
	const bool success = message->GetBool(UrlEventData::Success, false);
	const uint32 debugType = message->GetUInt32(UrlEventData::DebugType, 0);
	const char* debugText = message->GetString(UrlEventData::DebugMessage, "");
	(void)id;

	bool completed = false;
	{
		std::scoped_lock lock(fLock);
		fCounts.messages++;
		switch (message->what) {
			case UrlEvent::DownloadProgress:
				fCounts.downloadProgress++;
				fCounts.bytesDownloaded += numBytes;
				break;
			case UrlEvent::BytesWritten:
				fCounts.bytesWrittenMessages++;
				fCounts.bytesWritten += numBytes;
				break;
			case UrlEvent::RequestCompleted:
				// Counted whether or not the request succeeded, so a failed request still releases
				// WaitForCompletions.
				fCounts.completed++;
				completed = true;
				if (success)
					fCounts.succeeded++;
				break;
			case UrlEvent::DebugMessage:
				if (debugType == UrlEventData::DebugWarning) {
					fCounts.warnings++;
				} else {
					fCounts.errors++;
					// Later errors only raise the count; the first text is kept.
					if (fCounts.firstError.IsEmpty())
						fCounts.firstError = debugText;
				}
				break;
			default:
				break;
		}
	}
	// Notified after the lock is released, so a woken waiter need not block on it. The count was
	// already raised under fLock, so the waiter's predicate sees it.
	if (completed)
		fProgress.notify_all();
}
