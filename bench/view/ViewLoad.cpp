// The window's response view under load: a thread posts 1,000,000 observer events
// (the messages of a long download) to a window that hands each to
// ResponseTabView::AddDebugMessage, as the main window does, as fast as the
// session's data thread could post them: nothing throttles the sender. A 1 ms
// timer on the window's thread records how late each of its ticks comes. Prints
// one JSON object: the largest and the 99th percentile delay, rows per second
// until the last row is in the list, and resident memory at the end.
#include <MessageTarget.h>
#include <ResponseTabView.h>

#include <NetworkMisc.h>

#include "ProcessProbe.h"
#include "TickRecorder.h"

#include <QApplication>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace BPrivate::Network;

namespace {

constexpr int kEvents = 1000000;
// A run that takes longer than this has failed.
constexpr qint64 kDeadlineNsecs = 300LL * 1000 * 1000 * 1000;


class LoadWindow : public QWidget, public MessageTarget {
public:
	LoadWindow()
		:
		MessageTarget(this)
	{
		fResponseView = new ResponseTabView(this);
		QVBoxLayout* layout = new QVBoxLayout(this);
		layout->addWidget(fResponseView);
		// The debug tab is the one on screen, so its rows are laid out and drawn.
		fResponseView->setCurrentIndex(2);
		fDebugList = fResponseView->findChild<QTreeView*>(QStringLiteral("Debug"));
	}

	void MessageReceived(BMessage* message) override
	{
		fResponseView->AddDebugMessage(message);
		fHandled++;
	}

	int Rows() const { return fDebugList != nullptr ? fDebugList->model()->rowCount() : -1; }
	int Handled() const { return fHandled; }

protected:
	bool event(QEvent* event) override
	{
		if (DispatchMessageEvent(event))
			return true;
		return QWidget::event(event);
	}

private:
	ResponseTabView* fResponseView;
	QTreeView* fDebugList;
	int fHandled = 0;
};


// What the data thread posts while a large body comes in: a progress message per
// receive step, then the count of bytes written.
BMessage
DownloadEvent(int index)
{
	if (index % 2 == 0) {
		BMessage message(UrlEvent::DownloadProgress);
		message.AddInt32(UrlEventData::Id, 1);
		message.AddInt64(UrlEventData::NumBytes, 8192);
		message.AddInt64(UrlEventData::TotalBytes, 4096LL * 1024 * 1024);
		return message;
	}
	BMessage message(UrlEvent::BytesWritten);
	message.AddInt32(UrlEventData::Id, 1);
	message.AddInt64(UrlEventData::NumBytes, 8192);
	return message;
}

} // namespace


int
main(int argc, char** argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication application(argc, argv);

	LoadWindow window;
	window.resize(900, 700);
	window.show();
	const BMessenger messenger = window.Messenger();
	const long long residentBefore = ProcessProbe::Take().residentKiB;

	qint64 finished = -1;
	bool timedOut = false;

	std::atomic<qint64> postedAt = -1;
	std::thread producer;

	TickRecorder ticks([&](qint64 now) {
		if (window.Handled() == kEvents && window.Rows() == kEvents) {
			finished = now;
			application.quit();
		} else if (now > kDeadlineNsecs) {
			timedOut = true;
			application.quit();
		}
	});
	ticks.Reserve(1 << 20);

	// Start when the event loop runs: the ticker first, then the flood.
	QTimer::singleShot(0, [&]() {
		ticks.Start();
		producer = std::thread([&]() {
			for (int i = 0; i < kEvents; i++)
				messenger.SendMessage(DownloadEvent(i));
			postedAt = ticks.Elapsed();
		});
	});
	application.exec();
	ticks.Stop();
	producer.join();

	const TickRecorder::Summary delays = ticks.Summarize();
	const ProcessSnapshot end = ProcessProbe::Take();
	const bool ok = !timedOut && finished > 0;
	printf("{\"ok\":%s,\"events\":%d,\"rows\":%d,\"seconds\":%.6f,\"posting_seconds\":%.6f,"
		"\"rows_per_second\":%.0f,\"ticks\":%zu,\"tick_delay_p99_ms\":%.3f,"
		"\"tick_delay_max_ms\":%.3f,\"rss_before_kib\":%lld,\"rss_end_kib\":%lld,"
		"\"peak_rss_kib\":%lld}\n",
		ok ? "true" : "false", kEvents, window.Rows(), finished / 1e9, postedAt.load() / 1e9,
		ok ? kEvents / (finished / 1e9) : 0.0, delays.ticks, delays.p99 / 1e6,
		delays.largest / 1e6, residentBefore, static_cast<long long>(end.residentKiB),
		static_cast<long long>(end.peakResidentKiB));
	return ok ? 0 : 1;
}
