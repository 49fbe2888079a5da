// A download through the application's own window, as a user makes it: the real
// MainWindow on a display (Xvfb in the harness), "save to disk" on, the URL typed
// in and Send pressed. The clock runs from the press to the moment the window is
// idle again with the whole body in its file. Prints one JSON object: the time,
// the body file's size, the process's CPU time and how much its resident memory
// grew. The body file goes where TMPDIR points, which the harness puts on a tmpfs.
//
//	bench-window-download URL BYTES
#include <MainWindow.h>

#include "ProcessProbe.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr qint64 kDeadlineMsecs = 300 * 1000;


double
CpuSeconds()
{
	rusage usage = {};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
		+ (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}


// The largest file in the temporary directory: the window's body file.
qint64
BodyFileSize()
{
	const QString directory = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
	qint64 largest = -1;
	for (const QFileInfo& entry : QDir(directory).entryInfoList(QDir::Files))
		largest = std::max(largest, entry.size());
	return largest;
}

} // namespace


int
main(int argc, char** argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: %s URL BYTES\n", argv[0]);
		return 2;
	}
	const QString url = QString::fromUtf8(argv[1]);
	const long long expected = strtoll(argv[2], nullptr, 10);
	QApplication application(argc, argv);

	MainWindow window;
	window.resize(1000, 700);
	window.show();
	QLineEdit* urlControl = window.findChild<QLineEdit*>(QStringLiteral("url"));
	QPushButton* send = window.findChild<QPushButton*>(QStringLiteral("send"));
	QCheckBox* saveToDisk = window.findChild<QCheckBox*>(QStringLiteral("saveResponseBody"));
	if (urlControl == nullptr || send == nullptr || saveToDisk == nullptr) {
		fprintf(stderr, "bench-window-download: the window lacks its url, send or "
			"saveResponseBody widget\n");
		return 1;
	}
	saveToDisk->setChecked(true);
	urlControl->setText(url);

	QElapsedTimer clock;
	qint64 finished = -1;
	bool started = false;
	bool timedOut = false;
	long long residentBefore = 0;
	double cpuBefore = 0;
	QEventLoop loop;
	QTimer watch;
	watch.setInterval(1);
	QObject::connect(&watch, &QTimer::timeout, [&]() {
		const bool running = send->text() == QStringLiteral("Cancel");
		started = started || running;
		if (started && !running) {
			finished = clock.nsecsElapsed();
			loop.quit();
		} else if (clock.elapsed() > kDeadlineMsecs) {
			timedOut = true;
			loop.quit();
		}
	});
	QTimer::singleShot(0, [&]() {
		residentBefore = ProcessProbe::Take().residentKiB;
		cpuBefore = CpuSeconds();
		clock.start();
		watch.start();
		send->click();
	});
	loop.exec();
	watch.stop();

	const double cpu = CpuSeconds();
	const long long peak = ProcessProbe::Take().peakResidentKiB;
	const qint64 bodyBytes = BodyFileSize();
	const bool ok = !timedOut && finished > 0 && bodyBytes == expected;
	printf("{\"ok\":%s,\"seconds\":%.6f,\"body_bytes\":%lld,\"cpu_seconds\":%.3f,"
		"\"cpu_seconds_download\":%.3f,\"rss_before_kib\":%lld,\"rss_growth_kib\":%lld}\n",
		ok ? "true" : "false", finished / 1e9, static_cast<long long>(bodyBytes), cpu,
		cpu - cpuBefore, residentBefore, peak - residentBefore);
	return ok ? 0 : 1;
}
