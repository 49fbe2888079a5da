// What a very large body costs the window in memory: the real MainWindow, with
// "Save Response Body to Disk" off, sends a GET to a small server on loopback
// that streams a body of the given size (text, with a Content-Length), collects it
// and shows it. Resident memory is read before Send and at its peak (VmHWM, reset
// just before Send) until the window is idle again and its debug log has caught
// up. Then the body files in the private TMPDIR are looked at, with the window
// open (the whole body must be there) and after it is gone (nothing may be left).
// One JSON object on stdout.
//
//	bench-window-memory [--size MiB]
// Run it under Xvfb (scripts/run-bench does, through xvfb-run). With BENCH_TRACE
// set it prints resident memory and the log's rows every 250 ms on stderr.
#include <MainWindow.h>

#include "LoopbackServer.h"
#include "ProcessProbe.h"
#include "TextLines.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr auto kDeadline = std::chrono::minutes(30);
// The window counts as idle when its log has shown no new row for this long.
constexpr int kSettleMsecs = 1000;


// Streams one response with a body of `size` bytes of text lines.
LoopbackServer::Answer
StreamBody(uint64_t size)
{
	return [size](int connection) {
		const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
			+ std::to_string(size) + "\r\nConnection: close\r\n\r\n";
		LoopbackServer::SendAll(connection, head);
		const std::string block = TextLines(1024 * 1024);
		for (uint64_t left = size; left > 0;) {
			const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
			if (!LoopbackServer::SendAll(connection, std::string_view(block).substr(0, piece)))
				break;
			left -= piece;
		}
		return false;
	};
}


// Resident memory now, in KiB.
long
ResidentKiB()
{
	return static_cast<long>(ProcessProbe::Take().residentKiB);
}


struct BodyFiles {
	size_t count = 0;
	uintmax_t largest = 0;
};


BodyFiles
body_files(const std::string& directory)
{
	BodyFiles files;
	for (const auto& entry : std::filesystem::directory_iterator(directory)) {
		if (entry.path().filename().string().rfind("brevan-body-", 0) != 0)
			continue;
		files.count++;
		files.largest = std::max(files.largest, entry.file_size());
	}
	return files;
}

} // namespace


int
main(int argc, char** argv)
{
	uint64_t sizeMiB = 4096;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--size") == 0 && i + 1 < argc)
			sizeMiB = std::strtoull(argv[++i], nullptr, 10);
	}
	const uint64_t size = sizeMiB * 1024 * 1024;

	char pattern[] = "/tmp/brevan-bench-memory-XXXXXX";
	if (mkdtemp(pattern) == nullptr) {
		perror("bench-window-memory: mkdtemp");
		return 1;
	}
	const std::string directory = pattern;
	setenv("TMPDIR", directory.c_str(), 1);

	QApplication application(argc, argv);
	LoopbackServer server("bench-window-memory", StreamBody(size));
	auto* window = new MainWindow();
	window->show();
	QLineEdit* url = window->findChild<QLineEdit*>(QStringLiteral("url"));
	QPushButton* send = window->findChild<QPushButton*>(QStringLiteral("send"));
	url->setText(QStringLiteral("http://127.0.0.1:%1/large").arg(server.Port()));
	QTreeView* log = window->findChild<QTreeView*>(QStringLiteral("Debug"));
	for (int i = 0; i < 20; i++)
		application.processEvents();

	const long baseline = ResidentKiB();
	// Peak resident memory counts from here on.
	ProcessProbe::ResetPeak();
	const auto start = std::chrono::steady_clock::now();
	double seconds = -1;
	bool started = false;
	bool timedOut = false;
	int lastRows = -1;
	auto lastChange = std::chrono::steady_clock::now();

	QEventLoop loop;
	QTimer poll;
	poll.setInterval(50);
	QObject::connect(&poll, &QTimer::timeout, [&]() {
		const auto now = std::chrono::steady_clock::now();
		const bool running = send->text() == QStringLiteral("Cancel");
		const int rows = log != nullptr && log->model() != nullptr ? log->model()->rowCount() : 0;
		// A small body may be done before the first look.
		started = started || running || rows > 0;
		static int tick = 0;
		if (getenv("BENCH_TRACE") != nullptr && ++tick % 5 == 0)
			fprintf(stderr, "t=%.2f rss=%.1f rows=%d running=%d\n",
				std::chrono::duration<double>(now - start).count(), ResidentKiB() / 1024.0,
				rows, running);
		if (rows != lastRows) {
			lastRows = rows;
			lastChange = now;
		}
		if (started && !running && seconds < 0)
			seconds = std::chrono::duration<double>(now - start).count();
		if (seconds >= 0 && now - lastChange > std::chrono::milliseconds(kSettleMsecs))
			loop.quit();
		else if (now - start > kDeadline) {
			timedOut = true;
			loop.quit();
		}
	});
	QTimer::singleShot(0, [&]() {
		poll.start();
		send->click();
	});
	loop.exec();
	poll.stop();

	const ProcessSnapshot end = ProcessProbe::Take();
	const long peak = static_cast<long>(end.peakResidentKiB);
	const long after = static_cast<long>(end.residentKiB);
	const BodyFiles open = body_files(directory);
	delete window;
	const BodyFiles left = body_files(directory);
	std::filesystem::remove_all(directory);

	const double growthMiB = (peak - baseline) / 1024.0;
	const bool whole = open.count == 1 && open.largest == size;
	const bool ok = !timedOut && whole && left.count == 0;
	printf("{\"case\":\"window-memory\",\"ok\":%s,\"body_bytes\":%llu,\"seconds\":%.2f,"
		"\"log_rows\":%d,\"rss_before_mib\":%.1f,\"rss_peak_mib\":%.1f,\"rss_after_mib\":%.1f,"
		"\"growth_mib\":%.1f,\"body_file_bytes\":%ju,\"files_left\":%zu,"
		"\"growth_below_100_mib\":%s}\n",
		ok ? "true" : "false", static_cast<unsigned long long>(size), seconds, lastRows,
		baseline / 1024.0, peak / 1024.0, after / 1024.0, growthMiB, open.largest, left.count,
		growthMiB < 100 ? "true" : "false");
	return ok ? 0 : 1;
}
