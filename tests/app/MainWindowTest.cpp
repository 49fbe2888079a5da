// The main window driven through its controls, on the offscreen platform, against
// nginx and the scripted server on loopback: a whole exchange and its display,
// the refusals and their alerts, cancel and the events of earlier requests,
// failures of every class, saving the body through the temporary file, and the
// excerpt of a body that is too large or holds a zero byte.
#include "MainWindowFixture.h"

#include <QTabBar>

#include <BodyExcerpt.h>
#include <ByteSize.h>
#include <DebugLogModel.h>
#include <FieldMessages.h>
#include <MainWindow.h>
#include <RequestAuthorizationView.h>
#include <RequestBodyView.h>
#include <RequestFieldsView.h>
#include <ResponseTabView.h>

#include <NetworkMisc.h>

#include "TestServers.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace BPrivate::Network;
using namespace TestServers;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

namespace {

using MainWindowTest = MainWindowFixture;



// --- A whole exchange ------------------------------------------------------------

TEST_F(MainWindowTest, StartsIdleWithItsDefaults)
{
	EXPECT_EQ(fWindow->windowTitle(), QStringLiteral("Brevan"));
	// Its frame of 500 by 600: no text of its views makes it wider, and every tab
	// of both tab views has room at that size.
	EXPECT_EQ(fWindow->size(), QSize(500, 600));
	for (const char* name : {"request_view", "response_view"}) {
		SCOPED_TRACE(name);
		// The tab bar is an inner child of the tab widget. If it were narrower than its size hint,
		// it would have to scroll or shorten its tabs.
		const QTabBar* bar = Find<QTabWidget>(name)->findChild<QTabBar*>();
		ASSERT_NE(bar, nullptr);
		EXPECT_GE(bar->width(), bar->sizeHint().width());
	}
	EXPECT_EQ(Url()->text(), QString::fromUtf8(MainWindow::kDefaultUrl));
	EXPECT_TRUE(Url()->isEnabled());
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
	EXPECT_EQ(Status(), kInitialStatus);
	EXPECT_EQ(Card(), BODY_VIEW_LOADING);

	QTabWidget* tabs = Find<QTabWidget>("request_view");
	std::vector<std::string> labels;
	for (int i = 0; i < tabs->count(); i++)
		labels.push_back(Std(tabs->tabText(i)));
	EXPECT_THAT(labels,
		ElementsAre("Request Fields", "Query", "Authorization", "Body", "Settings"));

	// Settings: the two boxes off, then the redirection count.
	QWidget* settings = Find<QWidget>("Settings");
	EXPECT_FALSE(Find<QCheckBox>("saveResponseBody", settings)->isChecked());
	EXPECT_FALSE(Find<QCheckBox>("stopOnError", settings)->isChecked());
	QSpinBox* redirections = Find<QSpinBox>("maxRedirect", settings);
	EXPECT_EQ(redirections->value(), 8);
	EXPECT_EQ(redirections->minimum(), 0);
	EXPECT_EQ(redirections->maximum(), 255);
	// The settings page is not the one in front, so its layout may not have run yet. Activating it
	// gives the controls their places, without which the two y values would say nothing.
	redirections->parentWidget()->layout()->activate();
	EXPECT_LT(Find<QCheckBox>("stopOnError", settings)->y(), redirections->y());

	std::vector<std::string> methods;
	// A checked item gets a star, so one list tests order, texts and the mark together: "GET*" and
	// no other star means that GET alone is chosen. The empty text near the end is the separator
	// before the custom entry.
	for (QAction* action : Find<QMenu>("methodMenu")->actions())
		methods.push_back(Std(action->text()) + (action->isChecked() ? "*" : ""));
	EXPECT_THAT(methods, ElementsAre("GET*", "HEAD", "POST", "PUT", "DELETE", "CONNECT",
		"OPTIONS", "TRACE", "PATCH", "", "Custom\u2026"));
}


TEST_F(MainWindowTest, GetOfATextPageShowsStatusFieldsBodyAndEvents)
{
	Fetch(SmallUrl());

	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
	EXPECT_TRUE(Url()->isEnabled());
	EXPECT_EQ(Card(), BODY_VIEW_TEXT);
	EXPECT_EQ(Std(BodyText()), sNginx->FileContents("/small.txt"));
	EXPECT_TRUE(BodyNotice()->isHidden());

	const std::vector<std::string> headers = HeaderRows();
	EXPECT_THAT(headers, testing::Contains("Content-Type=text/plain"));
	EXPECT_THAT(headers, testing::Contains("Server=nginx"));
	// The rows are compared as whole "name=value" strings without regard to case. Equal neighbours
	// pass, as is_sorted fails only where a later row is less than the one before it.
	EXPECT_TRUE(std::is_sorted(headers.begin(), headers.end(),
		[](const std::string& a, const std::string& b) {
			return QString::fromStdString(a).compare(QString::fromStdString(b),
				Qt::CaseInsensitive) < 0;
		}));

	// The session's order: resolve, connect, response, status, fields, the body
	// steps, completion.
	const std::vector<std::pair<QString, QString>> rows = DebugRows();
	const std::vector<std::string> events = Events();
	// Seven is the least the checks below need: five fixed events, one DownloadProgress at index
	// 5, and the completion. Stopping here keeps the iterator and index accesses inside the
	// vector.
	ASSERT_GE(events.size(), 7u);
	EXPECT_THAT(std::vector<std::string>(events.begin(), events.begin() + 5),
		ElementsAre("HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpStatus",
			"HttpFields"));
	// The bound is written as i + 1 < size so that the last event, the completion, stays out. With
	// eight events the loop looks at indices 5 and 6. How many progress events come depends on the
	// transfer, so their number is left open.
	for (size_t i = 5; i + 1 < events.size(); i++)
		EXPECT_THAT(events[i], testing::AnyOf("DownloadProgress", "BytesWritten")) << i;
	EXPECT_EQ(events[5], "DownloadProgress");
	EXPECT_EQ(rows.back().first, QStringLiteral("RequestCompleted"));
	EXPECT_EQ(rows.back().second, QStringLiteral("Request completed  with success"));
	EXPECT_EQ(rows[0].second, QStringLiteral("127.0.0.1"));
	EXPECT_EQ(rows[3].second, QStringLiteral("Http Status received: 200"));
}


TEST_F(MainWindowTest, SettingsAndMethodMenuGoIntoTheRequest)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(302, "Found", {{"Location", "/elsewhere"}})));

	// DELETE through the menu, and no redirection to follow.
	for (QAction* action : Find<QMenu>("methodMenu")->actions()) {
		// trigger() sends the item's signal as a choice in the menu does, so the path from the
		// menu to the request is tested and not just the final setting.
		if (action->text() == QStringLiteral("DELETE"))
			action->trigger();
	}
	process_events();
	Find<QSpinBox>("maxRedirect")->setValue(0);
	EXPECT_EQ(Find<QPushButton>("methodField")->text(), QStringLiteral("DELETE"));

	Fetch(server.BaseUrl() + "/");

	EXPECT_THAT(server.WaitForRequest(0), StartsWith("DELETE / HTTP/1.1\r\n"));
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 302 Found"));
	EXPECT_EQ(Notes(), " \u00B7 redirect not followed: \"Maximum Redirections\" (0) reached");
	// The second half of the proof: the redirect target is on the same server, so following it
	// would have made a second connection.
	EXPECT_EQ(server.ConnectionCount(), 1u);

	// A method code from anywhere marks its item.
	Post(BMessage(MainWindow::kHeadRequest));
	// The code is posted to the window without touching the menu, so the mark has to follow the
	// message. Counting the checked items shows that the mark of DELETE is gone as well.
	int checked = 0;
	for (QAction* action : Find<QMenu>("methodMenu")->actions()) {
		if (action->isChecked()) {
			checked++;
			EXPECT_EQ(action->text(), QStringLiteral("HEAD"));
		}
	}
	EXPECT_EQ(checked, 1);
	EXPECT_EQ(Find<QPushButton>("methodField")->text(), QStringLiteral("HEAD"));
}


TEST_F(MainWindowTest, EditorsGoIntoTheRequest)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(200, "OK", {{"Content-Type", "application/json"}}, "{\"ok\":true}")));

	// Basic credentials, a JSON body and one field of the user's, all through the
	// editors' controls and messages.
	RequestAuthorizationView* authorization = ShowEditor<RequestAuthorizationView>();
	Click(Find<QRadioButton>("basic", authorization));
	Find<QLineEdit>("username", authorization)->setText(QStringLiteral("user"));
	Find<QLineEdit>("password", authorization)->setText(QStringLiteral("pass"));
	RequestBodyView* body = ShowEditor<RequestBodyView>();
	Click(Find<QRadioButton>("raw", body));
	// The type is chosen by its visible text, so the test does not depend on the position of the
	// item in the menu.
	for (QAction* action : Find<QMenu>("fRawBodyTypeMenu", body)->actions()) {
		if (action->text() == QStringLiteral("JSON"))
			action->trigger();
	}
	Find<QPlainTextEdit>("request_body_text", body)->setPlainText(QStringLiteral("{\"a\":1}"));
	// A field of the user's is a message to the fields view's own messenger, while the method code
	// below goes to the window. Both have to be handled before the rows are read.
	BMessage field(ADD_FIELD_MESSAGE);
	field.AddString(FIELD_KEY, "X-Test");
	field.AddString(FIELD_VALUE, "yes");
	Post(field, fWindow->findChild<RequestFieldsView*>()->Messenger());
	Post(BMessage(MainWindow::kPostRequest));

	// The editors' system rows came through the window.
	std::vector<std::string> keys;
	RequestFieldsView* fields = fWindow->findChild<RequestFieldsView*>();
	for (int i = 0; i < fields->CountRows(); i++)
		keys.push_back(fields->RowAt(i).Key().String());
	// The list is matched whole and in order, so a system row that was added twice, for instance
	// once for the body type and once for the text, would fail here.
	EXPECT_THAT(keys, ElementsAre("Host", "Accept-Encoding", "Connection", "Authorization",
		"Content-Type", "Content-Length", "X-Test"));

	Fetch(server.BaseUrl() + "/api");

	const std::string request = server.WaitForRequest(0);
	EXPECT_THAT(request, StartsWith("POST /api HTTP/1.1\r\n"));
	EXPECT_THAT(request, HasSubstr("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"));
	EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
	EXPECT_THAT(request, HasSubstr("\r\nX-Test: yes\r\n"));
	// The request ends with the blank line and the body exactly as typed. The layout checked below
	// is for display of a response and must not touch what is sent.
	EXPECT_THAT(request, testing::EndsWith("\r\n\r\n{\"a\":1}"));
	// JSON is laid out for reading.
	EXPECT_EQ(BodyText(), QStringLiteral("{\n  \"ok\": true\n}"));
}


TEST_F(MainWindowTest, TheFieldsListShowsWhatIsSent)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK", {})));
	RequestBodyView* body = ShowEditor<RequestBodyView>();
	Click(Find<QRadioButton>("raw", body));
	for (QAction* action : Find<QMenu>("fRawBodyTypeMenu", body)->actions()) {
		if (action->text() == QStringLiteral("JSON"))
			action->trigger();
	}
	RequestFieldsView* fields = ShowEditor<RequestFieldsView>();
	// X-Off is added last, so that it is the last row and can be found there. The assertion after
	// the loop confirms this before the row is switched off; otherwise another field might be
	// unchecked and the final check would mean nothing.
	for (const char* key : {"X-Sent", "X-Off"}) {
		BMessage field(ADD_FIELD_MESSAGE);
		field.AddString(FIELD_KEY, key);
		field.AddString(FIELD_VALUE, "1");
		Post(field, fields->Messenger());
	}
	QAbstractItemModel* model = Find<QTreeView>("requestFields")->model();
	ASSERT_EQ(model->index(model->rowCount() - 1, 0).data().toString(), QStringLiteral("X-Off"));
	// Setting the check state role on column 0 goes through the model, as a click on the row's
	// check box does.
	model->setData(model->index(model->rowCount() - 1, 0), Qt::Unchecked, Qt::CheckStateRole);

	Fetch(server.BaseUrl() + "/");
	const std::string request = server.WaitForRequest(0);
	// Every row of the list with a value of its own is in the request as shown,
	// and nothing switched off is.
	for (int i = 0; i < fields->CountRows(); i++) {
		const RequestFieldRow& row = fields->RowAt(i);
		// Rows with the placeholder have no literal value to look for, and rows switched off are
		// not sent. Both are left out of the comparison.
		if (row.Value() == "<calculated by system>" || !row.IsEnabled())
			continue;
		// The line break in front ties the match to the start of a field line, and the one behind
		// it to the end of the value. A row "X-Sent" with value "1" is looked for as a complete
		// line "X-Sent: 1" and would not match a longer name or value.
		EXPECT_THAT(request, HasSubstr(std::string("\r\n") + row.Key().String() + ": "
			+ row.Value().String() + "\r\n"));
	}
	// The loop takes its expectations from the list itself, so a row missing from both sides would
	// go unnoticed. These two fixed lines close that gap.
	EXPECT_THAT(request, HasSubstr("\r\nAccept-Encoding: gzip\r\n"));
	EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
	// The bare name is searched for, so the field may not appear with another value either.
	EXPECT_THAT(request, Not(HasSubstr("X-Off")));
}


TEST_F(MainWindowTest, CtrlReturnSendsAndReturnAloneDoesNot)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "hi")));
	fWindow->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
	Url()->setText(QString::fromStdString(server.BaseUrl() + "/"));
	Url()->setFocus();

	// Return alone comes first, while the status line still has its initial text. After a request
	// had run, an unwanted send would be harder to tell from the wanted one.
	QTest::keyClick(Url(), Qt::Key_Return);
	process_events();
	EXPECT_EQ(Status(), kInitialStatus);
	EXPECT_EQ(server.ConnectionCount(), 0u);

	QTest::keyClick(Url(), Qt::Key_Return, Qt::ControlModifier);
	process_events();
	ASSERT_TRUE(WaitUntilIdle());
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));
	EXPECT_EQ(BodyText(), QStringLiteral("hi"));
}


// --- Refusals ---------------------------------------------------------------------

class MainWindowRefusalTest;

// One way to make a request that is refused. The test sets a good URL first, then prepare spoils
// one thing through the fixture's controls. The title and the button must match exactly; text is a
// matcher, so a case can give the full sentence or just the part that does not vary, such as the
// field's name.
struct RefusalCase {
	const char* name;
	std::function<void(MainWindowRefusalTest&)> prepare;
	const char* title;
	testing::Matcher<std::string> text;
	const char* button;
};


// GoogleTest finds this overload through the type's namespace and uses it to print the parameter.
// Without it a failure would show the raw bytes of the struct.
void
PrintTo(const RefusalCase& refusal, std::ostream* stream)
{
	*stream << refusal.name;
}


// Adds the steps that the table's cases share. They are public because the cases are lambdas
// outside the class and reach the window through the reference they are given.
class MainWindowRefusalTest : public MainWindowTest,
	public testing::WithParamInterface<RefusalCase> {
public:
	// The editor controls the cases use.
	void ClickBody(const char* radio)
	{
		Click(Find<QRadioButton>(radio, ShowEditor<RequestBodyView>()));
	}

	// Sets a custom type the way a user does: raw body, the custom item of the type menu, the
	// text, then Return. The raw button has to come first, as the type belongs to that kind of
	// body.
	void CustomMimeType(const char* type)
	{
		RequestBodyView* body = fWindow->findChild<RequestBodyView*>();
		ClickBody("raw");
		for (QAction* action : Find<QMenu>("fRawBodyTypeMenu", body)->actions()) {
			if (action->text().startsWith(QStringLiteral("Custom")))
				action->trigger();
		}
		QLineEdit* mime = Find<QLineEdit>("mimeType", body);
		mime->setText(QString::fromUtf8(type));
		QTest::keyClick(mime, Qt::Key_Return);
		process_events();
	}

	// Hands the file to the body view as a B_REFS_RECEIVED message with one entry_ref, so no file
	// panel has to be opened. The view must already be set to a file body, which the case does
	// with ClickBody.
	void SelectFile(const std::string& path)
	{
		BMessage refs(B_REFS_RECEIVED);
		const entry_ref ref(path.c_str());
		refs.AddRef("refs", &ref);
		Post(refs, fWindow->findChild<RequestBodyView*>()->Messenger());
	}

	// Adds the field by message and not through an editor, so the name and value reach the list
	// exactly as given, even when they are not valid.
	void AddUserField(const char* key, const char* value)
	{
		BMessage field(ADD_FIELD_MESSAGE);
		field.AddString(FIELD_KEY, key);
		field.AddString(FIELD_VALUE, value);
		Post(field, fWindow->findChild<RequestFieldsView*>()->Messenger());
	}
};


TEST_P(MainWindowRefusalTest, AlertsAndMakesNoRequest)
{
	const RefusalCase& refusal = GetParam();
	ScriptedServer server;
	// The valid URL is set before prepare runs, so a case about URLs can replace it and the others
	// fail for their own reason alone.
	Url()->setText(QString::fromStdString(server.BaseUrl() + "/"));
	refusal.prepare(*this);
	Click(SendButton());

	const std::vector<QMessageBox*> alerts = Alerts();
	// Exactly one alert: a request with a fault must not be reported twice. The assertion also
	// guards the index 0 used below.
	ASSERT_THAT(alerts, SizeIs(1));
	EXPECT_EQ(Std(alerts[0]->windowTitle()), refusal.title);
	EXPECT_THAT(Std(alerts[0]->text()), refusal.text);
	ASSERT_THAT(alerts[0]->buttons(), SizeIs(1));
	EXPECT_EQ(Std(alerts[0]->buttons()[0]->text()), refusal.button);
	// Non-blocking: the window goes on at once, idle and unchanged.
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
	EXPECT_TRUE(Url()->isEnabled());
	EXPECT_EQ(Status(), kInitialStatus);
	EXPECT_THAT(DebugRows(), IsEmpty());
	// A connection made by mistake would reach the server's thread a little later, so the count is
	// read after a short wait. Read at once, a zero would prove little.
	QTest::qWait(50);
	EXPECT_EQ(server.ConnectionCount(), 0u);
}


// The case names become part of the test names through the generator at the end. GoogleTest wants
// them unique and made of letters, digits and underscores, so a new case must not have spaces or
// hyphens in its name.
INSTANTIATE_TEST_SUITE_P(Alerts, MainWindowRefusalTest, testing::Values(
	RefusalCase{"EmptyUrl",
		[](MainWindowRefusalTest& test) {
			test.Url()->setText(QString());
		},
		"Empty URL", "Please enter a HTTP or HTTPS URL", "Ok"},
	RefusalCase{"TextThatIsNoUrl",
		[](MainWindowRefusalTest& test) {
			// Text that does not parse as a URL gets the same alert as an empty field, including
			// its title.
			test.Url()->setText(QStringLiteral("not a url"));
		},
		"Empty URL", "Please enter a HTTP or HTTPS URL", "Ok"},
	RefusalCase{"OtherProtocol",
		[](MainWindowRefusalTest& test) {
			// This one is a well-formed URL, so it gets past the check for an empty one and is
			// refused for its protocol.
			test.Url()->setText(
				QStringLiteral("ftp://127.0.0.1/file"));
		},
		"Invalid Protocol", "Only HTTP or HTTPS URLs are supported", "Ok"},
	RefusalCase{"InvalidCustomMimeType",
		[](MainWindowRefusalTest& test) {
			test.CustomMimeType("no type");
		},
		"Invalid Mime Type",
		"The request body of this request has an invalid custom mimetype. Please correct it.",
		"Ok"},
	RefusalCase{"FileGoneSinceSelected",
		[](MainWindowRefusalTest& test) {
			// The order matters: the file exists when it is selected, so the selection is
			// accepted, and it is removed before Send. The refusal therefore has to come from a
			// check made at Send.
			const std::string path = test.fFiles->File("body.txt");
			WriteFile(path, "body");
			test.ClickBody("file");
			test.SelectFile(path);
			unlink(path.c_str());
		},
		"Cannot Access File",
		"The file for the request body of this request cannot be accessed, please select "
		"another file.", "Ok"},
	RefusalCase{"FileBodyWithoutFile",
		[](MainWindowRefusalTest& test) {
			// The file kind is chosen and no file is selected, which is told apart from a selected
			// file that has gone.
			test.ClickBody("file");
		},
		"No Body Selected",
		"You choose to add a file as a request body, but you did not select one. Please select "
		"a file or set the request body to 'none'.", "Ok"},
	RefusalCase{"NoTemporaryFile",
		[](MainWindowRefusalTest& test) {
			// Saving to disk has to be on, since a body kept in memory needs no temporary file.
			// The directory named next is never created, so making the file fails there.
			test.SaveBodyToDisk(true);
			MainWindowTest::SetTmpdir(test.fFiles->File("missing"));
		},
		"Cannot Save Body", AllOf(HasSubstr("/missing/brevan-body-"), Not(HasSubstr("\n"))),
		"Cancel"},
	RefusalCase{"FieldTheRequestWritesItself",
		[](MainWindowRefusalTest& test) {
			// The name and value are well formed. The field is refused because the request writes
			// its own, and the alert has to name it.
			test.AddUserField("Content-Length", "5");
		},
		"Invalid Field", HasSubstr("\"Content-Length\""), "Ok"},
	RefusalCase{"FieldThatBreaksTheFieldRules",
		[](MainWindowRefusalTest& test) { test.AddUserField("Bad Key", "value"); },
		"Invalid Field", HasSubstr("\"Bad Key\""), "Ok"},
	RefusalCase{"AcceptEncodingByHand",
		[](MainWindowRefusalTest& test) {
			// The list already has a system row for this field, with "gzip" as its value, so one
			// from the user would contradict it.
			test.AddUserField("Accept-Encoding", "br");
		},
		"Invalid Field", HasSubstr("\"Accept-Encoding\""), "Ok"}),
	[](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });


// --- Cancel and the events of earlier requests -------------------------------------

// Status and fields, the first bytes of the body, then silence until released.
ConnectionScript
HeldResponse()
{
	// With 100 bytes promised and 3 sent, the request cannot complete by itself, yet its status
	// and fields can be shown. The odd length also serves as a mark: a row "Content-Length=100" in
	// a later display would have leaked from this response.
	return ConnectionScript().ReadRequest()
		.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nabc")
		.Hold()
		.Close();
}


TEST_F(MainWindowTest, CancelEndsTheRequestAndLateEventsDisturbNoOther)
{
	ScriptedServer server;
	server.AddScript(HeldResponse());
	server.AddScript(HeldResponse());

	Send(server.BaseUrl() + "/first");
	// By now the status line and the fields have arrived, so the cancel has something on display
	// to replace. Cancelling earlier would not test that.
	ASSERT_TRUE(WaitForEvent("HttpFields"));
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Cancel"));
	EXPECT_FALSE(Url()->isEnabled());
	Click(SendButton());
	EXPECT_EQ(Status(), QStringLiteral("Request Cancelled"));
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
	EXPECT_TRUE(Url()->isEnabled());
	// Its own end still shows in its log, and changes nothing else.
	ASSERT_TRUE(WaitForEvent("RequestCompleted"));
	// A cancelled request still completes, in error. Its row may be added to the log, but the
	// status line must go on saying that it was cancelled.
	EXPECT_THAT(Std(DebugRows().back().second), HasSubstr("in error"));
	EXPECT_EQ(Status(), QStringLiteral("Request Cancelled"));
	EXPECT_EQ(Card(), BODY_VIEW_LOADING);

	// Cancel the second request and start a third before any event of the second
	// is handled: all of its late events reach the window during the third.
	Send(server.BaseUrl() + "/second");
	ASSERT_TRUE(WaitForEvent("HttpFields"));
	// QPushButton::click() emits the signal straight away and returns. Nothing here runs the event
	// loop between the cancel, the new URL and the next Send, so the events of the second request
	// are still waiting when the third begins.
	SendButton()->click();
	Url()->setText(QString::fromStdString(SmallUrl()));
	SendButton()->click();
	process_events();
	ASSERT_TRUE(WaitUntilIdle());

	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));
	EXPECT_EQ(Std(BodyText()), sNginx->FileContents("/small.txt"));
	const std::vector<std::string> events = Events();
	ASSERT_FALSE(events.empty());
	// The log starts anew with the third request. An event of the second would show up before this
	// one or raise one of the counts below: with its completion let through, RequestCompleted
	// would be counted twice.
	EXPECT_EQ(events.front(), "HostNameResolved");
	EXPECT_EQ(std::count(events.begin(), events.end(), "RequestCompleted"), 1);
	EXPECT_EQ(std::count(events.begin(), events.end(), "DebugMessage"), 0);
	EXPECT_EQ(std::count(events.begin(), events.end(), "HttpStatus"), 1);
	EXPECT_EQ(DebugRows().back().second, QStringLiteral("Request completed  with success"));
	EXPECT_THAT(HeaderRows(), testing::Contains("Server=nginx"));
	// The fields on display are those of nginx, and the mark of the held response is absent.
	EXPECT_THAT(HeaderRows(), Not(testing::Contains("Content-Length=100")));
}


TEST_F(MainWindowTest, EventsOfAnotherRequestNeverMakeTheWindowWait)
{
	ScriptedServer server;
	// The hold comes before any byte of a response, so for the whole middle part of the test there
	// is no status, field or body to read.
	server.AddScript(ConnectionScript().ReadRequest().Hold().Close());
	Send(server.BaseUrl() + "/");
	ASSERT_TRUE(server.WaitForConnectionCount(1));
	ASSERT_TRUE(WaitForEvent("ConnectionOpened"));
	// The baseline for the log: the foreign events must add no row, and the one without an id
	// exactly one.
	const size_t rows = DebugRows().size();

	// Nothing of the response has come: reading the result for any of these would
	// block the window. They name a request that is not the one in flight.
	for (uint32 what : {UrlEvent::HttpStatus, UrlEvent::HttpFields, UrlEvent::DebugMessage,
			UrlEvent::RequestCompleted}) {
		BMessage event(what);
		event.AddInt32(UrlEventData::Id, 0x7FFFFFF0);
		// Success is set on all four for simplicity; it matters for RequestCompleted. If the id
		// were ignored, the window would take this as the successful end of its own request, and
		// the button would go back to "Send".
		event.AddBool(UrlEventData::Success, true);
		Post(event);
	}
	// Getting here is part of the result. The server is released further down, so a window that
	// waited for a response in one of the handlers would never return from Post.
	EXPECT_EQ(DebugRows().size(), rows);
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Cancel"));
	EXPECT_EQ(Status(), QStringLiteral("Processing Request"));

	// A status event that names no request is about the one on display; its
	// status is not there yet, so the status line waits for it, not the window.
	Post(BMessage(UrlEvent::HttpStatus));
	// The event is logged because it counts as one of the current request, though the status line
	// has nothing new to show yet.
	EXPECT_EQ(DebugRows().size(), rows + 1);
	EXPECT_EQ(Status(), QStringLiteral("Processing Request"));

	// The script goes on to close the connection without having sent a status line. That is why
	// the text begins with "Request failed: " and no HTTP line stands before it.
	server.Release(0);
	ASSERT_TRUE(WaitUntilIdle());
	EXPECT_THAT(Std(Status()), StartsWith("Request failed: "));
}


TEST_F(MainWindowTest, ClosingWhileAPeerIsSilentQuitsAtOnce)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().NeverAnswer());
	Send(server.BaseUrl() + "/");
	ASSERT_TRUE(WaitForEvent("ConnectionOpened"));

	// The time covers both the close and the destructor, since either could wait for the request.
	// The peer never answers, so a wait for its response would go past the limit of one second.
	QElapsedTimer timer;
	timer.start();
	EXPECT_TRUE(fWindow->close());
	fWindow.reset();
	EXPECT_LT(timer.elapsed(), 1000);
}


// --- Completion -------------------------------------------------------------------

struct ContentTypeCase {
	const char* contentType;	// null: no Content-Type field
	bool shown;
};


TEST_F(MainWindowTest, OnlyTextualContentTypesAreShownAsText)
{
	// The rows fix the rule's edges. A parameter after the type does not matter, so
	// "application/json; charset=utf-8" is shown. Upper case does matter, so "Text/HTML" is not.
	// "application/xml" is shown, but "application/xhtml+xml" is not, so a type that merely ends
	// in xml does not count. A response without the field counts as not textual.
	const ContentTypeCase cases[] = {
		{"text/html", true},
		{"application/json; charset=utf-8", true},
		{"application/xml", true},
		{"Text/HTML", false},
		{"application/xhtml+xml", false},
		{"image/png", false},
		{nullptr, false},
	};
	ScriptedServer server;
	for (const ContentTypeCase& type : cases) {
		SCOPED_TRACE(type.contentType != nullptr ? type.contentType : "no Content-Type");
		ResponseFields fields;
		// With a null type the list stays empty and the response has no Content-Type at all, which
		// differs from sending an empty one.
		if (type.contentType != nullptr)
			fields.emplace_back("Content-Type", type.contentType);
		server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK", fields, "the body")));
		Fetch(server.BaseUrl() + "/");
		EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));
		if (type.shown) {
			EXPECT_EQ(Card(), BODY_VIEW_TEXT);
			EXPECT_EQ(BodyText(), QStringLiteral("the body"));
		} else
			EXPECT_EQ(Card(), BODY_VIEW_NOT_SUPPORTED);
	}
}


TEST_F(MainWindowTest, StopOnErrorShowsTheStatusLineFromTheResult)
{
	ScriptedServer server;
	// The scripts are used up in the order they are added, one for each Fetch below: 404, 200,
	// 404.
	server.AddScript(ConnectionScript::Respond(HttpResponse(404, "Not Found",
		{{"Content-Type", "text/html"}}, "<p>no such page</p>")));
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "text/html"}}, "<p>here</p>")));
	server.AddScript(ConnectionScript::Respond(HttpResponse(404, "Not Found",
		{{"Content-Type", "text/html"}}, "<p>no such page</p>")));
	Find<QCheckBox>("stopOnError")->setChecked(true);

	Fetch(server.BaseUrl() + "/missing");

	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 404 Not Found"));
	// No status event was logged, yet the status line is right. The window must therefore have
	// read it from the result when the request completed.
	EXPECT_THAT(Events(), Not(testing::Contains("HttpStatus")));
	// Stopping at an error status is what the setting asks for, so the request itself ends with
	// success.
	EXPECT_EQ(DebugRows().back().second, QStringLiteral("Request completed  with success"));
	// The request ended before its fields and its body: the body tab says why,
	// not that the type cannot be shown.
	EXPECT_EQ(Card(), BODY_VIEW_STOPPED);
	EXPECT_THAT(Std(Find<QLabel>("body_stopped")->text()),
		AllOf(HasSubstr("\"Stop on Error\""), HasSubstr("status line, before the body")));

	// A status that is no error goes on to its body.
	Fetch(server.BaseUrl() + "/here");
	EXPECT_EQ(Card(), BODY_VIEW_TEXT);
	EXPECT_EQ(BodyText(), QStringLiteral("<p>here</p>"));

	// With the body going to disk the same: no panel for a body never read, and
	// no word that the response has none.
	SaveBodyToDisk(true);
	Fetch(server.BaseUrl() + "/missing");
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 404 Not Found"));
	EXPECT_EQ(Card(), BODY_VIEW_STOPPED);
	// The panel may not have been created yet, in which case SavePanel() gives null. Both that and
	// a hidden panel count as no panel.
	EXPECT_TRUE(SavePanel() == nullptr || !SavePanel()->isVisible());
}


// One way for a request to fail. prepare adds whatever script it needs to the shared server and
// returns the URL to send to. A plain string given as the status matcher has to match the whole
// status line.
struct FailureCase {
	const char* name;
	std::function<std::string(ScriptedServer&)> prepare;	// gives the URL
	// The status line: what arrived, then the error.
	testing::Matcher<std::string> status;
	// The peer holds after the header until the window has shown it.
	bool holdsAfterHeader = false;
};


TEST_F(MainWindowTest, AFailedRequestEndsCalmly)
{
	// Declared before the cases and kept for the whole test, because the first case captures it by
	// reference and asks for its port when the loop reaches it.
	const ClosedPort closed;
	const FailureCase cases[] = {
		{"connection refused",
			[&closed](ScriptedServer&) {
				return "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
			},
			"Request failed: Network error during operation: Connection refused"},
		{"cut off in the body",
			[](ScriptedServer& server) {
				// The hold between header and body lets the test wait until the header is shown.
				// After the release come 3 of the 100 promised bytes and then the end, which makes
				// the body incomplete.
				server.AddScript(ConnectionScript().ReadRequest()
					.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
						"Content-Length: 100\r\n\r\n")
					.Hold()
					.Send("abc")
					.Close());
				return server.BaseUrl() + "/";
			},
			"HTTP/1.1 200 OK \u00B7 failed: Protocol error: Message body is incomplete; less data "
				"received than expected", true},
		{"cut off before its header was shown",
			[](ScriptedServer& server) {
				// The same response without the hold. The failure can now be known before the
				// window has handled the status event, and the status line must still come out the
				// same as in the case above.
				server.AddScript(ConnectionScript().ReadRequest()
					.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
						"Content-Length: 100\r\n\r\nabc")
					.Close());
				return server.BaseUrl() + "/";
			},
			"HTTP/1.1 200 OK \u00B7 failed: Protocol error: Message body is incomplete; less data "
				"received than expected"},
		{"redirect to another protocol",
			[](ScriptedServer& server) {
				// The redirect is a complete response, but its target cannot be requested. The
				// status line therefore shows the error alone, without the 302.
				server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found",
					{{"Location", "ftp://127.0.0.1/file"}})));
				return server.BaseUrl() + "/";
			},
			"Request failed: Unsupported Protocol"},
		{"no status line",
			[](ScriptedServer& server) {
				// The connection ends in the middle of the status line, so there is no status to
				// show before the error.
				server.AddScript(ConnectionScript().ReadRequest().Send("HTTP/1.1 20").Close());
				return server.BaseUrl() + "/";
			},
			"Request failed: Protocol error: Response did not include a complete status line"},
	};
	ScriptedServer server;
	for (const FailureCase& failure : cases) {
		SCOPED_TRACE(failure.name);
		Send(failure.prepare(server));
		if (failure.holdsAfterHeader) {
			ASSERT_TRUE(WaitForEvent("HttpFields"));
			// Connections are numbered from 0, so the newest is the count less one. The refused
			// case never reached this server; for the first held case the count is 1 and
			// connection 0 is released.
			server.Release(server.ConnectionCount() - 1);
		}
		ASSERT_TRUE(WaitUntilIdle());
		// What arrived stays, with the error after it, also when the failure
		// overtook the status and fields events.
		EXPECT_THAT(Std(Status()), failure.status);
		EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
		EXPECT_TRUE(Url()->isEnabled());
		// Not the waiting notice, which would say that the request still runs, nor
		// an empty page: the body tab says that the request failed.
		EXPECT_EQ(Card(), BODY_VIEW_TEXT);
		EXPECT_FALSE(BodyNotice()->isHidden());
		EXPECT_THAT(Std(BodyNotice()->text()), HasSubstr("request failed"));
		EXPECT_THAT(Alerts(), IsEmpty());
		const std::vector<std::pair<QString, QString>> rows = DebugRows();
		// Guards the index below: the size is unsigned, so with a single row size() - 2 would wrap
		// round to a huge number.
		ASSERT_GE(rows.size(), 2u);
		// The error has its own row directly before the completion, so the reason can be read in
		// the log as well as in the status line.
		EXPECT_THAT(Std(rows[rows.size() - 2].second), StartsWith("ERROR: ["));
		EXPECT_EQ(rows.back().second, QStringLiteral("Request completed  in error"));
	}
}


TEST_F(MainWindowTest, ABodyTooLargeOrWithAZeroByteIsShownInPartWithANotice)
{
	std::string large;
	// Short lines keep the limit on line length out of this case, so the cut comes from the total
	// size. The loop goes past the goal by part of a line, and the resize below trims the body to
	// 3145728 bytes, for which the notice says 3.0 MiB.
	while (large.size() < 3 * 1024 * 1024)
		large += "a line of text that repeats until the body is three mebibytes long\n";
	large.resize(3 * 1024 * 1024);
	// The length is given because a string made from the bare literal would end at the zero byte:
	// 6 bytes, the zero and 5 more make 12.
	const std::string withZero("before\0after", 12);

	ScriptedServer server;
	// The list holds pointers, so the body of three mebibytes is not copied just to loop over it.
	for (const std::string* body : std::initializer_list<const std::string*>{&large, &withZero}) {
		server.AddScript(ConnectionScript::Respond(
			HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, *body)));
	}
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "all of it")));

	Fetch(server.BaseUrl() + "/large");
	// The text is plain ASCII, so the cut falls exactly at the limit and no character has to be
	// dropped.
	EXPECT_EQ(Std(BodyText()), large.substr(0, BodyExcerpt::kMaxBytes));
	EXPECT_FALSE(BodyNotice()->isHidden());
	EXPECT_THAT(Std(BodyNotice()->text()),
		AllOf(HasSubstr("Only the first 1.0 MiB of this 3.0 MiB body are shown."),
			HasSubstr("\"Save Response Body\u2026\" in the File menu")));

	Fetch(server.BaseUrl() + "/zero");
	EXPECT_EQ(BodyText(), QStringLiteral("before"));
	EXPECT_FALSE(BodyNotice()->isHidden());
	EXPECT_THAT(Std(BodyNotice()->text()),
		AllOf(HasSubstr("zero byte"), HasSubstr("the rest is not"),
			HasSubstr("\"Save Response Body\u2026\" in the File menu")));

	Fetch(server.BaseUrl() + "/whole");
	EXPECT_EQ(BodyText(), QStringLiteral("all of it"));
	// The notice of the response before must be gone once a body is shown whole.
	EXPECT_TRUE(BodyNotice()->isHidden());
}


// --- Saving the body --------------------------------------------------------------

bool
OnlyOwnerMayRead(const std::string& path)
{
	struct stat st;
	// lstat() does not follow a symbolic link, so a link in place of the file fails the S_ISREG
	// test. The mode must be exactly 0600. The structure is read only if the call succeeded, as
	// the && stops at the first failure.
	return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600;
}


TEST_F(MainWindowTest, SavedBodyGoesThroughAPrivateTemporaryFileToTheChosenName)
{
	ScriptedServer server;
	// The body comes in two halves of 5 bytes with a hold between them, so the temporary file can
	// be examined while the transfer is certain to be unfinished.
	server.AddScript(ConnectionScript().ReadRequest()
		.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n01234")
		.Hold()
		.Send("56789")
		.Close());
	SaveBodyToDisk(true);
	Send(server.BaseUrl() + "/");

	// While the body arrives the file exists, readable by its owner alone.
	ASSERT_TRUE(WaitForEvent("BytesWritten"));
	// Looked up after BytesWritten, when the first part of the body has been written and the file
	// is sure to exist.
	const std::string temporary = TemporaryFile();
	EXPECT_THAT(temporary, HasSubstr("/brevan-body-"));
	EXPECT_TRUE(OnlyOwnerMayRead(temporary));
	server.Release(0);
	ASSERT_TRUE(WaitUntilIdle());

	EXPECT_EQ(Card(), BODY_VIEW_SAVED);
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));
	QFileDialog* panel = SavePanel();
	ASSERT_NE(panel, nullptr);
	EXPECT_TRUE(panel->isVisible());
	EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
	EXPECT_EQ(ReadFile(temporary), "0123456789");
	// The mode is tested again after completion, as it must hold for as long as the body lies in
	// the temporary file.
	EXPECT_TRUE(OnlyOwnerMayRead(temporary));

	// A request without a directory or a name is no choice.
	const TempDirectory& target = *fFiles;
	const std::string directory = target.Path();
	const std::string name = "saved.txt";
	Post(SaveRequest(&directory, nullptr));
	Post(SaveRequest(nullptr, &name));
	// Neither incomplete message may use up the temporary file or raise an alert; the body still
	// waits for a real choice.
	EXPECT_THAT(TemporaryFiles(), SizeIs(1));
	EXPECT_THAT(Alerts(), IsEmpty());

	// The user picks a name that exists and confirms the panel's question: it is
	// replaced.
	WriteFile(target.File(name), "an older file");
	// Typed into the panel's name field, then its Save button.
	Find<QLineEdit>("fileNameEdit", panel)->setText(QString::fromStdString(target.File(name)));
	// The answer is arranged beforehand because the panel asks its question inside accept(), which
	// does not return until the question is answered.
	AnswerNextQuestion(QMessageBox::Yes);
	// accept() is protected in QFileDialog but is a slot, so it can be called by name through the
	// meta-object.
	QMetaObject::invokeMethod(panel, "accept");
	process_events();
	EXPECT_THAT(Alerts(), IsEmpty());
	EXPECT_EQ(ReadFile(target.File(name)), "0123456789");
	// Once the body is at its chosen place, no second copy may stay behind in the temporary
	// directory.
	EXPECT_THAT(TemporaryFiles(), IsEmpty());
}


TEST_F(MainWindowTest, TheSavePanelIsReusedAndATemporaryFileNeverForgotten)
{
	SaveBodyToDisk(true);
	Fetch(SmallUrl());
	// The pointer is kept to compare it after the next request: the same panel must come back, and
	// the window must have no second one among its children.
	QFileDialog* panel = SavePanel();
	ASSERT_NE(panel, nullptr);
	const std::string first = TemporaryFile();
	EXPECT_EQ(ReadFile(first), sNginx->FileContents("/small.txt"));

	// Cancelling the panel leaves the file; the next Send removes it.
	panel->reject();
	process_events();
	EXPECT_THAT(TemporaryFiles(), SizeIs(1));
	Fetch(SmallUrl());
	EXPECT_EQ(SavePanel(), panel);
	EXPECT_THAT(fWindow->findChildren<QFileDialog*>(), SizeIs(1));
	EXPECT_TRUE(panel->isVisible());
	const std::string second = TemporaryFile();
	// Each request gets a file of its own, so the body of the first is not written over in place.
	EXPECT_NE(second, first);

	// A save that fails keeps the file known ...
	const std::string nowhere = fTemporary->File("no-such-directory");
	const std::string name = "saved.txt";
	panel->reject();
	Post(SaveRequest(&nowhere, &name));
	const std::vector<QMessageBox*> alerts = Alerts();
	ASSERT_THAT(alerts, SizeIs(1));
	EXPECT_EQ(alerts[0]->windowTitle(), QStringLiteral("Error Saving Response"));
	// The directory does not exist, so the system reports ENOENT. The expected text is built from
	// that code and does not depend on the wording of the message.
	EXPECT_EQ(Std(alerts[0]->text()),
		std::string("There was an error saving the response:\n") + status_text(status_from_errno(ENOENT)));
	EXPECT_EQ(alerts[0]->buttons()[0]->text(), QStringLiteral("Ok"));
	// TemporaryFiles() is compared by bare name while second is a full path, so everything up to
	// the last slash is cut off. The match also shows that no other file is left.
	EXPECT_THAT(TemporaryFiles(), ElementsAre(second.substr(second.rfind('/') + 1)));
	alerts[0]->close();
	process_events();

	// ... so that the next Send still removes it; a body in memory leaves none.
	SaveBodyToDisk(false);
	// Saving is off for this request, so it makes no temporary file itself, and an empty directory
	// proves that the one from the failed save was removed.
	Fetch(SmallUrl());
	EXPECT_EQ(Card(), BODY_VIEW_TEXT);
	EXPECT_THAT(TemporaryFiles(), IsEmpty());
}


TEST_F(MainWindowTest, ClosingTheWindowRemovesTheTemporaryFile)
{
	ScriptedServer server;
	// Three bytes of 100 and then the end: the request fails, but there is a partial body in the
	// temporary file.
	server.AddScript(ConnectionScript().ReadRequest()
		.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nabc")
		.Close());
	SaveBodyToDisk(true);
	Fetch(server.BaseUrl() + "/");

	// A failed request offers what arrived, as a success would.
	EXPECT_EQ(Card(), BODY_VIEW_SAVED);
	ASSERT_NE(SavePanel(), nullptr);
	EXPECT_TRUE(SavePanel()->isVisible());
	EXPECT_EQ(ReadFile(TemporaryFile()), "abc");

	fWindow->close();
	// The file is looked for after the window has been destroyed, so removal at the close or in
	// the destructor both pass.
	fWindow.reset();
	EXPECT_THAT(TemporaryFiles(), IsEmpty());
	fWindow = std::make_unique<MainWindow>();
}


// --- The excerpt of a body --------------------------------------------------------

struct ExcerptCase {
	const char* name;
	// A std::string, so that a body can hold zero bytes and its full length is known.
	std::string body;
	size_t maxBytes;
	// The most bytes allowed between two line breaks; the count starts again after each break.
	size_t maxLineBytes;
	std::string text;
	BodyExcerpt::Cut reason;
};


// Whichever comes first decides: the zero byte, the size limit or the line limit. A limit counts
// as a cut only if something lies beyond it, so "abcd" with a limit of 4 is whole. Both limits
// give the reason Size.
TEST(BodyExcerptTest, EndsAtTheFirstZeroByteOrALimit)
{
	using Cut = BodyExcerpt::Cut;
	// In "ab\ncdefgh\nij" with a line limit of 3, the first line has 2 bytes and passes, and the
	// second is cut after "cde". The character after "a" in the two-byte case takes bytes 2 and 3,
	// so a limit of 2 would split it and the text goes back to "a"; a limit of 3 keeps it. In the
	// row that is not UTF-8 there is no start of a character to go back to, so the cut stays at 4
	// bytes.
	const ExcerptCase cases[] = {
		{"whole", "hello\nworld", 100, 100, "hello\nworld", Cut::None},
		{"empty", "", 100, 100, "", Cut::None},
		{"exactly the limit", "abcd", 4, 4, "abcd", Cut::None},
		{"zero byte", std::string("abc\0def", 7), 100, 100, "abc", Cut::ZeroByte},
		{"zero byte first", std::string("\0abc", 4), 100, 100, "", Cut::ZeroByte},
		{"zero byte past the limit", std::string("abcdef\0", 7), 4, 100, "abcd", Cut::Size},
		{"size", "abcdefgh", 4, 100, "abcd", Cut::Size},
		{"a long line", "ab\ncdefgh\nij", 100, 3, "ab\ncde", Cut::Size},
		{"a long last line", "ab\ncdefgh", 100, 3, "ab\ncde", Cut::Size},
		{"a long line before a zero", std::string("abcdef\0", 7), 100, 3, "abc", Cut::Size},
		{"lines at the line limit", "abc\ndef\n", 100, 3, "abc\ndef\n", Cut::None},
		{"two-byte character", "a\xC3\xA9z", 2, 100, "a", Cut::Size},
		{"four-byte character", "a\xF0\x9F\x98\x80z", 4, 100, "a", Cut::Size},
		{"after a whole character", "a\xC3\xA9z", 3, 100, "a\xC3\xA9", Cut::Size},
		{"not UTF-8", "\x80\x80\x80\x80\x80\x80", 4, 100, "\x80\x80\x80\x80", Cut::Size},
	};
	for (const ExcerptCase& excerptCase : cases) {
		SCOPED_TRACE(excerptCase.name);
		const BodyExcerpt excerpt(excerptCase.body, excerptCase.maxBytes,
			excerptCase.maxLineBytes);
		EXPECT_EQ(std::string(excerpt.Text().StdString()), excerptCase.text);
		EXPECT_EQ(excerpt.Reason(), excerptCase.reason);
		// The total is that of the whole body even when the text is cut, since the notice sets one
		// against the other.
		EXPECT_EQ(excerpt.TotalBytes(), excerptCase.body.size());
		// A notice exists exactly when something was left out.
		EXPECT_EQ(excerpt.Notice().IsEmpty(), excerptCase.reason == Cut::None);
	}
}


TEST(BodyExcerptTest, NoticeSaysHowMuchIsShown)
{
	// One line of 50 MiB without a break, so the line limit of 128 KiB is reached long before the
	// size limit of 1 MiB, and the notice has to give the smaller amount.
	const std::string body(50 * 1024 * 1024, 'x');
	const BodyExcerpt excerpt(body);
	EXPECT_EQ(excerpt.Text().Size(), BodyExcerpt::kMaxLineBytes);
	EXPECT_EQ(std::string(excerpt.Notice().String()),
		"Only the first 128.0 KiB of this 50.0 MiB body are shown. The whole body can be saved "
		"to disk with \"Save Response Body\u2026\" in the File menu.");

	// Below 1024 the count is given in whole bytes, with the singular for 1. From there on it is
	// divided and shown with one decimal: 1536 / 1024 gives 1.5 KiB. In the last row the cast
	// comes before the shift, because 3 << 30 does not fit into a 32-bit int.
	const struct {
		size_t bytes;
		const char* text;
	} sizes[] = {
		{0, "0 bytes"}, {1, "1 byte"}, {1023, "1023 bytes"}, {1024, "1.0 KiB"},
		{1536, "1.5 KiB"}, {52428800, "50.0 MiB"}, {size_t(3) << 30, "3.0 GiB"},
	};
	for (const auto& size : sizes)
		EXPECT_EQ(std::string(format_byte_size(size.bytes).String()), size.text) << size.bytes;
}

} // namespace
