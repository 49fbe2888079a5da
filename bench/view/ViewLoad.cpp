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

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace BPrivate::Network;

namespace {

constexpr int kEvents = 1000000;
constexpr qint64 kTickNsecs = 1000000;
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


long long
StatusKiB(const char* key)
{
	FILE* status = fopen("/proc/self/status", "r");
	if (status == nullptr)
		return -1;
	char line[256];
	long long value = -1;
	const size_t length = strlen(key);
	while (fgets(line, sizeof(line), status) != nullptr) {
		if (strncmp(line, key, length) == 0)
			value = strtoll(line + length, nullptr, 10);
	}
	fclose(status);
	return value;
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
	const long long residentBefore = StatusKiB("VmRSS:");

	QElapsedTimer clock;
	std::vector<qint64> delays;
	delays.reserve(1 << 20);
	qint64 lastTick = 0;
	qint64 finished = -1;
	bool timedOut = false;

	std::atomic<qint64> postedAt = -1;
	std::thread producer;

	QTimer ticker;
	ticker.setTimerType(Qt::PreciseTimer);
	ticker.setInterval(1);
	QObject::connect(&ticker, &QTimer::timeout, [&]() {
		const qint64 now = clock.nsecsElapsed();
		delays.push_back(std::max<qint64>(0, now - lastTick - kTickNsecs));
		lastTick = now;
		if (window.Handled() == kEvents && window.Rows() == kEvents) {
			finished = now;
			application.quit();
		} else if (now > kDeadlineNsecs) {
			timedOut = true;
			application.quit();
		}
	});

	// Start when the event loop runs: the ticker first, then the flood.
	QTimer::singleShot(0, [&]() {
		clock.start();
		lastTick = 0;
		ticker.start();
		producer = std::thread([&]() {
			for (int i = 0; i < kEvents; i++)
				messenger.SendMessage(DownloadEvent(i));
			postedAt = clock.nsecsElapsed();
		});
	});
	application.exec();
	ticker.stop();
	producer.join();

	std::vector<qint64> sorted = delays;
	std::sort(sorted.begin(), sorted.end());
	const qint64 p99 = sorted.empty() ? -1 : sorted[(sorted.size() * 99) / 100];
	const qint64 largest = sorted.empty() ? -1 : sorted.back();
	const bool ok = !timedOut && finished > 0;
	printf("{\"ok\":%s,\"events\":%d,\"rows\":%d,\"seconds\":%.6f,\"posting_seconds\":%.6f,"
		"\"rows_per_second\":%.0f,\"ticks\":%zu,\"tick_delay_p99_ms\":%.3f,"
		"\"tick_delay_max_ms\":%.3f,\"rss_before_kib\":%lld,\"rss_end_kib\":%lld,"
		"\"peak_rss_kib\":%lld}\n",
		ok ? "true" : "false", kEvents, window.Rows(), finished / 1e9, postedAt.load() / 1e9,
		ok ? kEvents / (finished / 1e9) : 0.0, delays.size(), p99 / 1e6, largest / 1e6,
		residentBefore, StatusKiB("VmRSS:"), StatusKiB("VmHWM:"));
	return ok ? 0 : 1;
}
