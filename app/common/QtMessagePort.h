// A message port bound to a Qt object. Posting wraps the message in an event and
// queues it for the object's thread, where the object's event() hands it on; a
// port whose object is gone (or was detached from it) refuses the message.
#pragma once

#include <Application/Messenger.h>

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <mutex>

class QtMessagePort : public BMessagePort {
public:
	// The event that carries one message to the bound object.
	class Event : public QEvent {
	public:
		explicit Event(BMessage&& message);
		~Event() override;

		BMessage& Message() { return fMessage; }

		// The event type, registered with Qt on first use.
		static QEvent::Type Type();

	private:
		BMessage fMessage;
	};

	explicit QtMessagePort(QObject* target);
	~QtMessagePort() override;

	// May be called from any thread. Never blocks on the receiver.
	status_t Post(BMessage&& message) override;
	bool IsValid() const override;

	// Cuts the port from its object; called by the object's owner on the object's
	// thread before the object is destroyed, so that no thread posts to an object
	// that is halfway gone. Messages already queued are dropped with the object.
	void Detach();

private:
	mutable std::mutex fLock;
	QPointer<QObject> fTarget;
};
