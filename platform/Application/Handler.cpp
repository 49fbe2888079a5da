#include "Handler.h"

#include "Looper.h"


namespace {

std::atomic<uint64> gNextHandlerToken{1};

} // namespace


BHandler::BHandler(const char* name)
	: fToken(gNextHandlerToken.fetch_add(1, std::memory_order_relaxed)), fName(name)
{
}


BHandler::~BHandler()
{
	// A looper removes itself in its own destructor, before this runs.
	BLooper* looper = Looper();
	if (looper != nullptr && looper != this)
		looper->RemoveHandler(this);
}


void
BHandler::MessageReceived(BMessage*)
{
}
