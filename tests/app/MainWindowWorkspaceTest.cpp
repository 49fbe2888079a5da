// What users keep and bring, driven through the window against the scripted
// server: the history (record, restore, secrets, Delete, Clear, off with its
// reason), request files with their environments and variables, curl commands
// both ways, PATCH and custom methods, and the Query tab in step with the URL.
#include "MainWindowFixture.h"

#include <EnvironmentChooser.h>
#include <FieldMessages.h>
#include <HistoryModel.h>
#include <HistoryPanel.h>
#include <InvalidMark.h>
#include <RequestAuthorizationView.h>
#include <RequestBodyView.h>
#include <RequestFieldsView.h>

#include "TestServers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace TestServers;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The helpers fill the editors as a user would, by clicks, menu actions and text, or by the
// messages the views handle. Most process the pending events before they return, so a test can
// check the outcome on its next line. A test fills the editors, sends with Fetch() or the Send
// button, and compares what the server read with what the window, the log and the history show.
class MainWindowWorkspaceTest : public MainWindowFixture {
public:
	HistoryPanel* History() const { return fWindow->findChild<HistoryPanel*>(); }
	QTreeView* HistoryList() const { return Find<QTreeView>("historyList"); }

	QString HistoryCell(int row, int column) const
	{
		return HistoryList()->model()->index(row, column).data().toString();
	}

	void Trigger(const char* action)
	{
		Find<QAction>(action)->trigger();
		process_events();
	}

	void ChooseMethod(const QString& label)
	{
		// The label must match exactly, the ellipsis of "Custom…" included. A label that is not in
		// the menu triggers nothing, and only a later check on the method would notice.
		for (QAction* action : Find<QMenu>("methodMenu")->actions()) {
			if (action->text() == label)
				action->trigger();
		}
		process_events();
	}

	void AddField(const char* key, const char* value)
	{
		BMessage field(ADD_FIELD_MESSAGE);
		field.AddString(FIELD_KEY, key);
		field.AddString(FIELD_VALUE, value);
		Post(field, fWindow->findChild<RequestFieldsView*>()->Messenger());
	}

	void SetBasic(const char* user, const char* password)
	{
		RequestAuthorizationView* authorization = ShowEditor<RequestAuthorizationView>();
		Click(Find<QRadioButton>("basic", authorization));
		Find<QLineEdit>("username", authorization)->setText(QString::fromUtf8(user));
		Find<QLineEdit>("password", authorization)->setText(QString::fromUtf8(password));
	}

	void SetJsonBody(const char* text)
	{
		RequestBodyView* body = ShowEditor<RequestBodyView>();
		Click(Find<QRadioButton>("raw", body));
		// The type chosen in the menu decides the content type of the body: JSON goes out as
		// application/json.
		for (QAction* action : Find<QMenu>("fRawBodyTypeMenu", body)->actions()) {
			if (action->text() == QStringLiteral("JSON"))
				action->trigger();
		}
		Find<QPlainTextEdit>("request_body_text", body)->setPlainText(QString::fromUtf8(text));
	}

	// The user fields as "key=value", in order.
	std::vector<std::string> UserFields() const
	{
		std::vector<std::string> fields;
		RequestFieldsView* view = fWindow->findChild<RequestFieldsView*>();
		for (int i = 0; i < view->CountRows(); i++) {
			// System rows are skipped, so a test can list exactly the fields it added itself.
			if (!view->RowAt(i).IsSystem())
				fields.push_back(std::string(view->RowAt(i).Key().String()) + "="
					+ view->RowAt(i).Value().String());
		}
		return fields;
	}

	void ClickHistoryRow(int row)
	{
		QTreeView* list = HistoryList();
		// visualRect() gives viewport coordinates, and an item view takes its mouse events through
		// the viewport, so the click goes there. The history panel must be showing for the row to
		// have a place.
		const QRect rect = list->visualRect(list->model()->index(row, 1));
		QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
		process_events();
	}

	// Gives the first alert with this title, or null. When several may be open with the same
	// title, the newest has to be taken from Alerts() instead.
	QMessageBox* AlertTitled(const char* title) const
	{
		for (QMessageBox* box : Alerts()) {
			if (box->windowTitle() == QString::fromUtf8(title))
				return box;
		}
		return nullptr;
	}

	// Closing the alerts keeps a later AlertTitled() from finding one that an earlier step left
	// open.
	void CloseAlerts()
	{
		for (QMessageBox* box : Alerts())
			box->close();
		process_events();
	}

	// A path chosen in one of the window's file panels.
	void Choose(QFileDialog* panel, const std::string& path)
	{
		// A failed ASSERT leaves only this helper, not the test that called it.
		ASSERT_NE(panel, nullptr);
		ASSERT_TRUE(panel->isVisible());
		// "fileNameEdit" is the object name inside Qt's own file dialog, so this works only while
		// the panel is not a native one.
		Find<QLineEdit>("fileNameEdit", panel)->setText(QString::fromStdString(path));
		// accept() is protected in QFileDialog, so it is called by name through the meta-object.
		QMetaObject::invokeMethod(panel, "accept");
		process_events();
	}

	static std::string OkResponse(int status = 200, const char* reason = "OK")
	{
		return HttpResponse(status, reason, {{"Content-Type", "text/plain"}}, "done");
	}
};


TEST_F(MainWindowWorkspaceTest, HistoryRecordsAndRestoresTheRequestWithoutItsSecrets)
{
	ScriptedServer server;
	// One answer for each of the three fetches below. The send that is refused in between never
	// connects and uses none.
	for (int i = 0; i < 3; i++)
		server.AddScript(ConnectionScript::Respond(OkResponse(201, "Created")));

	ChooseMethod(QStringLiteral("PATCH"));
	// The names are neither in alphabetical order nor in one case, so a list that was sorted or
	// changed in case on the way would not match.
	AddField("X-B", "2");
	AddField("Cookie", "session=SECRET-COOKIE");
	AddField("x-a", "1");
	SetBasic("alice", "SECRET-PASSWORD");
	SetJsonBody("{\"a\":1}");
	Find<QSpinBox>("maxRedirect")->setValue(3);
	Find<QCheckBox>("stopOnError")->setChecked(true);
	const std::string url = server.BaseUrl() + "/items?x=1";
	Fetch(url);
	EXPECT_THAT(server.WaitForRequest(0), AllOf(StartsWith("PATCH /items?x=1 HTTP/1.1\r\n"),
		HasSubstr("\r\nCookie: session=SECRET-COOKIE\r\n")));

	// The debug log shows the request as it went out, secrets marked.
	std::vector<std::string> logged;
	for (const auto& [event, text] : DebugRows(true))
		logged.push_back(Std(text));
	// ElementsAre allows no further lines, so a secret logged on a line of its own would fail as
	// well. The body {"a":1} is the 7 bytes.
	EXPECT_THAT(logged, ElementsAre("INFO: Request: PATCH " + url,
		"INFO: Request field: X-B: 2", "INFO: Request field: Cookie: <secret>",
		"INFO: Request field: x-a: 1",
		"INFO: Request credentials: Basic, user \"alice\", password <secret>",
		"INFO: Request body: application/json, 7 bytes"));

	// Ctrl+H shows the panel; the newest entry is on top.
	QAction* show = Find<QAction>("showHistory");
	EXPECT_EQ(show->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
	EXPECT_FALSE(History()->isVisible());
	Trigger("showHistory");
	ASSERT_TRUE(History()->isVisible());
	// The request was sent while the panel was still hidden, so recording does not depend on the
	// panel being shown.
	ASSERT_EQ(HistoryList()->model()->rowCount(), 1);
	EXPECT_EQ(HistoryCell(0, HistoryModel::kMethodColumn), QStringLiteral("PATCH"));
	EXPECT_EQ(Std(HistoryCell(0, HistoryModel::kUrlColumn)), url);
	EXPECT_EQ(HistoryCell(0, HistoryModel::kStatusColumn), QStringLiteral("201 Created"));

	// Other editors' contents, then a click brings the request back.
	ChooseMethod(QStringLiteral("GET"));
	Url()->setText(QStringLiteral("http://elsewhere/"));
	ShowEditor<RequestBodyView>()->ShowNoBody();
	Find<QSpinBox>("maxRedirect")->setValue(8);
	ClickHistoryRow(0);
	EXPECT_EQ(Find<QPushButton>("methodField")->text(), QStringLiteral("PATCH"));
	EXPECT_EQ(Std(Url()->text()), url);
	// The entry was recorded without its secrets. The cookie's row comes back in its place, with
	// the marker as its value.
	EXPECT_THAT(UserFields(), ElementsAre("X-B=2", "Cookie=<secret>", "x-a=1"));
	EXPECT_EQ(Find<QLineEdit>("username")->text(), QStringLiteral("alice"));
	EXPECT_EQ(Find<QPlainTextEdit>("request_body_text")->toPlainText(), QStringLiteral("{\"a\":1}"));
	EXPECT_EQ(Find<QSpinBox>("maxRedirect")->value(), 3);
	EXPECT_TRUE(Find<QCheckBox>("stopOnError")->isChecked());

	// What was left out is not sent as the marker.
	Click(SendButton());
	QMessageBox* refused = AlertTitled("Secret Left Out");
	ASSERT_NE(refused, nullptr);
	EXPECT_THAT(Std(refused->text()), HasSubstr("password"));
	// Still the one connection of the first fetch: the refusal comes before anything is sent.
	EXPECT_EQ(server.ConnectionCount(), 1u);
	CloseAlerts();

	// With "Remember secrets in history" the next record keeps them.
	Find<QCheckBox>("rememberSecrets")->setChecked(true);
	// The restored request holds markers in place of its secrets and would be refused again, so
	// both are entered anew before the fetch.
	Find<QLineEdit>("password")->setText(QStringLiteral("SECRET-PASSWORD"));
	fWindow->findChild<RequestFieldsView*>()->ReplaceUserFields({{"Cookie", "c=1"}});
	Fetch(url);
	ASSERT_EQ(HistoryList()->model()->rowCount(), 2);
	// Emptied so that the password seen after the click can only be the recorded one.
	Find<QLineEdit>("password")->clear();
	ClickHistoryRow(0);
	EXPECT_EQ(Find<QLineEdit>("password")->text(), QStringLiteral("SECRET-PASSWORD"));
	// UserFields() joins key and value with "=", so the value "c=1" gives two of them.
	EXPECT_THAT(UserFields(), ElementsAre("Cookie=c=1"));
	Fetch(url);
	// Index 2 is the third request the server read. It carries the credentials brought back from
	// the history.
	EXPECT_THAT(server.WaitForRequest(2), HasSubstr("\r\nAuthorization: Basic "));
	EXPECT_EQ(HistoryList()->model()->rowCount(), 3);

	// Delete removes the selected entries.
	HistoryList()->setFocus();
	// The last fetch put a newer entry on top, so the one clicked before is now in row 1. Select
	// adds to the selection and does not replace it; three rows becoming two shows that just one
	// entry was selected.
	HistoryList()->selectionModel()->select(HistoryList()->model()->index(1, 0),
		QItemSelectionModel::Select | QItemSelectionModel::Rows);
	QTest::keyClick(HistoryList(), Qt::Key_Delete);
	process_events();
	EXPECT_EQ(HistoryList()->model()->rowCount(), 2);

	// "Clear History…" asks without blocking; Cancel keeps everything.
	Trigger("clearHistoryAction");
	// Trigger() has already returned here, which it could not if the question ran its own event
	// loop. The same dialog object is used again after Cancel, so it must outlive being closed.
	QMessageBox* question = Find<QMessageBox>("clearHistoryQuestion");
	ASSERT_TRUE(question->isVisible());
	EXPECT_TRUE(question->isModal() || question->windowModality() != Qt::NonModal);
	question->button(QMessageBox::Cancel)->click();
	process_events();
	EXPECT_EQ(HistoryList()->model()->rowCount(), 2);
	Trigger("clearHistoryAction");
	Find<QPushButton>("confirmClear", question)->click();
	process_events();
	EXPECT_EQ(HistoryList()->model()->rowCount(), 0);
	// The store is asked as well, since an emptied list alone would not prove that the records are
	// gone.
	EXPECT_TRUE(History()->Store().Page(std::nullopt, 10).empty());
}


TEST_F(MainWindowWorkspaceTest, HistoryThatCannotBeOpenedIsOffWithItsReason)
{
	// A file where the history's folder would be.
	fWindow.reset();
	const std::string blocked = fFiles->File("blocked");
	// No folder can be made below a regular file, whatever the user's permissions are, so opening
	// the history fails even for root.
	WriteFile(blocked, "not a folder");
	setenv("XDG_DATA_HOME", blocked.c_str(), 1);
	// The variable is set before the new window is built, so that this window meets the blocked
	// path when it opens its history.
	fWindow = std::make_unique<MainWindow>();
	fWindow->show();
	process_events();
	Trigger("showHistory");
	QLabel* line = Find<QLabel>("historyStatus");
	EXPECT_TRUE(line->isVisible());
	EXPECT_THAT(Std(line->text()), StartsWith("History is off: the folder " + blocked));

	// The window goes on as before.
	Fetch(SmallUrl());
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));
	EXPECT_EQ(HistoryList()->model()->rowCount(), 0);
}


TEST_F(MainWindowWorkspaceTest, RequestFilesBringTheirEnvironmentsAndVariables)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(OkResponse()));
	const std::string directory = fFiles->File("project");
	ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
	WriteFile(directory + "/api.http",
		"# @name list\n"
		"GET {{base}}/items\n"
		"\n"
		"###\n"
		"# @name create\n"
		"POST {{base}}/items?user={{user}}\n"
		"Authorization: Bearer {{token}}\n"
		"Content-Type: application/json\n"
		"\n"
		"{\"owner\": \"{{user}}\"}\n");
	// The public file gives dev its base and user, the private one adds dev's token. prod has only
	// a base, which the missing-variable check below relies on.
	WriteFile(directory + "/http-client.env.json",
		"{\"dev\": {\"base\": \"" + server.BaseUrl() + "\", \"user\": \"ann\"},"
		" \"prod\": {\"base\": \"https://example.com\"}}");
	WriteFile(directory + "/http-client.private.env.json", "{\"dev\": {\"token\": \"TOKEN-1\"}}");

	EXPECT_EQ(Find<QAction>("openRequestFile")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
	Trigger("openRequestFile");
	Choose(fWindow->findChild<QFileDialog*>("openRequestPanel"), directory + "/api.http");

	// Two requests: the user picks one.
	QDialog* chooser = Find<QDialog>("requestChooser");
	// The chooser is open while the test goes on, so it does not block either. It is answered by
	// setting the row and accepting.
	ASSERT_TRUE(chooser->isVisible());
	QListWidget* list = Find<QListWidget>("requestChooserList", chooser);
	ASSERT_EQ(list->count(), 2);
	EXPECT_EQ(list->item(1)->text(), QStringLiteral("create \u2014 POST {{base}}/items?user={{user}}"));
	list->setCurrentRow(1);
	chooser->accept();
	process_events();
	// The editors keep the placeholders. They are replaced only in the request that is sent, so
	// another environment can be chosen without opening the file again.
	EXPECT_EQ(Url()->text(), QStringLiteral("{{base}}/items?user={{user}}"));
	EXPECT_EQ(Find<QPushButton>("methodField")->text(), QStringLiteral("POST"));
	// The token goes into the authorization editor, hidden like a password.
	EXPECT_THAT(UserFields(), testing::IsEmpty());
	EXPECT_TRUE(Find<QRadioButton>("bearer")->isChecked());
	EXPECT_EQ(Find<QLineEdit>("token")->text(), QStringLiteral("{{token}}"));
	EXPECT_EQ(Find<QLineEdit>("token")->echoMode(), QLineEdit::Password);

	EnvironmentChooser* environments = Find<EnvironmentChooser>("environment");
	std::vector<std::string> names;
	for (int i = 0; i < environments->count(); i++)
		names.push_back(Std(environments->itemText(i)));
	// The order gives the indexes used below: 0 is no environment, 1 is dev and 2 is prod.
	EXPECT_THAT(names, ElementsAre("No Environment", "dev", "prod"));

	// An unknown name stops the request before anything is sent.
	Click(SendButton());
	QMessageBox* unknown = AlertTitled("Unknown Variable");
	ASSERT_NE(unknown, nullptr);
	EXPECT_THAT(Std(unknown->text()), HasSubstr("\"base\""));
	// prod defines base, so the complaint moves on to the next unknown name, user.
	environments->setCurrentIndex(2);
	Click(SendButton());
	// The first alert is still open and may have the same title, so the newest one is taken from
	// the end of the list.
	EXPECT_THAT(Std(Alerts().back()->text()), HasSubstr("\"user\" is not defined in the "
		"environment \"prod\""));
	EXPECT_EQ(server.ConnectionCount(), 0u);
	CloseAlerts();

	environments->setCurrentIndex(1);
	// With dev, {{base}} becomes the server's address, {{user}} becomes ann and {{token}} becomes
	// TOKEN-1, in the URL, the credentials and the body alike.
	Fetch(Std(Url()->text()));
	const std::string request = server.WaitForRequest(0);
	EXPECT_THAT(request, StartsWith("POST /items?user=ann HTTP/1.1\r\n"));
	EXPECT_THAT(request, HasSubstr("\r\nAuthorization: Bearer TOKEN-1\r\n"));
	EXPECT_THAT(request, testing::EndsWith("\r\n\r\n{\"owner\": \"ann\"}"));
	// The log and the history show the request as sent, the private value marked.
	std::vector<std::string> logged;
	for (const auto& [event, text] : DebugRows(true))
		logged.push_back(Std(text));
	EXPECT_THAT(logged, Contains("INFO: Request: POST " + server.BaseUrl() + "/items?user=ann"));
	// The token came from the private file through a variable, and its value is still kept out of
	// the log.
	EXPECT_THAT(logged, Contains("INFO: Request credentials: Bearer, token <secret>"));
	Trigger("showHistory");
	EXPECT_EQ(Std(HistoryCell(0, HistoryModel::kUrlColumn)), server.BaseUrl() + "/items?user=ann");

	// Saving: the editors' request, secrets left out when the user says so.
	fWindow->findChild<RequestFieldsView*>()->ReplaceUserFields({{"Cookie", "id=SECRET"}});
	const std::string saved = directory + "/saved.http";
	EXPECT_EQ(Find<QAction>("saveRequestAs")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
	Trigger("saveRequestAs");
	Choose(fWindow->findChild<QFileDialog*>("saveRequestPanel"), saved);
	QMessageBox* secrets = Find<QMessageBox>("saveSecretsQuestion");
	ASSERT_TRUE(secrets->isVisible());
	Find<QPushButton>("leaveSecretsOut", secrets)->click();
	process_events();
	// URL and body are saved with their placeholders, not with dev's values. The token is written
	// as the marker although its field held only {{token}}.
	EXPECT_EQ(ReadFile(saved), "POST {{base}}/items?user={{user}}\n"
		"Authorization: Bearer <secret>\n"
		"Content-Type: application/json\n"
		"Cookie: <secret>\n"
		"\n"
		"{\"owner\": \"{{user}}\"}\n");
	EXPECT_THAT(Std(Status()), HasSubstr("secrets left out"));

	// Saving over it asks first, without blocking; then the secrets may stay.
	Trigger("saveRequestAs");
	Choose(fWindow->findChild<QFileDialog*>("saveRequestPanel"), saved);
	QMessageBox* replace = Find<QMessageBox>("replaceRequestFileQuestion");
	ASSERT_TRUE(replace->isVisible());
	Find<QPushButton>("replaceRequestFile", replace)->click();
	process_events();
	// The question about secrets comes after the one about replacing the file. It is the dialog
	// object found in the first save, so it must survive being answered.
	ASSERT_TRUE(secrets->isVisible());
	Find<QPushButton>("saveSecrets", secrets)->click();
	process_events();
	EXPECT_THAT(ReadFile(saved), HasSubstr("\nCookie: id=SECRET\n"));
}


TEST_F(MainWindowWorkspaceTest, BadRequestFileChangesNothing)
{
	const std::string path = fFiles->File("bad.http");
	// The second line has no colon, so the file fails to parse although its request line is fine.
	WriteFile(path, "GET http://h/\nAccept application/json\n");
	Url()->setText(QStringLiteral("http://before/"));
	Trigger("openRequestFile");
	Choose(fWindow->findChild<QFileDialog*>("openRequestPanel"), path);
	QMessageBox* alert = AlertTitled("Cannot Open Request File");
	ASSERT_NE(alert, nullptr);
	// The position points to the start of the faulty field line, counted from 1.
	EXPECT_EQ(Std(alert->text()), path + ", line 2, column 1: a field line needs a colon between "
		"name and value");
	EXPECT_EQ(Url()->text(), QStringLiteral("http://before/"));
}


TEST_F(MainWindowWorkspaceTest, CurlCommandsBothWays)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(OkResponse()));
	const std::string url = server.BaseUrl() + "/v1/it's";
	// The URL ends in "it's", and a shell cannot have a single quote inside single quotes. The
	// last four characters are cut off and written again as it'\''s: close the quote, an escaped
	// quote, open it again.
	const QString command = QString::fromStdString("curl '" + url.substr(0, url.size() - 4)
		+ "it'\\''s' -X PUT -H 'X-Trace: 7' -u 'bob:pw' --data-binary '{\"k\": \"v\"}' "
		"-H 'Content-Type: application/json' -L --max-redirs 2 --retry 3");

	Trigger("importCurl");
	QInputDialog* dialog = Find<QInputDialog>("importCurlDialog");
	ASSERT_TRUE(dialog->isVisible());
	dialog->setTextValue(command);
	dialog->accept();
	process_events();
	EXPECT_EQ(Std(Url()->text()), url);
	EXPECT_EQ(Find<QPushButton>("methodField")->text(), QStringLiteral("PUT"));
	// The content type and the credentials go to their own editors, which leaves just X-Trace
	// among the fields.
	EXPECT_THAT(UserFields(), ElementsAre("X-Trace=7"));
	EXPECT_EQ(Find<QLineEdit>("username")->text(), QStringLiteral("bob"));
	EXPECT_EQ(Find<QSpinBox>("maxRedirect")->value(), 2);
	// An option without a counterpart in the window is reported with its value, and the rest of
	// the command is still imported.
	EXPECT_THAT(Std(Status()), HasSubstr("options not imported: --retry 3"));

	// Copy as curl gives the same request back.
	EXPECT_EQ(Find<QAction>("copyAsCurl")->shortcut(),
		QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
	Trigger("copyAsCurl");
	const QString copied = QApplication::clipboard()->text();
	// The copy has an order of its own and quotes only what a shell needs quoted: bob:pw stands
	// bare, while the header with a space does not. --retry is gone, as it was never imported.
	EXPECT_EQ(Std(copied), "curl -X PUT '" + url.substr(0, url.size() - 4) + "it'\\''s' "
		"-H 'X-Trace: 7' -u bob:pw -H 'Content-Type: application/json' "
		"--data-binary '{\"k\": \"v\"}' -L --max-redirs 2");

	// A command pasted into the URL field fills the editors too.
	Url()->setText(QStringLiteral("http://before/"));
	ChooseMethod(QStringLiteral("GET"));
	// Everything is selected so that a plain paste would replace the whole URL. The command's own
	// URL showing up afterwards means it was imported, not inserted as text.
	Url()->selectAll();
	QApplication::clipboard()->setText(copied);
	Url()->paste();
	process_events();
	EXPECT_EQ(Std(Url()->text()), url);
	EXPECT_EQ(Find<QPushButton>("methodField")->text(), QStringLiteral("PUT"));
	Fetch(Std(Url()->text()));
	// The apostrophe reaches the server as it is, with no trace of the shell's quoting.
	EXPECT_THAT(server.WaitForRequest(0), AllOf(StartsWith("PUT /v1/it's HTTP/1.1\r\n"),
		HasSubstr("\r\nX-Trace: 7\r\n"), testing::EndsWith("\r\n\r\n{\"k\": \"v\"}")));
	// A notice takes the response's place in the status line, and its size and
	// time go with it: they would read as the notice's.
	EXPECT_FALSE(Find<QLabel>("status_summary")->text().isEmpty());
	Trigger("copyAsCurl");
	EXPECT_THAT(Std(Status()), HasSubstr("Copied a curl command"));
	EXPECT_TRUE(Find<QLabel>("status_summary")->isHidden());

	// A command with an unbalanced quote says so and changes nothing.
	Url()->selectAll();
	QApplication::clipboard()->setText(QStringLiteral("curl 'http://other/"));
	Url()->paste();
	process_events();
	// The selected URL is still there, so the faulty command was not pasted as text either.
	EXPECT_EQ(Std(Url()->text()), url);
	QMessageBox* alert = AlertTitled("Cannot Import curl Command");
	ASSERT_NE(alert, nullptr);
	EXPECT_THAT(Std(alert->text()), HasSubstr("single quote opened here is not closed"));
}


TEST_F(MainWindowWorkspaceTest, PatchAndCustomMethods)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(OkResponse()));
	server.AddScript(ConnectionScript::Respond(OkResponse()));

	ChooseMethod(QStringLiteral("PATCH"));
	Fetch(server.BaseUrl() + "/a");
	EXPECT_THAT(server.WaitForRequest(0), StartsWith("PATCH /a HTTP/1.1\r\n"));

	ChooseMethod(QString::fromUtf8("Custom\u2026"));
	QLineEdit* custom = Find<QLineEdit>("customMethod");
	ASSERT_TRUE(custom->isVisible());
	// A method is a single token in HTTP and may not hold a space. The field is marked as soon as
	// the text changes, before Send is clicked.
	custom->setText(QStringLiteral("BAD METHOD"));
	EXPECT_TRUE(is_marked_invalid(custom));
	Click(SendButton());
	EXPECT_NE(AlertTitled("Invalid Method"), nullptr);
	// The one connection is that of the PATCH request; the invalid method caused no other.
	EXPECT_EQ(server.ConnectionCount(), 1u);
	CloseAlerts();

	custom->setText(QStringLiteral("PURGE"));
	EXPECT_FALSE(is_marked_invalid(custom));
	Fetch(server.BaseUrl() + "/b");
	EXPECT_THAT(server.WaitForRequest(1), StartsWith("PURGE /b HTTP/1.1\r\n"));

	// A verb chosen again hides the text control.
	ChooseMethod(QStringLiteral("GET"));
	EXPECT_FALSE(custom->isVisible());
}


TEST_F(MainWindowWorkspaceTest, QueryTabFollowsTheUrlBothWays)
{
	QTableWidget* table = Find<QTableWidget>("queryTable");
	// Four parameters: one with an escaped é and plus signs for spaces, a name that occurs twice,
	// and one without "=". The fragment belongs to none of them.
	Url()->setText(QStringLiteral("https://h/s?q=caf%C3%A9+au+lait&tag=a&tag=b&flag#frag"));
	ASSERT_EQ(table->rowCount(), 4);
	// Reads an item without checking it for null, so the number of rows has to be asserted before
	// a cell is read.
	const auto cell = [table](int row, int column) { return Std(table->item(row, column)->text()); };
	EXPECT_EQ(cell(0, 1), "caf\xC3\xA9 au lait");
	// The two parameters named tag stay separate rows in the order of the URL: row 1 is a, row 2
	// is b.
	EXPECT_EQ(cell(2, 0), "tag");
	EXPECT_EQ(cell(2, 1), "b");
	EXPECT_EQ(cell(3, 0), "flag");

	// An edit in the table rewrites the query, the other rows' bytes kept.
	table->item(2, 1)->setText(QStringLiteral("b&c"));
	// The & in the value becomes %26, or it would start a new parameter. The first row keeps its
	// plus signs, as only the edited row is encoded again.
	EXPECT_EQ(Url()->text(), QStringLiteral("https://h/s?q=caf%C3%A9+au+lait&tag=a&tag=b%26c&flag#frag"));
	Click(Find<QPushButton>("addQueryRow"));
	EXPECT_EQ(table->rowCount(), 5);
	table->item(4, 0)->setText(QStringLiteral("new key"));
	table->item(4, 1)->setText(QStringLiteral("x y"));
	// Spaces typed into the table are written as %20, unlike the plus signs that came with the
	// URL, and the new pair goes in before the fragment.
	EXPECT_EQ(Url()->text(),
		QStringLiteral("https://h/s?q=caf%C3%A9+au+lait&tag=a&tag=b%26c&flag&new%20key=x%20y#frag"));
	table->selectRow(0);
	Click(Find<QPushButton>("removeQueryRow"));
	// Removing the first row takes its separator along, so the query begins with tag right after
	// the question mark. flag still has no "=".
	EXPECT_EQ(Url()->text(), QStringLiteral("https://h/s?tag=a&tag=b%26c&flag&new%20key=x%20y#frag"));

	// Typing in the URL field rebuilds the rows.
	Url()->setText(QStringLiteral("https://h/s?only=1"));
	ASSERT_EQ(table->rowCount(), 1);
	EXPECT_EQ(cell(0, 0), "only");
}

} // namespace
