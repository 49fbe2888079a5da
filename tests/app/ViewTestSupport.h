// Helpers of the view tests: a stand-in for the main window that hosts editors
// and hands their field messages on to the fields editor as the window does, a
// port that records what is posted to it, and event-loop helpers.
#pragma once

#include <MessageTarget.h>

#include <Application/Messenger.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

class QVBoxLayout;
class RequestFieldsView;

// Readable failure output for Qt strings.
inline void
PrintTo(const QString& text, std::ostream* stream)
{
	*stream << '"' << text.toStdString() << '"';
}

// Delivers posted events, deferred deletions included, until nothing is left.
void process_events();

// Runs the event loop until the condition holds or the time is up; returns the
// condition's last value.
bool wait_until(const std::function<bool()>& condition, int timeoutMsecs = 5000);

// Types the text into the widget key by key; letters beyond ASCII arrive as key
// events carrying their text, as from a keyboard layout that has them.
void type_text(QWidget* widget, const QString& text);

// The window stand-in: a top-level MessageTarget holding a fields editor and any
// editors the test adds. ADD_CHANGE_FIELD_MESSAGE and CLEAR_FIELDS_WITH_TAG go to
// the fields editor synchronously, everything else is recorded.
class HostWindow : public QWidget, public MessageTarget {
public:
	HostWindow();
	~HostWindow() override;

	RequestFieldsView* Fields() const { return fFieldsView; }
	// Adds the editor to the window's layout; the window owns it.
	template<typename View>
	View* Add(View* view)
	{
		_AddWidget(view);
		return view;
	}

	void MessageReceived(BMessage* message) override;

	// "key=value" of every row of the fields editor, system rows marked with a
	// trailing " (system)".
	std::vector<QString> Rows() const;

	std::vector<BMessage> otherMessages;

protected:
	bool event(QEvent* event) override;

private:
	void _AddWidget(QWidget* widget);

	QVBoxLayout* fLayout;
	RequestFieldsView* fFieldsView;
};

// A port that keeps every message posted to it.
class RecordingPort : public BMessagePort {
public:
	status_t Post(BMessage&& message) override;
	bool IsValid() const override { return true; }

	std::vector<BMessage> Messages() const;

private:
	mutable std::mutex fLock;
	std::vector<BMessage> fMessages;
};
