// How long the debug log holds up the event loop while a request floods it: a
// thread posts 300,000 observer events in bursts of 1,000 to a window that hands
// each to ResponseTabView::AddDebugMessage, as the main window does, while the
// Debug tab is on screen. A 1 ms heartbeat timer measures the longest time the
// loop could not serve it; the time spent in event handlers is summed.
#include <MessageTarget.h>
#include <ResponseTabView.h>

#include <NetworkMisc.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace BPrivate::Network;

namespace {

constexpr int kBursts = 300;
constexpr int kEventsPerBurst = 1000;
constexpr int kEvents = kBursts * kEventsPerBurst;


// Times every event handled straight from the event loop (not nested ones).
class TimingApplication : public QApplication {
public:
	using QApplication::QApplication;

	bool notify(QObject* receiver, QEvent* event) override
	{
		if (fDepth > 0)
			return QApplication::notify(receiver, event);
		fDepth++;
		QElapsedTimer timer;
		timer.start();
		const bool result = QApplication::notify(receiver, event);
		const qint64 elapsed = timer.nsecsElapsed();
		fDepth--;
		fBusyNsecs += elapsed;
		fLongestNsecs = std::max(fLongestNsecs, elapsed);
		return result;
	}

	qint64 fBusyNsecs = 0;
	qint64 fLongestNsecs = 0;

private:
	int fDepth = 0;
};


class BenchWindow : public QWidget, public MessageTarget {
public:
	BenchWindow()
		:
		MessageTarget(this)
	{
		fResponseView = new ResponseTabView(this);
		QVBoxLayout* layout = new QVBoxLayout(this);
		layout->addWidget(fResponseView);
		fResponseView->setCurrentIndex(2);
	}

	void MessageReceived(BMessage* message) override
	{
		fResponseView->AddDebugMessage(message);
		fHandled.fetch_add(1, std::memory_order_release);
	}

	int Rows() const
	{
		return fResponseView->findChild<QTreeView*>(QStringLiteral("Debug"))->model()->rowCount();
	}

	std::atomic<int> fHandled = 0;

protected:
	bool event(QEvent* event) override
	{
		if (DispatchMessageEvent(event))
			return true;
		return QWidget::event(event);
	}

private:
	ResponseTabView* fResponseView;
};


BMessage
make_event(int i)
{
	// The mix of a download: progress and write counts, a few others.
	switch (i % 4) {
		case 0:
		case 1:
		{
			BMessage message(UrlEvent::DownloadProgress);
			message.AddInt32(UrlEventData::Id, 1);
			message.AddInt64(UrlEventData::NumBytes, 8192);
			message.AddInt64(UrlEventData::TotalBytes, 2457600000LL);
			return message;
		}
		case 2:
		{
			BMessage message(UrlEvent::BytesWritten);
			message.AddInt32(UrlEventData::Id, 1);
			message.AddInt64(UrlEventData::NumBytes, 8192);
			return message;
		}
	}
	BMessage message(UrlEvent::DebugMessage);
	message.AddInt32(UrlEventData::Id, 1);
	message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugWarning);
	message.AddString(UrlEventData::DebugMessage,
		"Request is queued: too many active connections for host");
	return message;
}


// The view's own share: the same bursts handed to AddDebugMessage on the GUI
// thread, each burst followed by the event loop's turn (flush and layout).
void
measure_view_alone(QApplication& application)
{
	ResponseTabView view;
	view.resize(900, 700);
	view.setCurrentIndex(2);
	view.show();
	QTreeView* list = view.findChild<QTreeView*>(QStringLiteral("Debug"));

	std::vector<BMessage> messages;
	for (int i = 0; i < kEventsPerBurst; i++)
		messages.push_back(make_event(i));

	QElapsedTimer clock;
	qint64 adding = 0;
	qint64 longestBurst = 0;
	clock.start();
	for (int burst = 0; burst < kBursts; burst++) {
		QElapsedTimer burstClock;
		burstClock.start();
		for (const BMessage& message : messages)
			view.AddDebugMessage(&message);
		const qint64 elapsed = burstClock.nsecsElapsed();
		adding += elapsed;
		longestBurst = std::max(longestBurst, elapsed);
		application.processEvents();
	}
	while (list->model()->rowCount() < kEvents)
		application.processEvents(QEventLoop::WaitForMoreEvents, 50);
	const qint64 wall = clock.nsecsElapsed();

	std::printf("view alone, GUI thread only: %d rows\n", list->model()->rowCount());
	std::printf("  AddDebugMessage:              %8.2f ms in total, %.2f us a row, "
		"%.2f ms a burst at most\n", adding / 1e6, adding / 1e3 / kEvents, longestBurst / 1e6);
	std::printf("  wall time with flushes:       %8.2f ms\n", wall / 1e6);
}

} // namespace


int
main(int argc, char** argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	TimingApplication application(argc, argv);

	BenchWindow window;
	window.resize(900, 700);
	window.show();
	const BMessenger messenger = window.Messenger();

	// The heartbeat: the largest gap between two ticks is the longest the loop
	// was held up.
	QElapsedTimer clock;
	clock.start();
	qint64 lastTick = clock.nsecsElapsed();
	qint64 longestGap = 0;
	QTimer heartbeat;
	heartbeat.setTimerType(Qt::PreciseTimer);
	heartbeat.setInterval(1);
	QObject::connect(&heartbeat, &QTimer::timeout, [&]() {
		const qint64 now = clock.nsecsElapsed();
		longestGap = std::max(longestGap, now - lastTick);
		lastTick = now;
	});

	// The session's side: a burst, then a pause until the window has taken it,
	// as a data thread that reads more while the window catches up.
	std::atomic<bool> stop = false;
	std::thread producer([&]() {
		for (int burst = 0; burst < kBursts && !stop; burst++) {
			for (int i = 0; i < kEventsPerBurst; i++)
				messenger.SendMessage(make_event(burst * kEventsPerBurst + i));
			while (!stop
				&& window.fHandled.load(std::memory_order_acquire) < (burst + 1) * kEventsPerBurst) {
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
		}
	});

	QTimer done;
	done.setInterval(5);
	QObject::connect(&done, &QTimer::timeout, [&]() {
		if (window.fHandled.load() == kEvents && window.Rows() == kEvents)
			application.quit();
	});

	application.fBusyNsecs = 0;
	application.fLongestNsecs = 0;
	const qint64 start = clock.nsecsElapsed();
	heartbeat.start();
	done.start();
	application.exec();
	const qint64 wall = clock.nsecsElapsed() - start;
	stop = true;
	producer.join();

	std::printf("debug log: %d rows from %d-event bursts (%d of them), all waiting rows a batch\n",
		window.Rows(), kEventsPerBurst, kBursts);
	std::printf("  event loop held up at most:   %8.2f ms (heartbeat gap, 1 ms timer)\n",
		longestGap / 1e6);
	std::printf("  longest single event handled: %8.2f ms\n", application.fLongestNsecs / 1e6);
	std::printf("  time in event handlers:       %8.2f ms in total\n", application.fBusyNsecs / 1e6);
	std::printf("  wall time:                    %8.2f ms\n", wall / 1e6);
	measure_view_alone(application);
	return window.Rows() == kEvents ? 0 : 1;
}
