// The response view: one debug row per observer event with the texts the log
// shows, the header list sorted by key, the body text and its notice cards.
#include "ViewTestSupport.h"

#include <DebugLogModel.h>
#include <FindBar.h>
#include <ResponseTabView.h>
#include <TextPane.h>

#include <HttpFields.h>
#include <HttpTiming.h>
#include <NetworkMisc.h>

#include <QAbstractItemModel>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace BPrivate::Network;

namespace {

// One row of the event table: the code of a message, a function that adds the data it carries, and
// the event and message columns expected for it. A function that adds nothing tests what the row
// says when the data is missing.
struct DebugRowCase {
	const char* name;
	uint32 what;
	std::function<void(BMessage&)> fill;
	const char* event;
	const char* text;
};


// Drives the response view directly with messages, fields and bodies, with no window or network
// behind it. Widgets are looked up by object name, so renaming one in the view breaks these
// helpers. Tests get a fresh view, because the fixture is constructed anew for each.
class ResponseTabViewTest : public ::testing::Test {
protected:
	QTreeView* List(const char* name) const
	{
		return fView.findChild<QTreeView*>(QString::fromUtf8(name));
	}

	QAbstractItemModel* Debug() const { return List("Debug")->model(); }
	QAbstractItemModel* Headers() const { return List("Header Fields")->model(); }

	QString Cell(QAbstractItemModel* model, int row, int column) const
	{
		return model->index(row, column).data().toString();
	}

	// Joins both columns of each row as "key=value" in the order shown, so one comparison covers
	// content and sorting.
	std::vector<QString> HeaderRows() const
	{
		std::vector<QString> rows;
		for (int row = 0; row < Headers()->rowCount(); row++)
			rows.push_back(Cell(Headers(), row, 0) + QLatin1Char('=') + Cell(Headers(), row, 1));
		return rows;
	}

	QString BodyText() const
	{
		return fView.findChild<QPlainTextEdit*>(QStringLiteral("body_text"))->toPlainText();
	}

	// The index in the stack is compared with the BODY_VIEW constants, so the cards must be
	// stacked in the order of those constants.
	int ShownCard() const
	{
		return fView.findChild<QStackedWidget*>(QStringLiteral("Body"))->currentIndex();
	}

	// Adds an event that carries just an id, so its text comes from the defaults. The row is
	// queued and not yet in the model: call process_events() or FlushDebugMessages() before
	// reading the list.
	void AddEvent(uint32 what)
	{
		BMessage message(what);
		message.AddInt32(UrlEventData::Id, 1);
		fView.AddDebugMessage(&message);
	}

	ResponseTabView fView;
};


// The messages are sent in table order and the rows are then read back by position, so a row that
// is missing, doubled or out of place shows up as well as a wrong text.
TEST_F(ResponseTabViewTest, EveryEventGivesItsRowText)
{
	const DebugRowCase cases[] = {
		{"host name", UrlEvent::HostNameResolved,
			[](BMessage& m) { m.AddString(UrlEventData::HostName, "example.org"); },
			"HostNameResolved", "example.org"},
		{"host name missing", UrlEvent::HostNameResolved, [](BMessage&) {},
			"HostNameResolved", ""},
		{"connection", UrlEvent::ConnectionOpened, [](BMessage&) {},
			"ConnectionOpened", "Connection to server opened"},
		{"upload with total", UrlEvent::UploadProgress,
			[](BMessage& m) {
				m.AddInt64(UrlEventData::NumBytes, 10);
				m.AddInt64(UrlEventData::TotalBytes, 100);
			},
			"UploadProgress", "bytes uploaded: 10 (100 total)"},
		{"upload without total", UrlEvent::UploadProgress,
			[](BMessage& m) { m.AddInt64(UrlEventData::NumBytes, 10); },
			"UploadProgress", "bytes uploaded: 10 (total unknown)"},
		{"upload with total -1", UrlEvent::UploadProgress,
			[](BMessage& m) {
				m.AddInt64(UrlEventData::NumBytes, 10);
				// A total of -1 reads the same as no total at all. A missing byte count, by
				// contrast, is printed as -1, as the case after this one shows.
				m.AddInt64(UrlEventData::TotalBytes, -1);
			},
			"UploadProgress", "bytes uploaded: 10 (total unknown)"},
		{"upload without numbers", UrlEvent::UploadProgress, [](BMessage&) {},
			"UploadProgress", "bytes uploaded: -1 (total unknown)"},
		{"response started", UrlEvent::ResponseStarted, [](BMessage&) {},
			"ResponseStarted", "Server started response"},
		{"redirect", UrlEvent::HttpRedirect,
			[](BMessage& m) { m.AddString(UrlEventData::HttpRedirectUrl, "/next"); },
			"HttpRedirect", "Redirect to: /next"},
		{"status", UrlEvent::HttpStatus,
			[](BMessage& m) { m.AddInt16(UrlEventData::HttpStatusCode, 299); },
			"HttpStatus", "Http Status received: 299"},
		{"status missing", UrlEvent::HttpStatus, [](BMessage&) {},
			"HttpStatus", "Http Status received: 0"},
		{"fields", UrlEvent::HttpFields, [](BMessage&) {},
			"HttpFields", "All Http Fields parsed"},
		{"download beyond 32 bits", UrlEvent::DownloadProgress,
			[](BMessage& m) {
				m.AddInt64(UrlEventData::NumBytes, 8192);
				// This total is above 4294967295, the largest unsigned 32-bit number, so it would
				// come out wrong if it passed through a 32-bit value on its way to the text.
				m.AddInt64(UrlEventData::TotalBytes, 5000000000LL);
			},
			"DownloadProgress", "bytes downloaded: 8192 (5000000000 total)"},
		{"download of zero bytes, chunked", UrlEvent::DownloadProgress,
			[](BMessage& m) { m.AddInt64(UrlEventData::NumBytes, 0); },
			"DownloadProgress", "bytes downloaded: 0 (total unknown)"},
		{"bytes written", UrlEvent::BytesWritten,
			[](BMessage& m) { m.AddInt64(UrlEventData::NumBytes, 200); },
			"BytesWritten", "Bytes written to output: 200"},
		{"bytes written missing", UrlEvent::BytesWritten, [](BMessage&) {},
			"BytesWritten", "Bytes written to output: -1"},
		{"completed", UrlEvent::RequestCompleted,
			[](BMessage& m) { m.AddBool(UrlEventData::Success, true); },
			"RequestCompleted", "Request completed  with success"},
		{"failed", UrlEvent::RequestCompleted,
			[](BMessage& m) { m.AddBool(UrlEventData::Success, false); },
			"RequestCompleted", "Request completed  in error"},
		{"completed without flag", UrlEvent::RequestCompleted, [](BMessage&) {},
			"RequestCompleted", "Request completed  in error"},
		{"warning", UrlEvent::DebugMessage,
			[](BMessage& m) {
				m.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugWarning);
				m.AddString(UrlEventData::DebugMessage,
					"Request is queued: too many active connections for host");
			},
			"DebugMessage", "WARNING: Request is queued: too many active connections for host"},
		{"error", UrlEvent::DebugMessage,
			[](BMessage& m) {
				m.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugError);
				m.AddString(UrlEventData::DebugMessage, "[origin] Network request was canceled");
			},
			"DebugMessage", "ERROR: [origin] Network request was canceled"},
		{"info", UrlEvent::DebugMessage,
			[](BMessage& m) {
				m.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugInfo);
				m.AddString(UrlEventData::DebugMessage, "note");
			},
			"DebugMessage", "INFO: note"},
		{"type 0", UrlEvent::DebugMessage,
			[](BMessage& m) {
				// Type 0 is given explicitly here and gets the same prefix as a message without a
				// type in the next case.
				m.AddUInt32(UrlEventData::DebugType, 0);
				m.AddString(UrlEventData::DebugMessage, "odd");
			},
			"DebugMessage", "UNKNOWN: odd"},
		{"no type, no text", UrlEvent::DebugMessage, [](BMessage&) {},
			"DebugMessage", "UNKNOWN: "},
	};

	for (const DebugRowCase& testCase : cases) {
		BMessage message(testCase.what);
		message.AddInt32(UrlEventData::Id, 7);
		testCase.fill(message);
		fView.AddDebugMessage(&message);
	}
	process_events();

	// The counts must agree before rows are compared by position; otherwise one lost row would
	// make the later cases fail for the wrong reason.
	ASSERT_EQ(Debug()->rowCount(), static_cast<int>(std::size(cases)));
	int row = 0;
	for (const DebugRowCase& testCase : cases) {
		SCOPED_TRACE(testCase.name);
		EXPECT_EQ(Cell(Debug(), row, 1), QString::fromUtf8(testCase.event));
		EXPECT_EQ(Cell(Debug(), row, 2), QString::fromUtf8(testCase.text));
		row++;
	}
}


// Sends codes that are not events, followed by one that is. The real event landing in row 0 of a
// list with one row shows that the others left neither text nor an empty row.
TEST_F(ResponseTabViewTest, CodesThatAreNoEventAddNothing)
{
	for (uint32 what : {0u, 0x41444446u /* 'ADDF' */, 0x5F444245u /* '_DBE', a debug type */,
			0x5F4E4841u /* '_NHA' */}) {
		AddEvent(what);
	}
	AddEvent(UrlEvent::ResponseStarted);
	process_events();

	ASSERT_EQ(Debug()->rowCount(), 1);
	EXPECT_EQ(Cell(Debug(), 0, 1), QStringLiteral("ResponseStarted"));
}


TEST_F(ResponseTabViewTest, TimestampIsTheTimeOfDayToTheMillisecond)
{
	const qint64 before = QDateTime::currentMSecsSinceEpoch();
	AddEvent(UrlEvent::ConnectionOpened);
	// The upper bound is taken before the flush. The time in the row must therefore be that of the
	// call that added the event, not of the moment the row reached the list.
	const qint64 after = QDateTime::currentMSecsSinceEpoch();
	fView.FlushDebugMessages();

	ASSERT_EQ(Debug()->rowCount(), 1);
	// The role gives the raw milliseconds since the epoch, which can be compared with the clock;
	// the displayed text has lost the date.
	const qint64 time = Debug()->index(0, 0).data(DebugLogModel::kTimeRole).toLongLong();
	EXPECT_GE(time, before);
	EXPECT_LE(time, after);
	const QString shown = Cell(Debug(), 0, 0);
	EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
		.match(shown).hasMatch()) << shown.toStdString();
	// The same instant is formatted again in local time, so the text must agree with the stored
	// value and not just have the right shape.
	EXPECT_EQ(shown, QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("HH:mm:ss.zzz")));
}


// Numbers the messages by their byte count, so that the text of a row tells which message it came
// from. A row that is lost, repeated or swapped at the edge of a block then shows a wrong number.
TEST_F(ResponseTabViewTest, ManyRowsArriveInOrderThroughTheEventLoop)
{
	// A burst that fills more than one block of rows, then a second one once the
	// list is long enough to wait between batches.
	const int count = DebugLogModel::kBlockRows + 17;
	const auto add = [this](int from, int to) {
		for (int i = from; i < to; i++) {
			BMessage message(UrlEvent::BytesWritten);
			message.AddInt64(UrlEventData::NumBytes, i);
			fView.AddDebugMessage(&message);
		}
	};
	add(0, count);
	EXPECT_EQ(Debug()->rowCount(), 0) << "rows are appended from the event loop, not per call";
	// Waits for the count instead of processing events once, since a long list may let time pass
	// between batches.
	EXPECT_TRUE(wait_until([&]() { return Debug()->rowCount() == count; }));
	add(count, count + 5);
	EXPECT_TRUE(wait_until([&]() { return Debug()->rowCount() == count + 5; }));
	EXPECT_EQ(Cell(Debug(), count + 4, 2), QStringLiteral("Bytes written to output: %1").arg(count + 4));

	ASSERT_EQ(Debug()->rowCount(), count + 5);
	// The rows picked are the first two, the two on either side of the block boundary, and the
	// last of the first burst.
	for (int row : {0, 1, DebugLogModel::kBlockRows - 1, DebugLogModel::kBlockRows, count - 1})
		EXPECT_EQ(Cell(Debug(), row, 2), QStringLiteral("Bytes written to output: %1").arg(row));
}


// Covers both sides of the rule: a list at its end moves along with new rows, and a list the user
// has scrolled away from its end stays where it is.
TEST_F(ResponseTabViewTest, DebugListFollowsNewRowsOnlyAtTheBottom)
{
	// The list needs a real size, and its tab in front, to have a scroll range at all.
	fView.resize(600, 300);
	fView.setCurrentIndex(2);
	fView.show();
	QTreeView* list = List("Debug");
	const auto addRows = [this](int count) {
		for (int i = 0; i < count; i++)
			AddEvent(UrlEvent::ResponseStarted);
		process_events();
	};

	addRows(500);
	QScrollBar* bar = list->verticalScrollBar();
	ASSERT_GT(bar->maximum(), 0);
	EXPECT_EQ(bar->value(), bar->maximum());

	// Stands for a user who has scrolled up to read; 200 more rows must not pull the view away.
	bar->setValue(0);
	addRows(200);
	EXPECT_EQ(bar->value(), 0);

	bar->setValue(bar->maximum());
	addRows(200);
	EXPECT_EQ(bar->value(), bar->maximum());
	// 500 rows and then twice 200: the batch that came while the list was scrolled up was added
	// too.
	EXPECT_EQ(list->model()->rowCount(), 900);
}


// The second call adds to the first and does not replace it. Sorting ignores case: by byte value
// "content-type" would come last, after "X-Cache". The two "Server" rows have equal keys and stay
// in the order they arrived.
TEST_F(ResponseTabViewTest, FieldsOfTwoCallsAreAllShownSortedByKey)
{
	fView.SetFields(BHttpFields{{"Server", "nginx"}, {"content-type", "text/html"},
		{"Date", "Tue, 01 Jul 2025 10:00:00 GMT"}});
	fView.SetFields(BHttpFields{{"Age", "3"}, {"Server", "second"}, {"X-Cache", "HIT"}});

	const std::vector<QString> expected = {
		"Age=3",
		"content-type=text/html",
		"Date=Tue, 01 Jul 2025 10:00:00 GMT",
		"Server=nginx",
		"Server=second",
		"X-Cache=HIT",
	};
	EXPECT_EQ(HeaderRows(), expected);
	EXPECT_EQ(Headers()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Key"));
	EXPECT_EQ(Headers()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
}


TEST_F(ResponseTabViewTest, BodyEndsAtItsFirstZeroByte)
{
	// The length is given because the text holds a zero byte, at which a plain C string would end.
	// The 20 bytes are 16 of visible text, the zero and "hid"; nothing from the zero on may be
	// shown.
	fView.SetBody(BString(std::string_view("line one\nline \xc3\xa9\0hidden", 20)));

	EXPECT_EQ(BodyText(), QString::fromUtf8("line one\nline \xc3\xa9"));
	EXPECT_EQ(ShownCard(), BODY_VIEW_TEXT);
	EXPECT_TRUE(fView.findChild<QPlainTextEdit*>(QStringLiteral("body_text"))->isReadOnly());
}


// Walks through the cards in the order a request might use them, and checks that switching cards
// leaves the text alone while Clear() empties the body, the headers and the log.
TEST_F(ResponseTabViewTest, CardsFollowSetBodyMessageAndClear)
{
	EXPECT_EQ(ShownCard(), BODY_VIEW_LOADING);
	const std::pair<const char*, const char*> notices[] = {
		{"body_loading",
			"After starting the request, please wait for it to complete to show the response\nbody"},
		{"body_saved", "The response body is saved to disk"},
		{"body_content_not_supported",
			"The response body has a type that is not supported to be displayed as text.\n"
			"Please re-run the request with the option to save the response to disk."},
	};
	for (const auto& [name, text] : notices) {
		QLabel* label = fView.findChild<QLabel*>(QString::fromUtf8(name));
		// Stops at a missing label, as the next line would go through a null pointer.
		ASSERT_NE(label, nullptr) << name;
		EXPECT_EQ(label->text(), QString::fromUtf8(text));
	}

	fView.SetBody("{\"a\": 1}");
	fView.SetBodyMessage(BODY_VIEW_SAVED);
	EXPECT_EQ(ShownCard(), BODY_VIEW_SAVED);
	EXPECT_EQ(BodyText(), QStringLiteral("{\"a\": 1}")) << "a notice hides the text, keeps it";
	fView.SetBodyMessage(BODY_VIEW_NOT_SUPPORTED);
	EXPECT_EQ(ShownCard(), BODY_VIEW_NOT_SUPPORTED);
	fView.SetBodyMessage(BODY_VIEW_TEXT);
	EXPECT_EQ(ShownCard(), BODY_VIEW_TEXT);

	fView.SetFields(BHttpFields{{"Server", "nginx"}});
	AddEvent(UrlEvent::ConnectionOpened);
	// Puts the first event into the model at once, so that Clear() meets one row already shown
	// and, from the next event, one still queued.
	fView.FlushDebugMessages();
	// A row still queued when Clear() comes belongs to the old request.
	AddEvent(UrlEvent::ResponseStarted);
	fView.Clear();
	// Gives a row left in the queue its chance to arrive. Without this the log would look empty
	// even if Clear() had forgotten the queue.
	process_events();

	EXPECT_EQ(ShownCard(), BODY_VIEW_LOADING);
	EXPECT_EQ(BodyText(), QString());
	EXPECT_EQ(Headers()->rowCount(), 0);
	EXPECT_EQ(Debug()->rowCount(), 0);
}


// Other tests pick tabs by number, so the order is fixed here: 0 header fields, 1 body, 2 debug, 3
// timing.
TEST_F(ResponseTabViewTest, TabsAndListsCarryTheirNames)
{
	EXPECT_EQ(fView.objectName(), QStringLiteral("response_view"));
	ASSERT_EQ(fView.count(), 4);
	EXPECT_EQ(fView.tabText(0), QStringLiteral("Header Fields"));
	EXPECT_EQ(fView.tabText(1), QStringLiteral("Body"));
	EXPECT_EQ(fView.tabText(2), QStringLiteral("Debug"));
	EXPECT_EQ(fView.tabText(3), QStringLiteral("Timing"));
	// The header list shares its tab with the raw view of the headers.
	EXPECT_TRUE(fView.widget(0)->isAncestorOf(List("Header Fields")));
	// The debug list is the tab page itself, whereas the header list sits inside a page it shares.
	EXPECT_EQ(fView.widget(2), List("Debug"));
	EXPECT_EQ(fView.widget(3)->objectName(), QStringLiteral("Timing"));
	const QStringList columns = {"Timestamp", "Event", "Message"};
	for (int column = 0; column < 3; column++)
		EXPECT_EQ(Debug()->headerData(column, Qt::Horizontal).toString(), columns[column]);
}



// Making the list lower raises the maximum of its scroll bar without adding a row. If the old
// value were kept, the list would no longer be at its end and would stop following, so the value
// has to move with the maximum.
TEST_F(ResponseTabViewTest, DebugListKeepsFollowingWhenItGetsShorter)
{
	fView.resize(600, 400);
	fView.setCurrentIndex(2);
	fView.show();
	QScrollBar* bar = List("Debug")->verticalScrollBar();
	for (int i = 0; i < 300; i++)
		AddEvent(UrlEvent::DownloadProgress);
	process_events();
	ASSERT_GT(bar->maximum(), 0);
	// The list must start at its end, since following is what the resize is meant to preserve.
	ASSERT_EQ(bar->value(), bar->maximum());

	// Something above takes room from the list: its end stays in view, and the
	// rows that follow are followed.
	fView.resize(600, 250);
	process_events();
	EXPECT_EQ(bar->value(), bar->maximum());
	AddEvent(UrlEvent::RequestCompleted);
	process_events();
	EXPECT_EQ(bar->value(), bar->maximum());
	const QModelIndex last = Debug()->index(Debug()->rowCount() - 1, 0);
	// Checks the geometry as well: the middle of the newest row has to be within the visible part
	// of the list.
	EXPECT_TRUE(List("Debug")->viewport()->rect().contains(
		List("Debug")->visualRect(last).center()));
}


// The find bar of a view inside a window that, like the main window, cancels
// with Escape.
class ResponseFindTest : public ResponseTabViewTest {
protected:
	// Puts the view from the base fixture into a shown, active window. The window's own Escape
	// shortcut counts its uses, so a test can tell whether the find bar consumed the key or let it
	// through.
	ResponseFindTest()
	{
		QVBoxLayout* layout = new QVBoxLayout(&fWindow);
		fView.setParent(&fWindow);
		layout->addWidget(&fView);
		QShortcut* cancel = new QShortcut(Qt::Key_Escape, &fWindow);
		QObject::connect(cancel, &QShortcut::activated, [this]() { fCancels++; });
		fWindow.resize(700, 500);
		fWindow.show();
		fWindow.activateWindow();
		EXPECT_TRUE(QTest::qWaitForWindowActive(&fWindow));
	}

	// The window is a member of this class and is destroyed before the view, which belongs to the
	// base class. A widget deletes its children, and the view was not created with new, so it has
	// to be detached first.
	~ResponseFindTest() override { fView.setParent(nullptr); }

	FindBar* Bar() const { return fView.Finder(); }
	QString Count() const { return fView.findChild<QLabel*>(QStringLiteral("find_count"))->text(); }

	// Ctrl+F from the tab in front, then the text key by key.
	void Find(const QString& text)
	{
		QWidget* page = fView.currentWidget();
		page->setFocus();
		QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
		process_events();
		// A failed ASSERT here leaves this helper but not the test that called it, which goes on
		// with its own checks.
		ASSERT_FALSE(Bar()->isHidden());
		ASSERT_TRUE(Bar()->Field()->hasFocus());
		type_text(Bar()->Field(), text);
		process_events();
	}

	// Sends the key to whichever widget has the focus, as a keyboard would. Move the focus first
	// if the key is meant for another widget.
	void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
	{
		QTest::keyClick(QApplication::focusWidget(), key, modifiers);
		process_events();
	}

	std::vector<int> SelectedRows(const char* list) const
	{
		std::vector<int> rows;
		for (const QModelIndex& index : List(list)->selectionModel()->selectedRows())
			rows.push_back(index.row());
		// A selection lists its rows in no promised order, so they are sorted before being
		// compared.
		std::sort(rows.begin(), rows.end());
		return rows;
	}

	QWidget fWindow;
	// How often Escape reached the window instead of being taken by the find bar.
	int fCancels = 0;
};


TEST_F(ResponseFindTest, BodyMatchesAreCountedMarkedAndSteppedThrough)
{
	fView.SetBody("Alpha beta\nALPHA gamma\r\nalpha");
	fView.setCurrentIndex(1);
	QPlainTextEdit* text = fView.findChild<QPlainTextEdit*>(QStringLiteral("body_text"));
	Find(QStringLiteral("alph"));
	EXPECT_EQ(Count(), QStringLiteral("1 of 3"));
	// Adds the last letter to the needle, "alph" becoming "alpha". The current match is still the
	// first, so typing on does not step forward.
	Key(Qt::Key_A);
	EXPECT_EQ(Count(), QStringLiteral("1 of 3"));
	// The marks cover the three matches, while the text cursor selects the current one.
	EXPECT_EQ(text->extraSelections().size(), 3);
	EXPECT_EQ(text->textCursor().selectionStart(), 0);

	// Enter and F3 go on, Shift with them back, round the end.
	const std::pair<std::pair<Qt::Key, Qt::KeyboardModifiers>, const char*> steps[] = {
		{{Qt::Key_Return, Qt::NoModifier}, "2 of 3"},
		{{Qt::Key_F3, Qt::NoModifier}, "3 of 3"},
		{{Qt::Key_Return, Qt::NoModifier}, "1 of 3"},
		{{Qt::Key_Return, Qt::ShiftModifier}, "3 of 3"},
		{{Qt::Key_F3, Qt::ShiftModifier}, "2 of 3"},
	};
	// The steps build on each other, starting from 1 of 3: two forward reach the third, one more
	// wraps to the first, then one back wraps to the third and another leads to the second.
	for (const auto& [key, count] : steps) {
		Key(key.first, key.second);
		EXPECT_EQ(Count(), QString::fromUtf8(count));
	}
	// The current match is selected: the second, on the second line (CR LF is one
	// line break, as the view counts).
	EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("ALPHA"));
	// The first line has 10 characters and its line break is position 10, so the second line
	// starts at 11.
	EXPECT_EQ(text->textCursor().selectionStart(), 11);

	// With the case toggled, only the exact letters.
	fView.findChild<QToolButton*>(QStringLiteral("find_case"))->click();
	process_events();
	EXPECT_EQ(Count(), QStringLiteral("1 of 1"));
	// The needle is in lower case, so just the last line matches. The second line fills positions
	// 11 to 21 and its CR LF counts as one at 22, which puts the match at 23.
	EXPECT_EQ(text->textCursor().selectionStart(), 23);
	type_text(Bar()->Field(), QStringLiteral("x"));
	process_events();
	EXPECT_EQ(Count(), QStringLiteral("No matches"));
	// A needle without matches must also remove the marks left by the one before.
	EXPECT_TRUE(text->extraSelections().isEmpty());

	// Escape in the bar closes it, and it alone.
	Key(Qt::Key_Escape);
	EXPECT_TRUE(Bar()->isHidden());
	// The bar was closed by the key, and the window's shortcut did not fire along with it.
	EXPECT_EQ(fCancels, 0);
	EXPECT_TRUE(text->extraSelections().isEmpty());
	// Elsewhere Escape is the window's.
	text->setFocus();
	Key(Qt::Key_Escape);
	EXPECT_EQ(fCancels, 1);
}


// Stepping on with the mouse: the buttons stay where they are while the count
// grows a digit or says there is none.
TEST_F(ResponseFindTest, TheButtonsStayPutAsTheCountChanges)
{
	// Twelve matches, so that stepping takes the count from one digit to two.
	fView.SetBody("a a a a a a a a a a a a");
	fView.setCurrentIndex(1);
	Find(QStringLiteral("a"));
	QToolButton* next = fView.findChild<QToolButton*>(QStringLiteral("find_next"));
	// The position is measured against the window, so a shift of the whole bar would be noticed as
	// well as one inside it.
	const QPoint at = next->mapTo(&fWindow, QPoint());
	// Nine clicks lead from match 1 to match 10, where the label first grows.
	for (int step = 1; step < 10; step++)
		next->click();
	process_events();
	EXPECT_EQ(Count(), QStringLiteral("10 of 12"));
	EXPECT_EQ(next->mapTo(&fWindow, QPoint()), at);
	type_text(Bar()->Field(), QStringLiteral("x"));
	process_events();
	EXPECT_EQ(Count(), QStringLiteral("No matches"));
	EXPECT_EQ(next->mapTo(&fWindow, QPoint()), at);
}


// Follows one open find bar through the header list, the raw headers and the debug log. The needle
// and the current match carry over between steps, so the order of the blocks matters.
TEST_F(ResponseFindTest, ListRowsThatMatchAreSelectedAndFollowed)
{
	fView.SetFields(BHttpFields{{"Server", "nginx"}, {"Content-Type", "text/html"},
		{"Content-Length", "12"}, {"Date", "Tue, 01 Jul 2025"}});
	fView.setCurrentIndex(0);
	Find(QStringLiteral("CONTENT"));
	EXPECT_EQ(Count(), QStringLiteral("1 of 2"));
	// Sorted by key: Content-Length, Content-Type, Date, Server.
	EXPECT_EQ(SelectedRows("Header Fields"), (std::vector<int>{0, 1}));
	Key(Qt::Key_Return);
	EXPECT_EQ(List("Header Fields")->currentIndex().row(), 1);
	EXPECT_EQ(Count(), QStringLiteral("2 of 2"));
	// Values are searched too.
	Bar()->Field()->setText(QStringLiteral("nginx"));
	process_events();
	EXPECT_EQ(SelectedRows("Header Fields"), (std::vector<int>{3}));

	// The raw view of the headers is searched as text.
	BHttpTiming timing;
	BHttpHopTiming& hop = timing.hops.emplace_back();
	hop.KeepRequestHeader("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
	// The needle is still "nginx". It occurs twice in this response head and not in the request,
	// which gives the two matches counted below.
	hop.KeepResponseHead("HTTP/1.1 200 OK\r\nServer: nginx\r\nX-Served-By: nginx\r\n\r\n");
	fView.SetTiming(timing);
	fView.findChild<QToolButton*>(QStringLiteral("raw_headers_switch"))->click();
	process_events();
	EXPECT_EQ(Count(), QStringLiteral("1 of 2"));
	EXPECT_EQ(fView.findChild<QPlainTextEdit*>(QStringLiteral("raw_headers"))
		->extraSelections().size(), 2);
	fView.findChild<QToolButton*>(QStringLiteral("header_fields_switch"))->click();
	process_events();
	// The same needle counts one match again, because the list has a single row with it.
	EXPECT_EQ(Count(), QStringLiteral("1 of 1"));

	// The debug log: the rows that match, also those that come while the bar is
	// open; the current one is scrolled to.
	fView.setCurrentIndex(2);
	for (int i = 0; i < 400; i++) {
		// Makes rows 7, 107, 207 and 307 redirects. The other messages carry the URL too, but
		// their row text does not show it, so they do not match.
		BMessage message(i % 100 == 7 ? UrlEvent::HttpRedirect : UrlEvent::DownloadProgress);
		message.AddString(UrlEventData::HttpRedirectUrl, "/next");
		fView.AddDebugMessage(&message);
	}
	process_events();
	Bar()->Field()->setText(QStringLiteral("redirect to"));
	process_events();
	EXPECT_EQ(Count(), QStringLiteral("1 of 4"));
	EXPECT_EQ(SelectedRows("Debug"), (std::vector<int>{7, 107, 207, 307}));
	// One step back from the first match wraps to the last, row 307, which then has to be scrolled
	// into view.
	Key(Qt::Key_Return, Qt::ShiftModifier);
	EXPECT_EQ(Count(), QStringLiteral("4 of 4"));
	QTreeView* debug = List("Debug");
	EXPECT_TRUE(debug->viewport()->rect().intersects(
		debug->visualRect(debug->model()->index(307, 0))));

	BMessage more(UrlEvent::HttpRedirect);
	more.AddString(UrlEventData::HttpRedirectUrl, "/last");
	fView.AddDebugMessage(&more);
	process_events();
	// The new match raises the total from 4 to 5 and leaves the current match where it was. The
	// log held rows 0 to 399, so the new row is 400.
	EXPECT_EQ(Count(), QStringLiteral("4 of 5"));
	EXPECT_EQ(SelectedRows("Debug").back(), 400);

	// A time of day finds the rows of that moment.
	Bar()->Field()->setText(debug->model()->index(0, 0).data().toString());
	process_events();
	// How many rows share that millisecond depends on the speed of the run, so at least one is the
	// most that can be asked.
	EXPECT_GE(SelectedRows("Debug").size(), 1u);
}


TEST_F(ResponseFindTest, TheHexViewIsSearchedForABinaryBody)
{
	// The explicit length keeps the zero bytes: 8 bytes of signature, 4 of chunk length and the 4
	// letters, 16 in total.
	const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
	ResponseBody body;
	body.contentType = BString("application/octet-stream");
	body.bytes = png;
	fView.ShowBody(body);
	fView.setCurrentIndex(1);
	Find(QStringLiteral("ihdr"));
	// The letters are found in the text column of the hex view, again without regard to case.
	EXPECT_EQ(Count(), QStringLiteral("1 of 1"));
	Bar()->Field()->setText(QStringLiteral("0d 0a"));
	process_events();
	// A search for byte pairs works on the hex column. The signature has 0d 0a once; the other 0d
	// is followed by 49, the letter I.
	EXPECT_EQ(Count(), QStringLiteral("1 of 1"));

	// A new body in the tab searched is searched again.
	body.bytes = std::string_view("IHDR IHDR");
	fView.ShowBody(body);
	process_events();
	Bar()->Field()->setText(QStringLiteral("IHDR"));
	process_events();
	// The new body holds the letters twice and the old one held them once, so a count of 2 shows
	// that the new text was searched.
	EXPECT_EQ(Count(), QStringLiteral("1 of 2"));
}

} // namespace
