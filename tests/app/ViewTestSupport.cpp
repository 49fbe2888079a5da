// Helpers of the view tests.
#include "ViewTestSupport.h"

#include <FieldMessages.h>
#include <RequestFieldsView.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>
#include <QVBoxLayout>


void
process_events()
{
	for (int round = 0; round < 10; round++) {
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		QCoreApplication::processEvents(QEventLoop::AllEvents);
		QCoreApplication::sendPostedEvents();
	}
}


bool
wait_until(const std::function<bool()>& condition, int timeoutMsecs)
{
	QElapsedTimer clock;
	clock.start();
	while (!condition()) {
		if (clock.elapsed() > timeoutMsecs)
			return false;
		QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
	}
	return true;
}


void
type_text(QWidget* widget, const QString& text)
{
	for (char32_t c : text.toUcs4()) {
		if (c < 0x80)
			QTest::keyClick(widget, static_cast<char>(c));
		else {
			QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString::fromUcs4(&c, 1),
				Qt::NoModifier);
		}
	}
}


HostWindow::HostWindow()
	:
	MessageTarget(this)
{
	fLayout = new QVBoxLayout(this);
	fFieldsView = new RequestFieldsView(this);
	fLayout->addWidget(fFieldsView);
}


HostWindow::~HostWindow() = default;


void
HostWindow::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case ADD_CHANGE_FIELD_MESSAGE:
		case CLEAR_FIELDS_WITH_TAG:
			fFieldsView->MessageReceived(message);
			break;
		default:
			otherMessages.push_back(*message);
			break;
	}
}


std::vector<QString>
HostWindow::Rows() const
{
	std::vector<QString> rows;
	for (int i = 0; i < fFieldsView->CountRows(); i++) {
		const RequestFieldRow& row = fFieldsView->RowAt(i);
		QString text = QString::fromUtf8(row.Key().String()) + QLatin1Char('=')
			+ QString::fromUtf8(row.Value().String());
		if (row.IsSystem())
			text += QStringLiteral(" (system)");
		rows.push_back(text);
	}
	return rows;
}


bool
HostWindow::event(QEvent* event)
{
	if (DispatchMessageEvent(event))
		return true;
	return QWidget::event(event);
}


void
HostWindow::_AddWidget(QWidget* widget)
{
	widget->setParent(this);
	fLayout->addWidget(widget);
}


status_t
RecordingPort::Post(BMessage&& message)
{
	std::scoped_lock lock(fLock);
	fMessages.push_back(std::move(message));
	return B_OK;
}


std::vector<BMessage>
RecordingPort::Messages() const
{
	std::scoped_lock lock(fLock);
	return fMessages;
}
