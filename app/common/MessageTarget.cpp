// The receiving side of the views' message protocol.
#include "MessageTarget.h"

#include "Alert.h"
#include "QtMessagePort.h"

#include <ErrorsExt.h>

#include <QWidget>


MessageTarget::MessageTarget(QObject* self)
	:
	fPort(std::make_shared<QtMessagePort>(self))
{
}


MessageTarget::~MessageTarget()
{
	// The derived widget is already gone at this point, its QObject base not yet:
	// from now on the port refuses messages instead of queueing them for it.
	fPort->Detach();
}


BMessenger
MessageTarget::Messenger() const
{
	return BMessenger(fPort);
}


/*static*/ BMessenger
MessageTarget::WindowMessenger(const QWidget* widget)
{
	if (widget == nullptr)
		return BMessenger();
	MessageTarget* window = dynamic_cast<MessageTarget*>(widget->window());
	if (window == nullptr)
		return BMessenger();
	return window->Messenger();
}


bool
MessageTarget::DispatchMessageEvent(QEvent* event)
{
	if (event->type() != QtMessagePort::Event::Type())
		return false;

	BMessage& message = static_cast<QtMessagePort::Event*>(event)->Message();
	// An exception must not leave a Qt event handler; this is the last place to
	// stop one, and the user is told what went wrong.
	try {
		MessageReceived(&message);
	} catch (const BPrivate::Network::BError& error) {
		show_alert(dynamic_cast<QWidget*>(this), "Error", error.DebugMessage().String(), "Ok");
	} catch (const std::exception& error) {
		show_alert(dynamic_cast<QWidget*>(this), "Error", error.what(), "Ok");
	}
	return true;
}
