// A port that keeps what it receives: a waitable, thread-safe queue that tests use
// as the observer of a session. Every message posted is recorded in order; Wait and
// WaitFor take the unread ones with a deadline.
#pragma once

#include <Application/Messenger.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

class MessageQueuePort : public BMessagePort {
public:
	MessageQueuePort() = default;

	// B_BAD_PORT_ID once the port is closed.
	status_t Post(BMessage&& message) override;
	bool IsValid() const override;

	// Takes the oldest unread message, waiting up to timeout microseconds
	// (B_INFINITE_TIMEOUT: no limit). Nothing when the time passes, or when the
	// port is closed and nothing is left to read.
	std::optional<BMessage> Wait(bigtime_t timeout = B_INFINITE_TIMEOUT);
	// Reads on until a message with this code, which it returns; the messages
	// passed over on the way count as read (they stay in History()).
	std::optional<BMessage> WaitFor(uint32 what, bigtime_t timeout = B_INFINITE_TIMEOUT);

	// Makes the port invalid: later posts fail, waiters wake up.
	void Close();

	// Every message posted so far, read or not, in order; and their codes.
	std::vector<BMessage> History() const;
	std::vector<uint32> Codes() const;
	size_t CountUnread() const;

	// A messenger on a new port of this kind, for the common test set-up.
	static std::pair<std::shared_ptr<MessageQueuePort>, BMessenger> Create();

private:
	std::optional<BMessage> _Wait(std::optional<uint32> what, bigtime_t timeout);

	mutable std::mutex fLock;
	std::condition_variable fCondition;
	std::vector<BMessage> fMessages;
	size_t fNextUnread = 0;
	bool fOpen = true;
};
