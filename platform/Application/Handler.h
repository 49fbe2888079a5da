// A handler is the object a message is delivered to: MessageReceived runs on the
// thread of the looper the handler belongs to.
#pragma once

#include <Application/Message.h>

#include <atomic>

class BLooper;

class BHandler {
public:
	explicit BHandler(const char* name = nullptr);
	BHandler(const BHandler&) = delete;
	BHandler& operator=(const BHandler&) = delete;
	// Leaves its looper first, waiting for a delivery to it that is under way.
	virtual ~BHandler();

	// The default ignores the message.
	virtual void MessageReceived(BMessage* message);

	// The looper the handler was added to; null when it belongs to none.
	BLooper* Looper() const { return fLooper.load(std::memory_order_acquire); }
	const char* Name() const { return fName.String(); }

private:
	friend class BLooper;

	// Names the handler in its looper's queue. Never given to another handler, so
	// a message for a deleted handler cannot reach one made later at its address.
	const uint64 fToken;
	std::atomic<BLooper*> fLooper{nullptr};
	BString fName;
};
