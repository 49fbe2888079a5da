#include "Handler.h"

#include "Looper.h"


BHandler::BHandler(const char* name)
	: fName(name)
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
