// The benchmark's observer thread.
#include "CountingObserver.h"

#include <NetworkMisc.h>

#include <chrono>
#include <utility>

using namespace BPrivate::Network;


CountingObserver::CountingObserver()
{
	fThread = std::thread(&CountingObserver::_Run, this);
}


CountingObserver::~CountingObserver()
{
	{
		std::scoped_lock lock(fLock);
		fQuitting = true;
	}
	fWork.notify_all();
	fThread.join();
}


status_t
CountingObserver::Post(BMessage&& message)
{
	{
		std::scoped_lock lock(fLock);
		if (fQuitting)
			return B_BAD_PORT_ID;
		fQueue.push_back(std::move(message));
	}
	fWork.notify_one();
	return B_OK;
}


bool
CountingObserver::IsValid() const
{
	std::scoped_lock lock(fLock);
	return !fQuitting;
}


bool
CountingObserver::WaitForCompletions(uint64_t count, double timeoutSeconds)
{
	std::unique_lock lock(fLock);
	return fProgress.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
		[&] { return fCounts.completed >= count && !fBusy && fQueue.empty(); });
}


ObserverCounts
CountingObserver::Counts() const
{
	std::scoped_lock lock(fLock);
	return fCounts;
}


/*static*/ std::pair<std::shared_ptr<CountingObserver>, BMessenger>
CountingObserver::Create()
{
	auto port = std::make_shared<CountingObserver>();
	return {port, BMessenger(port)};
}


// Takes the whole queue at once and handles it outside the lock, so the session's
// threads only ever wait for an append. Each batch's storage is freed with it:
// kept, it would look like memory the session left behind.
void
CountingObserver::_Run()
{
	for (;;) {
		std::vector<BMessage> batch;
		{
			std::unique_lock lock(fLock);
			fWork.wait(lock, [&] { return fQuitting || !fQueue.empty(); });
			if (fQueue.empty() && fQuitting)
				return;
			batch = std::exchange(fQueue, std::vector<BMessage>());
			fBusy = true;
		}
		for (const BMessage& message : batch)
			_Handle(message);
		batch = std::vector<BMessage>();
		{
			std::scoped_lock lock(fLock);
			fBusy = false;
		}
		fProgress.notify_all();
	}
}


void
CountingObserver::_Handle(const BMessage& message)
{
	// Read the fields as the window does, outside the lock; only the sums are
	// published under it.
	const int32 id = message.GetInt32(UrlEventData::Id, -1);
	const int64 numBytes = message.GetInt64(UrlEventData::NumBytes, 0);
	const bool success = message.GetBool(UrlEventData::Success, false);
	const uint32 debugType = message.GetUInt32(UrlEventData::DebugType, 0);
	const char* debugText = message.GetString(UrlEventData::DebugMessage, "");
	(void)id;

	std::scoped_lock lock(fLock);
	fCounts.messages++;
	switch (message.what) {
		case UrlEvent::DownloadProgress:
			fCounts.downloadProgress++;
			fCounts.bytesDownloaded += numBytes;
			break;
		case UrlEvent::BytesWritten:
			fCounts.bytesWrittenMessages++;
			fCounts.bytesWritten += numBytes;
			break;
		case UrlEvent::RequestCompleted:
			fCounts.completed++;
			if (success)
				fCounts.succeeded++;
			break;
		case UrlEvent::DebugMessage:
			if (debugType == UrlEventData::DebugWarning) {
				fCounts.warnings++;
			} else {
				fCounts.errors++;
				if (fCounts.firstError.IsEmpty())
					fCounts.firstError = debugText;
			}
			break;
		default:
			break;
	}
}
