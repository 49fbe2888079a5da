/*
 * Lets a reader block for messages that other threads post. Post appends under fLock and signals
 * fCondition; both public waits end up in _Wait, which moves a read index forward instead of
 * removing messages, so the full record stays available to History and Codes.
 */
#include "MessageQueuePort.h"

#include <chrono>


status_t
MessageQueuePort::Post(BMessage&& message)
{
	{
		std::scoped_lock lock(fLock);
		if (!fOpen)
			return B_BAD_PORT_ID;
		fMessages.push_back(std::move(message));
	}
	fCondition.notify_all();
	return B_OK;
}


bool
MessageQueuePort::IsValid() const
{
	std::scoped_lock lock(fLock);
	return fOpen;
}


std::optional<BMessage>
MessageQueuePort::Wait(bigtime_t timeout)
{
	return _Wait(std::nullopt, timeout);
}


std::optional<BMessage>
MessageQueuePort::WaitFor(uint32 what, bigtime_t timeout)
{
	return _Wait(what, timeout);
}


void
MessageQueuePort::Close()
{
	{
		std::scoped_lock lock(fLock);
		fOpen = false;
	}
	fCondition.notify_all();
}


std::vector<BMessage>
MessageQueuePort::History() const
{
	std::scoped_lock lock(fLock);
	return fMessages;
}


std::vector<uint32>
MessageQueuePort::Codes() const
{
	std::scoped_lock lock(fLock);
	std::vector<uint32> codes;
	codes.reserve(fMessages.size());
	for (const BMessage& message : fMessages)
		codes.push_back(message.what);
	return codes;
}


size_t
MessageQueuePort::CountUnread() const
{
	std::scoped_lock lock(fLock);
	return fMessages.size() - fNextUnread;
}


std::pair<std::shared_ptr<MessageQueuePort>, BMessenger>
MessageQueuePort::Create()
{
	auto port = std::make_shared<MessageQueuePort>();
	return {port, BMessenger(port)};
}


std::optional<BMessage>
MessageQueuePort::_Wait(std::optional<uint32> what, bigtime_t timeout)
{
	using Clock = std::chrono::steady_clock;
	// Deadlines past a few decades would overflow the clock's arithmetic; they are
	// as good as none.
	const bool unlimited = timeout >= 1000000000000000LL;
	// Fixed once before the loop, so messages passed over do not lengthen the wait. A zero or
	// negative timeout gives a deadline of now: what is queued is still looked at first.
	const Clock::time_point deadline = unlimited ? Clock::time_point::max()
		: Clock::now() + std::chrono::microseconds(timeout > 0 ? timeout : 0);

	std::unique_lock lock(fLock);
	while (true) {
		// With codes 1, 2, 3 unread and 2 wanted, fNextUnread goes from 0 to 2 and 3 stays unread.
		while (fNextUnread < fMessages.size()) {
			const BMessage& message = fMessages[fNextUnread++];
			if (!what || message.what == *what)
				return message;
		}
		// Tested after the scan, so a closed port still hands out its backlog.
		if (!fOpen)
			return std::nullopt;
		// A timeout ends the wait only if nothing new arrived; a message posted just then gets
		// another scan.
		if (unlimited)
			fCondition.wait(lock);
		else if (fCondition.wait_until(lock, deadline) == std::cv_status::timeout
			&& fNextUnread == fMessages.size())
			return std::nullopt;
	}
}
