// The receiving side of the message protocol between the front end's views. A
// widget that is a MessageTarget owns a port bound to itself; messages posted
// through its Messenger() arrive as events and reach MessageReceived() on the
// widget's thread. The window that hosts the editors is a MessageTarget too: the
// editors find it as their top-level widget and post their field updates to it.
#pragma once

#include <Application/Messenger.h>

#include <memory>

class QEvent;
class QObject;
class QWidget;
class QtMessagePort;

class MessageTarget {
public:
	MessageTarget(const MessageTarget&) = delete;
	MessageTarget& operator=(const MessageTarget&) = delete;
	virtual ~MessageTarget();

	virtual void MessageReceived(BMessage* message) = 0;

	// A messenger to this target; it turns invalid when the target is destroyed.
	BMessenger Messenger() const;

	// The messenger of the window that hosts `widget`: its top-level widget when
	// that is a MessageTarget, otherwise an invalid messenger (a view standing on
	// its own has nobody to tell).
	static BMessenger WindowMessenger(const QWidget* widget);

protected:
	// `self` is the object the port delivers to: the widget that derives from
	// this class, passing `this`.
	explicit MessageTarget(QObject* self);

	// For the widget's event() override: hands a message event to
	// MessageReceived and returns true; returns false for any other event.
	bool DispatchMessageEvent(QEvent* event);

private:
	std::shared_ptr<QtMessagePort> fPort;
};
