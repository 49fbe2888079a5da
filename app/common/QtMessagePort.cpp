// A message port bound to a Qt object, delivering through the object's event queue.
#include "QtMessagePort.h"

#include <QCoreApplication>


QtMessagePort::Event::Event(BMessage&& message)
	:
	QEvent(Type()),
	fMessage(std::move(message))
{
}


QtMessagePort::Event::~Event() = default;


QEvent::Type
QtMessagePort::Event::Type()
{
	static const QEvent::Type sType = static_cast<QEvent::Type>(QEvent::registerEventType());
	return sType;
}


QtMessagePort::QtMessagePort(QObject* target)
	:
	fTarget(target)
{
}


QtMessagePort::~QtMessagePort() = default;


status_t
QtMessagePort::Post(BMessage&& message)
{
	// The lock is held across postEvent so that Detach() cannot return, and the
	// object cannot start to be destroyed, while an event is being queued for it.
	std::scoped_lock lock(fLock);
	if (fTarget.isNull())
		return B_BAD_PORT_ID;
	QCoreApplication::postEvent(fTarget.data(), new Event(std::move(message)));
	return B_OK;
}


bool
QtMessagePort::IsValid() const
{
	std::scoped_lock lock(fLock);
	return !fTarget.isNull();
}


void
QtMessagePort::Detach()
{
	std::scoped_lock lock(fLock);
	fTarget.clear();
}
