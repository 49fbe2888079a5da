#include "Messenger.h"

// A messenger is a thin handle: all delivery, and the decision whether a target
// is still there, belongs to the port it holds.


BMessagePort::~BMessagePort() = default;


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
	return SendMessage(BMessage(*message));
}


status_t
BMessenger::SendMessage(BMessage&& message) const
{
	if (fPort == nullptr)
		return B_BAD_PORT_ID;
	return fPort->Post(std::move(message));
}
