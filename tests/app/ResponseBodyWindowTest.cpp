// The body of a response as the window shows it, against nginx and the scripted
// server: JSON laid out through gzip and chunks, a fault placed, pictures and
// hex, the declared charset, an empty body, what Stop on Error and a late
// failure leave, the find bar in each tab, and a debug log that follows to its
// last row while the body tab's notice comes and goes.
#include "MainWindowFixture.h"

#include <FindBar.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

using namespace BPrivate::Network;
using namespace TestServers;
using ::testing::HasSubstr;

namespace {

using ResponseBodyWindowTest = MainWindowFixture;


// Encodes a one-colour picture of the given size as PNG, in memory. The buffer writes straight
// into the byte array, and the string made from it keeps its full length, zero bytes included, so
// it can serve as a response body.
std::string
Png(QSize size)
{
	QImage image(size, QImage::Format_RGB32);
	image.fill(Qt::darkMagenta);
	QByteArray bytes;
	QBuffer buffer(&bytes);
	buffer.open(QIODevice::WriteOnly);
	image.save(&buffer, "png");
	return bytes.toStdString();
}


TEST_F(ResponseBodyWindowTest, JsonFromNginxIsLaidOutKeepingOrderAndEscapes)
{
	// Served gzip-encoded and chunked, as nginx sends JSON to a client that takes
	// gzip.
	WriteFile(sNginx->Prefix() + "/html/order.json",
		R"({"zebra":1,"apple":"caf\u00e9 \"quoted\"","list":[true,null]})");
	Fetch(sNginx->BaseUrl() + "/order.json");

	// This row shows that the body travelled compressed, so the text compared below has also been
	// through gzip decoding.
	EXPECT_THAT(HeaderRows(), testing::Contains("Content-Encoding=gzip"));
	EXPECT_EQ(Card(), BODY_VIEW_TEXT);
	EXPECT_EQ(Std(BodyText()),
		"{\n"
		"  \"zebra\": 1,\n"
		"  \"apple\": \"caf\\u00e9 \\\"quoted\\\"\",\n"
		"  \"list\": [\n"
		"    true,\n"
		"    null\n"
		"  ]\n"
		"}");
}


// The array ends in a comma with no value after it. Counting from 1, the comma is column 12 and
// the bracket that cannot follow it is column 13, which is the position the notice has to give.
// The text stays exactly as received, and the raw button shows as checked.
TEST_F(ResponseBodyWindowTest, InvalidJsonFallsBackToRawWithItsPosition)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "application/json"}}, "{\"a\": [1, 2,]}")));
	Fetch(server.BaseUrl() + "/");
	EXPECT_EQ(BodyText(), QStringLiteral("{\"a\": [1, 2,]}"));
	EXPECT_THAT(Std(BodyNotice()->text()), HasSubstr("Not valid JSON at line 1, column 13"));
	EXPECT_TRUE(Find<QAbstractButton>("body_raw")->isChecked());
}


TEST_F(ResponseBodyWindowTest, PicturesAndBinaryBodies)
{
	const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"24\">"
		"<circle cx=\"12\" cy=\"12\" r=\"10\" fill=\"blue\"/></svg>";
	ScriptedServer server;
	// The scripts answer in the order they are added, so the PNG has to come before the SVG, as in
	// the fetches below. The content type is what tells the two responses apart.
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "image/png"}}, Png(QSize(32, 16)))));
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "image/svg+xml"}}, svg)));

	Fetch(server.BaseUrl() + "/picture.png");
	EXPECT_EQ(Card(), BODY_VIEW_IMAGE);
	EXPECT_EQ(Find<QLabel>("body_image_size")->text(),
		QStringLiteral("PNG image, 32 \u00d7 16 pixels"));
	Fetch(server.BaseUrl() + "/picture.svg");
	EXPECT_EQ(Card(), BODY_VIEW_IMAGE);
	EXPECT_EQ(Find<QLabel>("body_image_size")->text(),
		QStringLiteral("SVG image, 48 \u00d7 24 pixels"));

	// 1 MiB of pseudo-random bytes: the notice, and the first 64 KiB in hex.
	Fetch(sNginx->BaseUrl() + "/medium.bin");
	// From here the body comes from nginx and is neither text nor a picture, so the card is the
	// one that holds the hex view.
	EXPECT_EQ(Card(), BODY_VIEW_NOT_SUPPORTED);
	const QString hex = Find<QPlainTextEdit>("body_hex")->toPlainText();
	const std::string bytes = sNginx->FileContents("/medium.bin");
	// The start of the first hex row is 8 digits of offset, 2 spaces, two byte pairs and the space
	// between them: 15 characters, and the terminating zero fills the array of 16.
	char first[16];
	// Without the casts a byte of 0x80 or more could be a negative char, and would then print as
	// eight hex digits instead of two.
	snprintf(first, sizeof(first), "00000000  %02x %02x", static_cast<unsigned char>(bytes[0]),
		static_cast<unsigned char>(bytes[1]));
	EXPECT_THAT(Std(hex), testing::StartsWith(first));
	// 64 KiB at 16 bytes a row makes 4096 rows. The line breaks stand between rows, with none
	// after the last, hence 4095.
	EXPECT_EQ(hex.count(u'\n'), 4095);
	EXPECT_THAT(Std(Find<QLabel>("body_hex_notice")->text()), HasSubstr("of this 1.0 MiB body"));
}


// The same word is sent in two encodings. As ISO-8859-1 the last letter is the single byte E9,
// which is not valid UTF-8 on its own, so the first fetch passes if the declared charset is used.
// The second body is UTF-8 already and comes out right through the fallback, but with a notice.
TEST_F(ResponseBodyWindowTest, TextIsDecodedByTheDeclaredCharset)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "text/plain; charset=iso-8859-1"}}, "caf\xe9")));
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "text/plain; charset=x-unheard-of"}}, "caf\xc3\xa9")));

	Fetch(server.BaseUrl() + "/latin1");
	EXPECT_EQ(BodyText(), QString::fromUtf8("caf\xc3\xa9"));
	Fetch(server.BaseUrl() + "/unknown");
	EXPECT_EQ(BodyText(), QString::fromUtf8("caf\xc3\xa9"));
	EXPECT_FALSE(BodyNotice()->isHidden());
	EXPECT_THAT(Std(BodyNotice()->text()),
		HasSubstr("The charset \"x-unheard-of\" is not known: the body is shown as UTF-8."));
}


// Several ways to have no body must end at the same card: a status that allows none, a length of
// zero with a content type given, an empty file, and a HEAD request.
TEST_F(ResponseBodyWindowTest, AnEmptyBodySaysThereIsNone)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(204, "No Content")));
	server.AddScript(ConnectionScript::Respond(HttpResponse(401, "Unauthorized",
		{{"Content-Type", "text/html"}, {"Content-Length", "0"}})));
	for (const char* path : {"/no-content", "/unauthorized"}) {
		SCOPED_TRACE(path);
		Fetch(server.BaseUrl() + path);
		EXPECT_EQ(Card(), BODY_VIEW_EMPTY);
		EXPECT_EQ(Find<QLabel>("body_empty")->text(), QStringLiteral("The response has no body."));
	}
	// nginx's empty file, and a HEAD request.
	Fetch(sNginx->BaseUrl() + "/empty.txt");
	EXPECT_EQ(Card(), BODY_VIEW_EMPTY);
	// The method has to be switched before the fetch. The file behind this URL has content, as the
	// find bar test relies on, so the empty card comes from the HEAD method.
	Post(BMessage(MainWindow::kHeadRequest));
	Fetch(SmallUrl());
	EXPECT_EQ(Card(), BODY_VIEW_EMPTY);
}


TEST_F(ResponseBodyWindowTest, APartialBodyOfALateFailureIsShownAsPartial)
{
	ScriptedServer server;
	// The header promises 1000 bytes, but the connection closes after 16. The request therefore
	// fails with part of the body already received, and that part must stay readable.
	server.AddScript(ConnectionScript().ReadRequest()
		.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n"
			"sixteen bytes..!")
		.Close());
	Fetch(server.BaseUrl() + "/");

	EXPECT_EQ(DebugRows().back().second, QStringLiteral("Request completed  in error"));
	EXPECT_EQ(Card(), BODY_VIEW_TEXT);
	EXPECT_EQ(BodyText(), QStringLiteral("sixteen bytes..!"));
	EXPECT_THAT(Std(BodyNotice()->text()),
		HasSubstr("This body is partial: the request failed after 16 bytes of it had arrived."));

	// A failure before any body byte leaves the text empty, and the notice says
	// that the request failed.
	FileDescriptor listener = ListenOn("127.0.0.1", 0, 1);
	// The port is read while the socket is still listening, since a closed descriptor could no
	// longer tell it.
	const std::string refused = "http://127.0.0.1:" + std::to_string(LocalPort(listener.Get()))
		+ "/";
	// Assigning an empty descriptor closes the listener, so nothing listens on the port just noted
	// and the connection is refused before any response byte.
	listener = FileDescriptor();
	Fetch(refused);
	EXPECT_EQ(Card(), BODY_VIEW_TEXT);
	EXPECT_EQ(BodyText(), QString());
	EXPECT_THAT(Std(BodyNotice()->text()), HasSubstr("The request failed before any of the body"));
}


TEST_F(ResponseBodyWindowTest, FindBarFindsAndCountsInEachTab)
{
	const std::string text = sNginx->FileContents("/small.txt");
	Fetch(SmallUrl());
	QTabWidget* tabs = Response();
	FindBar* bar = Response()->Finder();
	QLabel* count = Find<QLabel>("find_count");
	fWindow->activateWindow();
	// Key events and shortcuts depend on focus, which needs an active window. If activation fails,
	// the checks below would mean nothing, so the test stops here.
	ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));

	// The body: Ctrl+F from the tab, then the first few letters of the text.
	tabs->setCurrentIndex(1);
	Find<QPlainTextEdit>("body_text")->setFocus();
	QTest::keyClick(Find<QPlainTextEdit>("body_text"), Qt::Key_F, Qt::ControlModifier);
	ASSERT_FALSE(bar->isHidden());
	const QString needle = QString::fromStdString(text.substr(0, 4));
	type_text(bar->Field(), needle);
	process_events();
	size_t expected = 0;
	// Counts the matches independently of the find bar. The search resumes 4 characters on, the
	// length of the needle, so overlapping matches are not counted twice.
	for (size_t at = text.find(needle.toStdString()); at != std::string::npos;
			at = text.find(needle.toStdString(), at + 4)) {
		expected++;
	}
	ASSERT_GT(expected, 0u);
	EXPECT_EQ(count->text(), QStringLiteral("1 of %1").arg(expected));

	// The header fields: nginx's name.
	tabs->setCurrentIndex(0);
	bar->Field()->setText(QStringLiteral("NGINX"));
	process_events();
	// The needle is in capitals and still matches, so the search ignores case unless told
	// otherwise. The count in a list is of matching rows.
	EXPECT_EQ(count->text(), QStringLiteral("1 of 1"));
	QTreeView* headers = Find<QTreeView>("Header Fields", Response());
	EXPECT_EQ(headers->selectionModel()->selectedRows().size(), 1);

	// The debug log: the one completion.
	tabs->setCurrentIndex(2);
	bar->Field()->setText(QStringLiteral("request completed"));
	process_events();
	EXPECT_EQ(count->text(), QStringLiteral("1 of 1"));
	QTreeView* debug = Find<QTreeView>("Debug", Response());
	ASSERT_EQ(debug->selectionModel()->selectedRows().size(), 1);
	// The completion is the last event of a request, so the row selected has to be the last in the
	// log.
	EXPECT_EQ(debug->selectionModel()->selectedRows()[0].row(), debug->model()->rowCount() - 1);

	// Escape in the bar closes it and leaves the window idle as it was.
	QTest::keyClick(bar->Field(), Qt::Key_Escape);
	EXPECT_TRUE(bar->isHidden());
	// Had the key reached the window's own Escape handling as well, it could have changed the
	// request state. The button still offering to send shows the window is idle.
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
}


TEST_F(ResponseBodyWindowTest, EscapeInTheFindBarClosesItAndElsewhereCancels)
{
	ScriptedServer server;
	// The script takes the request and then holds back its answer, which keeps the request running
	// for as long as the test needs something to cancel.
	server.AddScript(ConnectionScript().ReadRequest().Hold().Close());
	fWindow->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
	Send(server.BaseUrl() + "/");
	// The button is checked after the connection is known to be open, so the Escape keys below
	// meet a request that is really under way.
	ASSERT_TRUE(WaitForEvent("ConnectionOpened"));
	ASSERT_EQ(SendButton()->text(), QStringLiteral("Cancel"));

	QTreeView* debug = Find<QTreeView>("Debug", Response());
	Response()->setCurrentWidget(debug);
	debug->setFocus();
	QTest::keyClick(debug, Qt::Key_F, Qt::ControlModifier);
	FindBar* bar = Response()->Finder();
	ASSERT_FALSE(bar->isHidden());
	QTest::keyClick(bar->Field(), Qt::Key_Escape);
	process_events();
	EXPECT_TRUE(bar->isHidden());
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Cancel")) << "the bar took the Escape";

	// With the bar closed, Escape is the window's again.
	QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
	process_events();
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
	EXPECT_EQ(Status(), QStringLiteral("Request Cancelled"));
	// The script is still waiting at its hold; the release lets it go on to close the connection.
	server.Release(0);
}


TEST_F(ResponseBodyWindowTest, TheDebugLogFollowsToItsLastRowWhenANoticeAppears)
{
	std::string large;
	// Whole lines are added until the size is reached, so the body ends up at 3 MiB or a few bytes
	// more, large enough for the notice to appear.
	while (large.size() < 3 * 1024 * 1024)
		large += "a line of text that repeats until the body is three mebibytes long\n";
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, large)));
	// The size is set and the debug tab brought to the front before the fetch, so the rows arrive
	// in a list that is already laid out and can scroll.
	fWindow->resize(700, 700);
	Response()->setCurrentIndex(2);
	process_events();

	Fetch(server.BaseUrl() + "/large");
	process_events();
	// The notice sits in the Body tab and takes nothing from the debug list.
	EXPECT_FALSE(BodyNotice()->isHidden());
	EXPECT_TRUE(Find<QStackedWidget>("Body", Response())->isAncestorOf(BodyNotice()));
	QTreeView* debug = Find<QTreeView>("Debug", Response());
	QScrollBar* bar = debug->verticalScrollBar();
	// With nothing to scroll, value and maximum would both be 0 and the next check would pass
	// without proving anything.
	ASSERT_GT(bar->maximum(), 0);
	EXPECT_EQ(bar->value(), bar->maximum());
	const QModelIndex last = debug->model()->index(debug->model()->rowCount() - 1,
		DebugLogModel::kEventColumn);
	EXPECT_EQ(last.data().toString(), QStringLiteral("RequestCompleted"));
	// The scroll bar at its maximum is not taken as proof enough: the middle of the last row must
	// also lie inside the visible area.
	EXPECT_TRUE(debug->viewport()->rect().contains(debug->visualRect(last).center()));
}

} // namespace
