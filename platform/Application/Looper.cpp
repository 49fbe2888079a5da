#include "Looper.h"

#include <Kernel/OS.h>

#include <condition_variable>
#include <utility>
#include <vector>

#include <pthread.h>

// The looper's queue is its port: messengers and PostMessage append to it, the
// looper's thread takes from it. It outlives the looper while messengers hold it,
// and reports the target gone once the looper has quit.
//
// The thread takes everything queued at once and delivers it outside the lock,
// and a sender wakes it only when it is asleep, so a flood of messages costs one
// wake-up per batch rather than per message. The two vectors trade places and
// keep their storage, so a steady flow allocates nothing.
class LooperPort : public BMessagePort, public std::enable_shared_from_this<LooperPort> {
public:
	// A token of 0 is the looper itself.
	struct Entry {
		BMessage message;
		uint64 handlerToken;
	};

	status_t Post(BMessage&& message) override { return Push(&message, 1, 0); }
	status_t PostMany(BMessage* messages, size_t count) override
	{
		return Push(messages, count, 0);
	}

	bool IsValid() const override
	{
		std::scoped_lock lock(fLock);
		return fOpen;
	}

	// Queues the messages for the handler with that token (0: the looper itself).
	status_t Push(BMessage* messages, size_t count, uint64 handlerToken)
	{
		bool wake;
		{
			std::scoped_lock lock(fLock);
			if (!fOpen)
				return B_BAD_PORT_ID;
			for (size_t i = 0; i < count; i++)
				fQueue.push_back(Entry{std::move(messages[i]), handlerToken});
			wake = std::exchange(fReaderAsleep, false);
		}
		if (wake && !BMessageWakeUpBatch::Defer([port = shared_from_this()]() {
				port->fCondition.notify_one();
			})) {
			fCondition.notify_one();
		}
		return B_OK;
	}

	// Waits for messages and hands over all that are queued, in order, in
	// `batch` (which must be empty); false once the port is closed and drained.
	bool TakeAll(std::vector<Entry>& batch)
	{
		std::unique_lock lock(fLock);
		while (fQueue.empty() && fOpen) {
			fReaderAsleep = true;
			fCondition.wait(lock);
		}
		fReaderAsleep = false;
		if (fQueue.empty())
			return false;
		batch.swap(fQueue);
		return true;
	}

	void Close()
	{
		{
			std::scoped_lock lock(fLock);
			fOpen = false;
		}
		fCondition.notify_all();
	}

	void Clear()
	{
		std::scoped_lock lock(fLock);
		fQueue = std::vector<Entry>();
	}

private:
	mutable std::mutex fLock;
	std::condition_variable fCondition;
	std::vector<Entry> fQueue;
	bool fReaderAsleep = false;
	bool fOpen = true;
};


// The port of a messenger for one handler: it posts into the looper's queue for
// that handler, and is valid as long as the looper takes messages. A message for a
// handler that has left the looper by then is not delivered.
class HandlerPort : public BMessagePort {
public:
	HandlerPort(std::shared_ptr<LooperPort> port, uint64 handlerToken)
		:
		fPort(std::move(port)),
		fHandlerToken(handlerToken)
	{
	}

	status_t Post(BMessage&& message) override { return fPort->Push(&message, 1, fHandlerToken); }
	status_t PostMany(BMessage* messages, size_t count) override
	{
		return fPort->Push(messages, count, fHandlerToken);
	}
	bool IsValid() const override { return fPort->IsValid(); }

private:
	std::shared_ptr<LooperPort> fPort;
	uint64 fHandlerToken;
};


BLooper::BLooper(const char* name)
	:
	BHandler(name),
	fPort(std::make_shared<LooperPort>())
{
	AddHandler(this);
}


BLooper::~BLooper()
{
	if (IsLooperThread())
		debugger("BLooper deleted on its own thread");
	Quit();
	fPort->Clear();

	std::scoped_lock lock(fHandlerLock);
	for (BHandler* handler : fHandlers)
		handler->fLooper.store(nullptr, std::memory_order_release);
	fHandlers.clear();
}


status_t
BLooper::Run()
{
	std::scoped_lock lock(fRunLock);
	if (fStarted)
		return B_BUSY;
	fStarted = true;
	fThread = std::thread(&BLooper::_Loop, this);
	fThreadId = fThread.get_id();

	// Linux keeps 15 characters of a thread name.
	BString name(Name()[0] != '\0' ? Name() : "looper");
	name.Truncate(15);
	pthread_setname_np(fThread.native_handle(), name.String());
	return B_OK;
}


void
BLooper::Quit()
{
	fPort->Close();

	std::thread thread;
	{
		std::scoped_lock lock(fRunLock);
		if (fStarted && fThreadId == std::this_thread::get_id())
			return;
		thread = std::move(fThread);
	}
	if (thread.joinable()) {
		thread.join();
		// The id of an ended thread may be given to a new one.
		std::scoped_lock lock(fRunLock);
		fThreadId = std::thread::id();
	}
}


bool
BLooper::QuitRequested()
{
	return true;
}


bool
BLooper::IsLooperThread() const
{
	std::scoped_lock lock(fRunLock);
	return fStarted && fThreadId == std::this_thread::get_id();
}


status_t
BLooper::PostMessage(uint32 what)
{
	return PostMessage(BMessage(what), nullptr);
}


status_t
BLooper::PostMessage(const BMessage* message, BHandler* handler)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	return PostMessage(BMessage(*message), handler);
}


status_t
BLooper::PostMessage(BMessage&& message, BHandler* handler)
{
	if (handler != nullptr && handler->Looper() != this)
		return B_BAD_HANDLER;
	return fPort->Push(&message, 1, handler != nullptr ? handler->fToken : 0);
}


void
BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (handler == this && message->what == B_QUIT_REQUESTED) {
		if (QuitRequested())
			Quit();
		return;
	}
	handler->MessageReceived(message);
}


void
BLooper::AddHandler(BHandler* handler)
{
	if (handler == nullptr)
		return;
	BLooper* current = handler->Looper();
	if (current == this)
		return;
	if (current != nullptr)
		current->RemoveHandler(handler);

	std::scoped_lock lock(fHandlerLock);
	fHandlers.push_back(handler);
	handler->fLooper.store(this, std::memory_order_release);
}


bool
BLooper::RemoveHandler(BHandler* handler)
{
	if (handler == nullptr || handler == this)
		return false;

	std::scoped_lock dispatchLock(fDispatchLock);
	std::scoped_lock lock(fHandlerLock);
	for (auto it = fHandlers.begin(); it != fHandlers.end(); ++it) {
		if (*it == handler) {
			fHandlers.erase(it);
			handler->fLooper.store(nullptr, std::memory_order_release);
			return true;
		}
	}
	return false;
}


int32
BLooper::CountHandlers() const
{
	std::scoped_lock lock(fHandlerLock);
	return static_cast<int32>(fHandlers.size());
}


BMessenger
BLooper::Messenger() const
{
	return BMessenger(fPort);
}


std::shared_ptr<BMessagePort>
BLooper::_PortFor(const BHandler* handler) const
{
	// The looper's own messages go through its port unchanged.
	if (handler == this)
		return fPort;
	return std::make_shared<HandlerPort>(fPort, handler->fToken);
}


BHandler*
BLooper::_HandlerFor(uint64 token) const
{
	std::scoped_lock lock(fHandlerLock);
	for (BHandler* entry : fHandlers) {
		if (entry->fToken == token)
			return entry;
	}
	return nullptr;
}


void
BLooper::_Loop()
{
	// The storage of a batch is kept at this size: a flood gives what it took
	// beyond it back, and the memory a looper holds does not depend on its past.
	constexpr size_t kKeptCapacity = 256;
	std::vector<LooperPort::Entry> batch;
	batch.reserve(kKeptCapacity);
	while (fPort->TakeAll(batch)) {
		for (LooperPort::Entry& entry : batch) {
			// Looked up by token under the dispatch lock: the handler found is the
			// one the message was posted for, and it cannot leave until the
			// delivery ends.
			std::scoped_lock lock(fDispatchLock);
			BHandler* handler = _HandlerFor(entry.handlerToken != 0 ? entry.handlerToken : fToken);
			if (handler == nullptr)
				continue;
			DispatchMessage(&entry.message, handler);
		}
		batch.clear();
		if (batch.capacity() != kKeptCapacity) {
			batch = std::vector<LooperPort::Entry>();
			batch.reserve(kKeptCapacity);
		}
	}
}
