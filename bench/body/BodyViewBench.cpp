// The Body tab on the window's thread, offscreen, with the Body tab in front:
//
// - stall: how long the thread is held while a 1 MiB body is laid out, coloured
//   and put into the view (minified JSON, and XML). A 1 ms precise timer records
//   how late each tick comes from ShowBody until the view is done and 200 ms
//   more. The peer is what a one-shot display of the same JSON would hold the
//   thread for: QJsonDocument::fromJson, toJson(Indented) (which also reorders
//   the keys) and setPlainText of the result, timed as one step.
// - search: the find bar over a 1 MiB text body, a query typed one character at a
//   time (each keystroke: the search, the count, the marks and the scroll, then
//   the events that follow). The peer counts the same matches with
//   QString::indexOf(..., Qt::CaseInsensitive), as a plain find-all would.
//
// One JSON object per line.
//	bench-body-view [--rounds N]
#include <BodyView.h>
#include <FindBar.h>
#include <ResponseTabView.h>

#include "TextLines.h"
#include "TickRecorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr qint64 kSettleNsecs = 200LL * 1000 * 1000;
constexpr size_t kBodySize = 1024 * 1024;


std::string
MinifiedJson()
{
	std::string body = "[";
	char item[160];
	for (int i = 0; body.size() + sizeof(item) < kBodySize; i++) {
		snprintf(item, sizeof(item), "{\"id\":%d,\"name\":\"item %d\",\"price\":%d.%02d,"
			"\"tags\":[\"a\",\"b\"],\"note\":\"caf\\u00e9 \\\"%d\\\"\",\"ok\":true},", i, i,
			i % 500, i % 100, i);
		body += item;
	}
	body += "{}]";
	return body;
}


std::string
Xml()
{
	std::string body = "<?xml version=\"1.0\"?><items>";
	char item[160];
	for (int i = 0; body.size() + sizeof(item) < kBodySize; i++) {
		snprintf(item, sizeof(item), "<item id=\"%d\"><name>item %d</name><price>%d</price>"
			"<!-- n --><tags><tag>a</tag><tag>b</tag></tags></item>", i, i, i % 500);
		body += item;
	}
	body += "</items>";
	return body;
}


void
ShowAndMeasure(ResponseTabView& view, const char* name, const char* contentType,
	const std::string& bytes)
{
	view.Clear();
	QApplication::processEvents();
	ResponseBody body;
	body.contentType = BString(contentType);
	body.bytes = bytes;

	qint64 doneAt = -1;
	qint64 callNsecs = 0;
	QEventLoop loop;
	TickRecorder ticks([&](qint64 now) {
		if (doneAt < 0 && !view.Body()->IsBusy())
			doneAt = now;
		if (doneAt >= 0 && now - doneAt > kSettleNsecs)
			loop.quit();
	});
	QTimer::singleShot(0, [&]() {
		ticks.Start();
		QElapsedTimer call;
		call.start();
		view.ShowBody(body);
		callNsecs = call.nsecsElapsed();
		// The call itself holds the thread as a late tick would.
		ticks.AddHeld(callNsecs);
	});
	loop.exec();
	ticks.Stop();

	const TickRecorder::Summary stalls = ticks.Summarize();
	const QPlainTextEdit* text = view.findChild<QPlainTextEdit*>(QStringLiteral("body_text"));
	printf("{\"case\":\"stall\",\"body\":\"%s\",\"bytes\":%zu,\"shown_chars\":%lld,"
		"\"call_ms\":%.3f,\"stall_max_ms\":%.3f,\"stall_p99_ms\":%.3f,\"ticks\":%zu,"
		"\"seconds_to_done\":%.3f}\n",
		name, bytes.size(), static_cast<long long>(text->document()->characterCount()),
		callNsecs / 1e6, stalls.largest / 1e6, stalls.p99 / 1e6, stalls.ticks, doneAt / 1e9);
	fflush(stdout);
}


void
PeerStall(const std::string& json)
{
	QPlainTextEdit text;
	text.resize(900, 600);
	text.show();
	QApplication::processEvents();
	QElapsedTimer clock;
	clock.start();
	const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
	text.setPlainText(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
	QApplication::processEvents();
	printf("{\"case\":\"peer_stall\",\"body\":\"json\",\"stall_ms\":%.3f}\n",
		clock.nsecsElapsed() / 1e6);
	fflush(stdout);
}


void
Search(ResponseTabView& view, const std::string& text, const QString& query,
	Qt::CaseSensitivity sensitivity)
{
	view.Clear();
	ResponseBody body;
	body.contentType = BString("text/plain");
	body.bytes = text;
	view.ShowBody(body);
	while (view.Body()->IsBusy())
		QApplication::processEvents(QEventLoop::AllEvents, 50);
	view.setCurrentIndex(1);
	view.OpenFindBar();
	FindBar* bar = view.Finder();
	bar->Field()->clear();
	view.findChild<QToolButton*>(QStringLiteral("find_case"))
		->setChecked(sensitivity == Qt::CaseSensitive);
	QApplication::processEvents();

	std::vector<qint64> keystrokes;
	for (qsizetype length = 1; length <= query.size(); length++) {
		QElapsedTimer clock;
		clock.start();
		bar->Field()->setText(query.left(length));
		QApplication::processEvents();
		keystrokes.push_back(clock.nsecsElapsed());
	}
	std::vector<qint64> sorted = keystrokes;
	std::sort(sorted.begin(), sorted.end());

	// The peer: every match counted by QString::indexOf, per keystroke.
	const QString haystack = QString::fromStdString(text);
	std::vector<qint64> peer;
	qsizetype peerMatches = 0;
	for (qsizetype length = 1; length <= query.size(); length++) {
		const QString needle = query.left(length);
		QElapsedTimer clock;
		clock.start();
		peerMatches = 0;
		for (qsizetype at = haystack.indexOf(needle, 0, sensitivity); at >= 0;
				at = haystack.indexOf(needle, at + needle.size(), sensitivity)) {
			peerMatches++;
		}
		peer.push_back(clock.nsecsElapsed());
	}
	std::sort(peer.begin(), peer.end());
	const QString count = view.findChild<QLabel*>(QStringLiteral("find_count"))->text();
	printf("{\"case\":\"search\",\"query\":\"%s\",\"case_sensitive\":%s,\"keystrokes\":%zu,"
		"\"keystroke_max_ms\":%.3f,\"keystroke_median_ms\":%.3f,\"peer_max_ms\":%.3f,"
		"\"peer_median_ms\":%.3f,\"count\":\"%s\",\"peer_matches\":%lld}\n",
		query.toUtf8().constData(), sensitivity == Qt::CaseSensitive ? "true" : "false",
		keystrokes.size(), sorted.back() / 1e6, sorted[sorted.size() / 2] / 1e6,
		peer.back() / 1e6, peer[peer.size() / 2] / 1e6, count.toUtf8().constData(),
		static_cast<long long>(peerMatches));
	fflush(stdout);
}

} // namespace


int
main(int argc, char** argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication application(argc, argv);
	int rounds = 1;
	for (int i = 1; i + 1 < argc; i++) {
		if (strcmp(argv[i], "--rounds") == 0)
			rounds = std::max(1, atoi(argv[i + 1]));
	}

	ResponseTabView view;
	view.resize(900, 700);
	view.setCurrentIndex(1);
	view.show();
	QApplication::processEvents();

	const std::string json = MinifiedJson();
	const std::string xml = Xml();
	const std::string text = TextLines(kBodySize);
	for (int round = 0; round < rounds; round++) {
		ShowAndMeasure(view, "json", "application/json", json);
		ShowAndMeasure(view, "xml", "application/xml", xml);
		ShowAndMeasure(view, "text", "text/plain", text);
		PeerStall(json);
		Search(view, text, QStringLiteral("quick brown fox"), Qt::CaseInsensitive);
		Search(view, text, QStringLiteral("lazy dog"), Qt::CaseSensitive);
		// One letter first: the most matches a keystroke can find.
		Search(view, text, QStringLiteral("o"), Qt::CaseInsensitive);
	}
	return 0;
}
