// How long the main window's thread stalls when a large body arrives and is shown:
// the real MainWindow, with its Body tab in front, sends a GET to a small server
// on loopback that answers with a 50 MiB body (JSON on one line, or text of short
// lines), collects it in memory and shows it. A 1 ms timer on the window's thread
// records how late each tick comes, from Send until half a second after the
// window is idle again. One JSON object per case: the largest and the 99th
// percentile delay, the time to idle, and how many bytes the body view shows.
//
//	bench-window-stall [--size MiB] [--unbounded]
// --unbounded also times ResponseTabView::SetBody with the whole body, which is
// what the window would do without its excerpt (this takes a while).
#include <BodyExcerpt.h>
#include <MainWindow.h>
#include <ResponseTabView.h>

#include "LoopbackServer.h"
#include "TextLines.h"
#include "TickRecorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr qint64 kSettleNsecs = 500LL * 1000 * 1000;
constexpr qint64 kDeadlineNsecs = 300LL * 1000 * 1000 * 1000;

struct Case {
	const char* name;
	const char* contentType;
	std::string body;
};


std::string
JsonOnOneLine(size_t size)
{
	std::string body = "[";
	char item[96];
	for (int i = 0; body.size() + sizeof(item) < size; i++) {
		snprintf(item, sizeof(item), "{\"id\":%d,\"name\":\"item %d\",\"tags\":[\"a\",\"b\"]},", i,
			i);
		body += item;
	}
	body += "{}]";
	body.resize(size, ' ');
	return body;
}


// Answers each connection with the next case's body in one stream, then closes.
LoopbackServer::Answer
ServeCases(const std::vector<Case>& cases)
{
	return [&cases, next = size_t(0)](int connection) mutable {
		const Case& response = cases[next++];
		std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
		head += response.contentType;
		head += "\r\nContent-Length: " + std::to_string(response.body.size());
		head += "\r\nConnection: close\r\n\r\n";
		LoopbackServer::SendAll(connection, head);
		LoopbackServer::SendAll(connection, response.body);
		return next < cases.size();
	};
}


// One request through the window; the ticker runs on the window's thread.
bool
RunCase(MainWindow& window, const Case& response, int port)
{
	QLineEdit* url = window.findChild<QLineEdit*>(QStringLiteral("url"));
	QPushButton* send = window.findChild<QPushButton*>(QStringLiteral("send"));
	QPlainTextEdit* bodyText = window.findChild<QPlainTextEdit*>(QStringLiteral("body_text"));
	url->setText(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(response.name));

	qint64 idleAt = -1;
	bool started = false;
	bool timedOut = false;
	QEventLoop loop;

	TickRecorder ticks([&](qint64 now) {
		if (!loop.isRunning())
			return;
		const bool running = send->text() == QStringLiteral("Cancel");
		if (running)
			started = true;
		if (started && !running && idleAt < 0)
			idleAt = now;
		if (idleAt >= 0 && now - idleAt > kSettleNsecs)
			loop.quit();
		else if (now > kDeadlineNsecs) {
			timedOut = true;
			loop.quit();
		}
	});
	QTimer::singleShot(0, [&]() {
		ticks.Start();
		send->click();
	});
	loop.exec();
	ticks.Stop();

	const TickRecorder::Summary stalls = ticks.Summarize();
	const qsizetype shown = bodyText->toPlainText().size();
	const bool ok = !timedOut && idleAt > 0;
	printf("{\"case\":\"%s\",\"ok\":%s,\"body_bytes\":%zu,\"shown_chars\":%lld,"
		"\"seconds_to_idle\":%.3f,\"ticks\":%zu,\"stall_p99_ms\":%.3f,\"stall_max_ms\":%.3f,"
		"\"stall_max_ends_at_s\":%.3f}\n",
		response.name, ok ? "true" : "false", response.body.size(),
		static_cast<long long>(shown), idleAt / 1e9, stalls.ticks, stalls.p99 / 1e6,
		stalls.largest / 1e6, stalls.largestAt / 1e9);
	fflush(stdout);
	return ok;
}


// What one SetBody with the whole body costs the thread, shown and painted.
void
RunUnbounded(QApplication& application, const Case& response)
{
	ResponseTabView view;
	view.resize(500, 300);
	view.setCurrentIndex(1);
	view.show();
	application.processEvents();
	QElapsedTimer clock;
	clock.start();
	view.SetBody(BString(std::string_view(response.body)));
	const qint64 set = clock.nsecsElapsed();
	view.repaint();
	application.processEvents();
	printf("{\"case\":\"%s-whole\",\"body_bytes\":%zu,\"set_body_ms\":%.1f,"
		"\"set_and_paint_ms\":%.1f}\n", response.name, response.body.size(), set / 1e6,
		clock.nsecsElapsed() / 1e6);
	fflush(stdout);
}

} // namespace


int
main(int argc, char** argv)
{
	size_t mebibytes = 50;
	bool unbounded = false;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--size") == 0 && i + 1 < argc)
			mebibytes = strtoul(argv[++i], nullptr, 10);
		else if (strcmp(argv[i], "--unbounded") == 0)
			unbounded = true;
		else {
			fprintf(stderr, "usage: %s [--size MiB] [--unbounded]\n", argv[0]);
			return 2;
		}
	}
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication application(argc, argv);

	const size_t size = mebibytes * 1024 * 1024;
	const std::vector<Case> cases = {
		{"json-one-line", "application/json", JsonOnOneLine(size)},
		{"text-lines", "text/plain", TextLines(size)},
	};
	LoopbackServer server("bench-window-stall", ServeCases(cases));

	bool ok = true;
	{
		MainWindow window;
		window.show();
		// The body is what is on screen, so its text is laid out and drawn.
		window.findChild<ResponseTabView*>()->setCurrentIndex(1);
		for (const Case& response : cases)
			ok = RunCase(window, response, server.Port()) && ok;
	}
	if (unbounded) {
		for (const Case& response : cases)
			RunUnbounded(application, response);
	}
	return ok ? 0 : 1;
}
