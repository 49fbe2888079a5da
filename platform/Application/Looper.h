// A looper owns a thread that takes messages from its queue, in the order they
// were posted, and hands each to its target handler. The queue is unbounded, so
// posting never blocks; once the looper quits, posting fails with B_BAD_PORT_ID.
#pragma once

#include <Application/Handler.h>
#include <Application/Messenger.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class LooperPort;

class BLooper : public BHandler {
public:
	explicit BLooper(const char* name = nullptr);
	// Quits and joins the thread. A subclass that overrides MessageReceived or
	// DispatchMessage calls Quit() in its own destructor, so no message reaches a
	// half-destroyed object.
	~BLooper() override;

	// Starts the thread ("name", or "looper"); messages posted before are then
	// delivered. B_BUSY when it already ran.
	status_t Run();
	// Stops taking messages, lets the thread deliver those already queued and
	// ends it. Called from another thread it returns once the thread has ended;
	// called from a handler on the looper's thread it returns at once and the
	// thread ends after the current message. Repeated calls do nothing.
	void Quit();
	// Asked when the looper itself receives B_QUIT_REQUESTED; true quits.
	virtual bool QuitRequested();

	// A null handler means the looper itself. A handler must have been added to
	// this looper; a message for a handler removed before its delivery is dropped.
	status_t PostMessage(uint32 what);
	status_t PostMessage(const BMessage* message, BHandler* handler = nullptr);
	status_t PostMessage(BMessage&& message, BHandler* handler = nullptr);

	// Runs on the looper's thread for every message.
	virtual void DispatchMessage(BMessage* message, BHandler* handler);

	void AddHandler(BHandler* handler);
	// Returns once no delivery to the handler is under way (unless called on the
	// looper's thread). False when the handler did not belong to this looper.
	bool RemoveHandler(BHandler* handler);
	int32 CountHandlers() const;

	// A messenger for the looper itself; every call gives the same port.
	BMessenger Messenger() const;
	bool IsLooperThread() const;

private:
	friend class BMessenger;

	// The port of a messenger for one of this looper's handlers.
	std::shared_ptr<BMessagePort> _PortFor(const BHandler* handler) const;
	void _Loop();
	// The handler of this looper with that token; null when it has left.
	BHandler* _HandlerFor(uint64 token) const;

	std::shared_ptr<LooperPort> fPort;
	std::thread fThread;
	std::thread::id fThreadId;
	mutable std::mutex fRunLock;
	bool fStarted = false;

	// Held while a message is handed to a handler, so RemoveHandler can wait for
	// a delivery that is under way.
	mutable std::recursive_mutex fDispatchLock;
	mutable std::mutex fHandlerLock;
	std::vector<BHandler*> fHandlers;
};
