/*
 * Resolves a handler or looper to a shared port and passes messages on to it. Separately, it keeps
 * a per-thread list of reader wake-ups, which ports fill through Defer and the outermost batch
 * runs when it ends.
 */
#include "Messenger.h"

#include "Handler.h"
#include "Looper.h"

#include <vector>

// A messenger is a thin handle: all delivery, and the decision whether a target
// is still there, belongs to the port it holds.


BMessagePort::~BMessagePort() = default;


namespace {

struct WakeUpBatch {
	int depth = 0;
	std::vector<std::function<void()>> wakes;
};

// One per thread, so it needs no lock and a batch cannot hold back another thread's wake-ups.
thread_local WakeUpBatch tWakeUpBatch;

} // namespace


BMessageWakeUpBatch::BMessageWakeUpBatch()
{
	tWakeUpBatch.depth++;
}


BMessageWakeUpBatch::~BMessageWakeUpBatch()
{
	// With two nested batches, the inner end takes depth from 2 to 1 and returns; the outer one
	// reaches 0 and runs the wakes.
	if (--tWakeUpBatch.depth > 0)
		return;
	// A wake-up does not post, so no new ones come in while these run.
	for (std::function<void()>& wake : tWakeUpBatch.wakes)
		wake();
	tWakeUpBatch.wakes.clear();
}


/*static*/ bool
BMessageWakeUpBatch::Defer(std::function<void()>&& wake)
{
	if (tWakeUpBatch.depth == 0)
		return false;
	tWakeUpBatch.wakes.push_back(std::move(wake));
	return true;
}


status_t
BMessagePort::PostMany(BMessage* messages, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		// Stops at the first failure: if the second of three is refused, the first stays queued
		// and the third is not touched.
		status_t status = Post(std::move(messages[i]));
		if (status != B_OK)
			return status;
	}
	return B_OK;
}


BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
	// On an error fPort stays null, so later sends return B_BAD_PORT_ID.
	status_t status = B_OK;
	if (handler != nullptr) {
		const BLooper* owner = handler->Looper();
		if (owner == nullptr)
			status = B_BAD_HANDLER;
		else if (looper != nullptr && looper != owner)
			status = B_MISMATCHED_VALUES;
		else
			fPort = owner->_PortFor(handler);
	} else if (looper != nullptr)
		fPort = looper->_PortFor(looper);
	else
		status = B_BAD_VALUE;
	if (result != nullptr)
		*result = status;
}


status_t
BMessenger::SendMessage(uint32 what) const
{
	return SendMessage(BMessage(what));
}


status_t
BMessenger::SendMessage(const BMessage* message, BHandler*, bigtime_t) const
{
	if (message == nullptr)
		return B_BAD_VALUE;
	// Sends a copy, so the caller's message stays intact.
	return SendMessage(BMessage(*message));
}


status_t
BMessenger::SendMessage(BMessage&& message) const
{
	if (fPort == nullptr)
		return B_BAD_PORT_ID;
	return fPort->Post(std::move(message));
}


status_t
BMessenger::SendMessages(BMessage* messages, size_t count) const
{
	if (fPort == nullptr)
		return B_BAD_PORT_ID;
	// Comes after the port test, so an empty send without a port still fails.
	if (count == 0)
		return B_OK;
	return fPort->PostMany(messages, count);
}
