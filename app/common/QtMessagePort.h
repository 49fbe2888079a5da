// A message port bound to a Qt object. Posting queues the message in the port and,
// when the queue was empty, posts one event for the object's thread; there the
// port hands the queued messages to the object one after another, each wrapped in
// an Event that the object's event() passes on, until the queue is empty or a few
// milliseconds have passed; then it yields to the event loop and goes on in its
// next turn. So a flood of messages costs one Qt event per turn, not one per
// message, and timers and painting keep their turn. A port whose object is gone
// (or was detached from it) refuses the message.
#pragma once

#include <Application/Messenger.h>

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <memory>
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

	// Longest a delivery runs before it yields to the event loop, in milliseconds.
	static constexpr int kDeliveryBudgetMsecs = 4;

	explicit QtMessagePort(QObject* target);
	~QtMessagePort() override;

	// May be called from any thread. Never blocks on the receiver.
	status_t Post(BMessage&& message) override;
	status_t PostMany(BMessage* messages, size_t count) override;
	bool IsValid() const override;

	// Cuts the port from its object; called by the object's owner on the object's
	// thread before the object is destroyed, so that no thread posts to an object
	// that is halfway gone. Messages already queued are dropped with the object.
	void Detach();

	// What the port and the object it delivers to share. Internal.
	struct Queue;

private:
	std::shared_ptr<Queue> fQueue;
};
