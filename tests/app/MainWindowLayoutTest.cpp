// The window's layout and keys: the line between the request and the response
// halves, kept for the next run; the lists that grow with the window and keep the
// beginning of a long name; the keyboard shortcuts of the menu bar.
#include "MainWindowFixture.h"

#include <RequestBodyView.h>
#include <RequestFieldsView.h>

#include <QHeaderView>
#include <QMenuBar>
#include <QRadioButton>
#include <QSplitter>

using ::testing::ElementsAre;

namespace {

using MainWindowLayoutTest = MainWindowFixture;


// Adds up the header's section widths in pixels, so that a test can hold the sum against the
// viewport. A smaller sum means blank room beside the last column, a larger one a list that
// scrolls sideways.
int
ColumnsWidth(const QTreeView* list)
{
	int width = 0;
	for (int section = 0; section < list->header()->count(); section++)
		width += list->header()->sectionSize(section);
	return width;
}


TEST_F(MainWindowLayoutTest, TheLineBetweenTheHalvesMovesAndIsKeptForTheNextRun)
{
	QSplitter* splitter = Find<QSplitter>("splitter");
	ASSERT_NE(splitter, nullptr);
	ASSERT_EQ(splitter->count(), 2);
	EXPECT_EQ(splitter->widget(0), Find<QTabWidget>("request_view"));
	EXPECT_TRUE(splitter->widget(1)->isAncestorOf(Response()));
	EXPECT_TRUE(splitter->widget(1)->isAncestorOf(Find<QLabel>("status")));

	// The raw body editor takes the room the line gives the request half.
	RequestBodyView* body = ShowEditor<RequestBodyView>();
	Click(Find<QRadioButton>("raw", body));
	QPlainTextEdit* raw = Find<QPlainTextEdit>("request_body_text", body);
	const int before = raw->height();
	const QList<int> sizesBefore = splitter->sizes();
	// The total is taken from the two halves, which leaves the handle between them out. With 400
	// pixels, the next line asks for 300 and 100.
	const int total = sizesBefore[0] + sizesBefore[1];
	splitter->setSizes({total * 3 / 4, total / 4});
	process_events();
	// The sizes are read back instead of taken from the request, because the splitter may adjust
	// them to its room and the integer divisions round down.
	const int gained = splitter->sizes()[0] - sizesBefore[0];
	EXPECT_GT(gained, total / 5);
	// Equality means that each pixel gained goes to the editor and nothing else in the request
	// half stretches.
	EXPECT_EQ(raw->height(), before + gained);
	const QList<int> moved = splitter->sizes();

	// The old window is destroyed before the new one is built. With the assignment alone the new
	// window would be constructed while the old one still lived, so anything kept at destruction
	// would come too late.
	fWindow.reset();
	fWindow = std::make_unique<MainWindow>();
	fWindow->show();
	process_events();
	EXPECT_EQ(Find<QSplitter>("splitter")->sizes(), moved);
}


TEST_F(MainWindowLayoutTest, TheRawEditorAndTheListsGrowWithTheWindow)
{
	RequestBodyView* body = ShowEditor<RequestBodyView>();
	Click(Find<QRadioButton>("raw", body));
	QPlainTextEdit* raw = Find<QPlainTextEdit>("request_body_text", body);
	QTreeView* fields = Find<QTreeView>("requestFields");
	QTreeView* headers = Find<QTreeView>("Header Fields", Response());
	const QSize rawBefore = raw->size();

	fWindow->resize(1400, 1200);
	process_events();
	// The bounds are far below the real growth, so that margins and style do not matter.
	EXPECT_GT(raw->width(), rawBefore.width() + 500);
	EXPECT_GT(raw->height(), rawBefore.height() + 100);
	// The columns fill the list, however wide it is.
	ShowEditor<RequestFieldsView>();
	// The request list has to fit exactly. The response list may be wider than its viewport, since
	// long names can need more than there is.
	EXPECT_EQ(ColumnsWidth(fields), fields->viewport()->width());
	EXPECT_GE(ColumnsWidth(headers), headers->viewport()->width());
}


TEST_F(MainWindowLayoutTest, TheProgressOfARequestMovesNoTab)
{
	TestServers::ScriptedServer server;
	// Three of the 100 promised bytes arrive, so the transfer stays unfinished and its progress
	// stays in view while the position is measured.
	server.AddScript(TestServers::ConnectionScript().ReadRequest()
		.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nabc")
		.Hold()
		.Close());
	const int tabsAt = Response()->mapTo(fWindow.get(), QPoint(0, 0)).y();

	Send(server.BaseUrl() + "/");
	QWidget* progress = Find<QWidget>("transfer_progress");
	ASSERT_TRUE(WaitUntil([progress]() { return progress->isVisible(); }));
	process_events();
	EXPECT_EQ(Response()->mapTo(fWindow.get(), QPoint(0, 0)).y(), tabsAt);
	// While a request runs this button cancels it, so the test does not end with a transfer still
	// held open.
	Click(SendButton());
}


TEST_F(MainWindowLayoutTest, LongNamesInTheListsKeepTheirBeginning)
{
	// The keys' column is as wide as its longest name: the system row of
	// Accept-Encoding, and response fields that begin alike.
	QTreeView* fields = Find<QTreeView>("requestFields");
	// QTreeView overrides sizeHintForColumn() as protected, while the base class has it public.
	// The cast makes the call compile, and the virtual call still reaches the tree's own version.
	EXPECT_GE(fields->header()->sectionSize(0), static_cast<QAbstractItemView*>(fields)->sizeHintForColumn(0));
	TestServers::ScriptedServer server;
	server.AddScript(TestServers::ConnectionScript::Respond(TestServers::HttpResponse(200, "OK",
		{{"Access-Control-Allow-Credentials", "true"}, {"Access-Control-Allow-Origin", "*"}})));
	Fetch(server.BaseUrl() + "/");
	QTreeView* headers = Find<QTreeView>("Header Fields", Response());
	ASSERT_GE(headers->model()->rowCount(), 2);
	EXPECT_GE(headers->header()->sectionSize(0), static_cast<QAbstractItemView*>(headers)->sizeHintForColumn(0));

	for (const char* name : {"requestFields"}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(Find<QTreeView>(name)->textElideMode(), Qt::ElideRight);
	}
	for (const char* name : {"Header Fields", "Debug"}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(Find<QTreeView>(name, Response())->textElideMode(), Qt::ElideRight);
	}
}


TEST_F(MainWindowLayoutTest, MenuBarShortcutsFocusTheUrlAndCloseTheWindow)
{
	std::vector<std::string> menus;
	for (QAction* action : Find<QMenuBar>("menuBar")->actions())
		menus.push_back(Std(action->text()));
	EXPECT_THAT(menus, ElementsAre("&File", "&Request", "&History"));

	fWindow->activateWindow();
	// Key shortcuts and focus depend on the active window, so the keys are sent after activation
	// is confirmed.
	ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
	QTreeView* fields = Find<QTreeView>("requestFields");
	fields->setFocus();
	process_events();
	QTest::keyClick(fields, Qt::Key_L, Qt::ControlModifier);
	process_events();
	EXPECT_TRUE(Url()->hasFocus());
	// The whole URL is selected, so that typing replaces it.
	EXPECT_EQ(Url()->selectedText(), Url()->text());

	for (Qt::Key key : {Qt::Key_W, Qt::Key_Q}) {
		SCOPED_TRACE(key == Qt::Key_W ? "Ctrl+W" : "Ctrl+Q");
		// The first key has closed the window, so it must be shown and activated again for the
		// second.
		fWindow->show();
		fWindow->activateWindow();
		ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
		QTest::keyClick(Url(), key, Qt::ControlModifier);
		process_events();
		EXPECT_FALSE(fWindow->isVisible());
	}
}

} // namespace
