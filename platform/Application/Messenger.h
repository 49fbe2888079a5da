// Messengers and the ports behind them. A messenger holds a shared port; the port
// delivers a message to its target or reports the target gone. Posting never
// blocks the sender: a port's queue is unbounded, and a send to a target that is
// gone fails at once. The front end binds ports to its widgets; tests use a
// looper thread or a waitable queue.
#pragma once

#include <Application/Message.h>

#include <functional>
#include <memory>

class BHandler;
class BLooper;

class BMessagePort {
public:
	virtual ~BMessagePort();
	// Queues the message for its target. B_OK, or B_BAD_PORT_ID when the target is
	// gone. Must not block.
	virtual status_t Post(BMessage&& message) = 0;
	// Queues `count` messages in their order, as Post does each; the messages are
	// left moved from. A port that takes them all at once (one lock, one wake-up
	// of its reader) overrides this; the default posts them one by one.
	virtual status_t PostMany(BMessage* messages, size_t count);
	virtual bool IsValid() const = 0;
};

enum : status_t {
	B_BAD_PORT_ID = static_cast<status_t>(0x80001010),
	B_BAD_HANDLER = static_cast<status_t>(0x80001011),
};

// While one lives on a thread, the wake-ups that posting from that thread would
// give the readers of message ports wait until it ends (the outermost one, when
// they nest). Messages are queued at once and in their order; only the reader's
// wake-up waits. A thread that posts many messages in one go (a turn of the
// session's data thread) so wakes each reader once, after its work, rather than
// handing its processor to the first reader it wakes and waiting for it back.
class BMessageWakeUpBatch {
public:
	BMessageWakeUpBatch();
	~BMessageWakeUpBatch();
	BMessageWakeUpBatch(const BMessageWakeUpBatch&) = delete;
	BMessageWakeUpBatch& operator=(const BMessageWakeUpBatch&) = delete;

	// For ports: while the calling thread holds a batch, keeps `wake` to run when
	// the batch ends and returns true; otherwise returns false, and the port wakes
	// its reader itself. A port asks at most once for each time its reader sleeps.
	static bool Defer(std::function<void()>&& wake);
};


class BMessenger {
public:
	BMessenger() = default;
	explicit BMessenger(std::shared_ptr<BMessagePort> port) : fPort(std::move(port)) {}
	// A messenger for a handler that belongs to a looper, or for the looper itself
	// when handler is null. result, when given, gets B_OK, or: B_BAD_VALUE when
	// neither is given, B_BAD_HANDLER when the handler belongs to no looper,
	// B_MISMATCHED_VALUES when it belongs to another looper than the one given;
	// the messenger is invalid then.
	BMessenger(const BHandler* handler, const BLooper* looper = nullptr, status_t* result = nullptr);
	BMessenger(const BMessenger&) = default;
	BMessenger& operator=(const BMessenger&) = default;

	bool IsValid() const { return fPort != nullptr && fPort->IsValid(); }

	// replyTo and timeout are accepted for the callers' sake; no reply is ever
	// expected and the send never waits.
	status_t SendMessage(uint32 what) const;
	status_t SendMessage(const BMessage* message, BHandler* replyTo = nullptr,
		bigtime_t timeout = B_INFINITE_TIMEOUT) const;
	status_t SendMessage(BMessage&& message) const;
	// Sends the messages in their order, with one hand-over to the port; they are
	// left moved from.
	status_t SendMessages(BMessage* messages, size_t count) const;

	const std::shared_ptr<BMessagePort>& Port() const { return fPort; }
	bool operator==(const BMessenger& other) const { return fPort == other.fPort; }

private:
	std::shared_ptr<BMessagePort> fPort;
};
