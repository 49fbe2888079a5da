// The request fields editor: default rows, the remove button, the editors'
// messages, Fields(), and the "+" button's dialog adding a row.
#include "ViewTestSupport.h"

#include <AddRequestFieldWindow.h>
#include <FieldMessages.h>
#include <RequestFieldsView.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace BPrivate::Network;

namespace {

// The list under test belongs to the window itself, and the helpers play the other editors by
// sending their messages. They call MessageReceived() directly, so a change is visible without
// delivering events. The window is not shown here; tests that use real mouse or key input on it
// call show() themselves.
class RequestFieldsViewTest : public ::testing::Test {
protected:
	RequestFieldsView* View() const { return fWindow.Fields(); }
	QTreeView* List() const
	{
		return View()->findChild<QTreeView*>(QStringLiteral("requestFields"));
	}
	QPushButton* Button(const char* name) const
	{
		return View()->findChild<QPushButton*>(QString::fromUtf8(name));
	}

	// Takes the message by value so that a temporary can be passed too. The view gets a pointer to
	// this local copy, which is valid only during the call.
	void Send(BMessage message) { View()->MessageReceived(&message); }

	// Sends no tag. The row becomes a user row with the tag FIELD_TAG_RESERVED, the same one the
	// three default rows carry, and is told apart from them by not being a system row.
	void AddUserField(const char* key, const char* value)
	{
		BMessage message(ADD_FIELD_MESSAGE);
		message.AddString(FIELD_KEY, key);
		message.AddString(FIELD_VALUE, value);
		Send(message);
	}

	// Works like an editor of the given tag: a row with the same tag and the same key, in any
	// letter case, gets the new value, and otherwise a new system row is appended.
	void AddChange(const char* key, const char* value, uint32 tag)
	{
		BMessage message(ADD_CHANGE_FIELD_MESSAGE);
		message.AddString(FIELD_KEY, key);
		message.AddString(FIELD_VALUE, value);
		message.AddUInt32(FIELD_TAG, tag);
		Send(message);
	}

	void ClearTag(uint32 tag)
	{
		BMessage message(CLEAR_FIELDS_WITH_TAG);
		message.AddUInt32(FIELD_TAG, tag);
		Send(message);
	}

	// Replaces the selection with this one row. It does not move the current index, which keys
	// such as Space act on, so a test that needs that must set it separately.
	void Select(int row)
	{
		List()->selectionModel()->select(List()->model()->index(row, 0),
			QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
	}

	std::vector<QString> FieldsText() const
	{
		std::vector<QString> fields;
		// RawField() is the whole line, as in "X-B: 2". Its size is passed along, so the
		// conversion does not depend on a terminating null.
		for (const BHttpFields::Field& field : View()->Fields())
			fields.push_back(QString::fromUtf8(field.RawField().data(),
				static_cast<qsizetype>(field.RawField().size())));
		return fields;
	}

	HostWindow fWindow;
};


TEST_F(RequestFieldsViewTest, StartsWithTheFieldsTheRequestWritesMarkedAsSystem)
{
	// Host, Accept-Encoding and Connection, in the order they are sent.
	const std::vector<QString> rows = {"Host=<calculated by system> (system)",
		"Accept-Encoding=gzip (system)", "Connection=close (system)"};
	EXPECT_EQ(fWindow.Rows(), rows);

	QAbstractItemModel* model = List()->model();
	ASSERT_EQ(model->rowCount(), 3);
	ASSERT_EQ(model->columnCount(), 3);
	EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Host"));
	EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("<calculated by system>"));
	EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("Yes"));
	EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("Yes"));
	EXPECT_EQ(model->index(2, 2).data().toString(), QStringLiteral("Yes"));
	EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("System"));

	EXPECT_FALSE(Button("minus")->isEnabled());
	EXPECT_TRUE(Button("plus")->isEnabled());
	// The three default rows are only shown; the request writes them itself, so Fields() leaves
	// them out.
	EXPECT_EQ(View()->Fields().CountFields(), 0u);
}


TEST_F(RequestFieldsViewTest, RemoveButtonFollowsTheSelection)
{
	AddUserField("X-One", "1");
	// The defaults take rows 0 to 2, so the first row a test adds is row 3. Its System cell is
	// empty instead of "Yes".
	ASSERT_EQ(List()->model()->index(3, 2).data().toString(), QString());

	Select(0);
	EXPECT_FALSE(Button("minus")->isEnabled()) << "Host is a system row";
	Select(3);
	EXPECT_TRUE(Button("minus")->isEnabled());
	List()->selectionModel()->clearSelection();
	EXPECT_FALSE(Button("minus")->isEnabled());

	Select(3);
	QTest::mouseClick(Button("minus"), Qt::LeftButton);
	EXPECT_EQ(View()->CountRows(), 3);
	EXPECT_FALSE(Button("minus")->isEnabled()) << "nothing selected is left";

	// A remove request for a selected system row does nothing.
	Select(1);
	// Sends the command past the disabled button, so the view itself has to check that the
	// selected row may be removed.
	Send(BMessage(RequestFieldsView::kRemoveField));
	EXPECT_EQ(View()->CountRows(), 3);
}


TEST_F(RequestFieldsViewTest, ClearingTheSelectedRowDisablesRemove)
{
	AddUserField("X-One", "1");
	AddChange("Authorization", "<calculated by system>", FIELD_TAG_REQUEST_AUTH);
	Select(3);
	ASSERT_TRUE(Button("minus")->isEnabled());

	ClearTag(FIELD_TAG_RESERVED);
	const std::vector<QString> rows = {"Authorization=<calculated by system> (system)"};
	EXPECT_EQ(fWindow.Rows(), rows) << "tag 0 is Host, Accept-Encoding, Connection and all user rows";
	// The selected row 3 is gone and Authorization has moved up to row 0. It is neither selected
	// nor removable, so the button must go off although the user touched nothing.
	EXPECT_FALSE(Button("minus")->isEnabled());
}


TEST_F(RequestFieldsViewTest, AddChangeUpdatesRowsOfItsTagInPlace)
{
	AddChange("Content-Type", "text/plain", FIELD_TAG_REQUEST_BODY);
	AddChange("Content-Length", "<calculated by system>", FIELD_TAG_REQUEST_BODY);
	AddUserField("X-After", "1");

	// The keys match without regard to case, but the row keeps its first spelling. X-After stays
	// last because the rows are changed where they stand.
	AddChange("content-type", "application/json", FIELD_TAG_REQUEST_BODY);
	AddChange("CONTENT-LENGTH", "12", FIELD_TAG_REQUEST_BODY);

	const std::vector<QString> rows = {
		"Host=<calculated by system> (system)",
		"Accept-Encoding=gzip (system)",
		"Connection=close (system)",
		"Content-Type=application/json (system)",
		"Content-Length=12 (system)",
		"X-After=1",
	};
	EXPECT_EQ(fWindow.Rows(), rows);
	EXPECT_EQ(List()->model()->index(3, 1).data().toString(), QStringLiteral("application/json"));
}


TEST_F(RequestFieldsViewTest, AddChangeNeverTouchesRowsOfAnotherTag)
{
	AddUserField("Content-Type", "user/own");
	// The user's row has the same name but another tag, so it stays as it is and a second row is
	// appended, spelled as in the message. The same holds for Host in the next line.
	AddChange("content-type", "text/plain", FIELD_TAG_REQUEST_BODY);
	AddChange("Host", "elsewhere", FIELD_TAG_REQUEST_AUTH);

	const std::vector<QString> rows = {
		"Host=<calculated by system> (system)",
		"Accept-Encoding=gzip (system)",
		"Connection=close (system)",
		"Content-Type=user/own",
		"content-type=text/plain (system)",
		"Host=elsewhere (system)",
	};
	EXPECT_EQ(fWindow.Rows(), rows);
	EXPECT_EQ(View()->RowAt(4).Tag(), FIELD_TAG_REQUEST_BODY);
	EXPECT_EQ(View()->RowAt(5).Tag(), FIELD_TAG_REQUEST_AUTH);

	// Without a tag the message is not one of the editors'; the user's row stays.
	BMessage untagged(ADD_CHANGE_FIELD_MESSAGE);
	untagged.AddString(FIELD_KEY, "Content-Type");
	untagged.AddString(FIELD_VALUE, "changed");
	Send(untagged);
	// The message must be ignored as a whole. Were the missing tag read as 0, it would match the
	// user's Content-Type row and overwrite it.
	EXPECT_EQ(fWindow.Rows(), rows);
}


TEST_F(RequestFieldsViewTest, ClearFieldsWithTagRemovesOnlyThatTag)
{
	AddChange("Content-Type", "text/plain", FIELD_TAG_REQUEST_BODY);
	AddChange("Authorization", "<calculated by system>", FIELD_TAG_REQUEST_AUTH);
	AddChange("Content-Length", "4", FIELD_TAG_REQUEST_BODY);
	AddUserField("Content-Length", "user");

	ClearTag(7);
	// Three default rows, three from the editors and one from the user make seven.
	EXPECT_EQ(View()->CountRows(), 7) << "a tag no row has changes nothing";

	// The two body rows are not neighbours, as Authorization stands between them, so both have to
	// be found after the first removal has shifted the rows. The user's Content-Length has another
	// tag and stays.
	ClearTag(FIELD_TAG_REQUEST_BODY);
	const std::vector<QString> rows = {
		"Host=<calculated by system> (system)",
		"Accept-Encoding=gzip (system)",
		"Connection=close (system)",
		"Authorization=<calculated by system> (system)",
		"Content-Length=user",
	};
	EXPECT_EQ(fWindow.Rows(), rows);
}


TEST_F(RequestFieldsViewTest, FieldsTakesTheUserRowsInListOrder)
{
	AddUserField("X-B", "2");
	AddChange("Content-Type", "text/plain", FIELD_TAG_REQUEST_BODY);
	AddUserField("Accept", "text/html");
	AddUserField("X-B", "again");
	// The literal is split before the last letter because e is also a hex digit and would
	// otherwise be read as part of the escape before it.
	AddUserField("X-Utf8", "Gr\xc3\xbc\xc3\x9f" "e");

	const std::vector<QString> fields = {"X-B: 2", "Accept: text/html", "X-B: again",
		QString::fromUtf8("X-Utf8: Gr\xc3\xbc\xc3\x9f" "e")};
	// Both X-B rows are kept, each at its own place, and the Content-Type row between the user
	// rows is skipped.
	EXPECT_EQ(FieldsText(), fields);
}


TEST_F(RequestFieldsViewTest, PlusOpensTheDialogWhoseSaveAddsAUserRow)
{
	fWindow.show();
	QTest::mouseClick(Button("plus"), Qt::LeftButton);
	AddRequestFieldWindow* dialog = fWindow.findChild<AddRequestFieldWindow*>();
	ASSERT_NE(dialog, nullptr);
	EXPECT_TRUE(dialog->isVisible());
	EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);

	QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("key")), "X-Trace");
	QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("value")), "on");
	QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
	// Delivers the events the save leaves behind, so that the new row is in and the dialog is
	// deleted before the checks.
	process_events();

	EXPECT_EQ(fWindow.findChild<AddRequestFieldWindow*>(), nullptr) << "the dialog is gone";
	ASSERT_EQ(View()->CountRows(), 4);
	EXPECT_EQ(fWindow.Rows().back(), QStringLiteral("X-Trace=on"));
	// A row from the dialog carries the same tag as one added by message, so both are treated as
	// the user's.
	EXPECT_EQ(View()->RowAt(3).Tag(), FIELD_TAG_RESERVED);
}


TEST_F(RequestFieldsViewTest, AFieldTheRequestWouldRefuseIsMarkedWithTheReason)
{
	// The add message accepts fields that an edit in the list would refuse, so these rows do get
	// in and the mark has to tell the user. They become rows 3 to 6.
	AddUserField("Content-Length", "5");
	AddUserField("accept-encoding", "br");
	AddUserField("Bad Key", "value");
	AddUserField("X-Fine", "1");
	const QAbstractItemModel* model = List()->model();
	const auto tooltip = [model](int row) {
		return model->index(row, 1).data(Qt::ToolTipRole).toString().toStdString();
	};
	// A foreground colour is set only on marked rows, so a valid value for that role is the mark.
	const auto marked = [model](int row) {
		return model->index(row, 0).data(Qt::ForegroundRole).isValid();
	};

	EXPECT_TRUE(marked(3));
	EXPECT_THAT(tooltip(3), testing::HasSubstr("The request writes Content-Length itself"));
	EXPECT_TRUE(marked(4));
	// The reason repeats the name as the user spelled it, although the comparison ignores case.
	EXPECT_THAT(tooltip(4), testing::HasSubstr("writes accept-encoding itself"));
	EXPECT_TRUE(marked(5));
	EXPECT_THAT(tooltip(5), testing::HasSubstr("\"Bad Key: value\" is not a valid header field"));
	EXPECT_FALSE(marked(6));
	// A row with nothing wrong shows just its value as the tooltip.
	EXPECT_EQ(tooltip(6), "1");
	for (int row = 0; row < 3; row++)
		EXPECT_FALSE(marked(row)) << "system row " << row;

	// Switched off, it is not sent and not refused.
	ASSERT_TRUE(List()->model()->setData(List()->model()->index(3, 0), Qt::Unchecked,
		Qt::CheckStateRole));
	EXPECT_THAT(tooltip(3), testing::HasSubstr("Switched off"));
}


TEST_F(RequestFieldsViewTest, AUserRowIsEditedInPlaceAndSwitchedOffWithoutLeaving)
{
	fWindow.show();
	AddUserField("X-One", "1");
	AddUserField("X-Two", "2");
	QAbstractItemModel* model = List()->model();

	// A double click on the value opens an editor in the cell.
	const QModelIndex value = model->index(3, 1);
	// The cell must lie inside the viewport, or the position taken from visualRect() would miss
	// it. The clicks go to the viewport because that is the widget which receives an item view's
	// mouse input.
	List()->scrollTo(value);
	const QPoint cell = List()->visualRect(value).center();
	QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
	QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
	process_events();
	QLineEdit* editor = List()->viewport()->findChild<QLineEdit*>();
	ASSERT_NE(editor, nullptr);
	ASSERT_TRUE(editor->isVisible());
	editor->selectAll();
	QTest::keyClicks(editor, "changed");
	QTest::keyClick(editor, Qt::Key_Return);
	process_events();
	EXPECT_EQ(View()->RowAt(3).Value(), "changed");

	// An edit the add field dialog would refuse leaves the row as it was.
	for (const auto& [column, text] : std::vector<std::pair<int, const char*>>{
			{0, "Bad Key"}, {0, "Host"}, {0, ""}, {1, ""}, {1, "tab\there"}}) {
		SCOPED_TRACE(text);
		// The refused edits are a name with a space, a name the request writes itself, an empty
		// name, an empty value and a value with a tab. setData() returns false for each, and the
		// later check for "X-One: changed" shows that row 3 was left alone.
		EXPECT_FALSE(model->setData(model->index(3, column), QString::fromUtf8(text)));
	}
	EXPECT_TRUE(model->setData(model->index(4, 0), QStringLiteral("X-Renamed")));
	// System rows are neither edited nor switched off.
	EXPECT_FALSE(model->flags(model->index(0, 1)).testFlag(Qt::ItemIsEditable));
	EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
	EXPECT_FALSE(model->setData(model->index(0, 1), QStringLiteral("elsewhere")));

	// The check box of a user row: off, it stays in the list but is not sent.
	EXPECT_EQ(model->index(3, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
	// Space toggles the check box of the current index, so selecting the row would not be enough.
	List()->setCurrentIndex(model->index(3, 0));
	QTest::keyClick(List(), Qt::Key_Space);
	EXPECT_EQ(model->index(3, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(),
		Qt::Unchecked);
	// Three default rows and two user rows: the one switched off still counts.
	EXPECT_EQ(View()->CountRows(), 5);
	const std::vector<QString> fields = {"X-Renamed: 2"};
	EXPECT_EQ(FieldsText(), fields);
	QTest::keyClick(List(), Qt::Key_Space);
	// Switched on again, the row returns to its old place with the edited value.
	const std::vector<QString> both = {"X-One: changed", "X-Renamed: 2"};
	EXPECT_EQ(FieldsText(), both);
}


TEST_F(RequestFieldsViewTest, DeleteRemovesTheSelectedUserRow)
{
	fWindow.show();
	fWindow.activateWindow();
	// A widget gets the keyboard focus only in an active window, so setFocus() below depends on
	// this wait.
	ASSERT_TRUE(QTest::qWaitForWindowActive(&fWindow));
	AddUserField("X-One", "1");
	AddUserField("X-Two", "2");
	List()->setFocus();

	Select(3);
	QTest::keyClick(List(), Qt::Key_Delete);
	// X-Two has moved up from row 4 to row 3, which is why row 3 is selected again further down.
	EXPECT_EQ(fWindow.Rows().back(), QStringLiteral("X-Two=2"));
	ASSERT_EQ(View()->CountRows(), 4);

	Select(0);
	QTest::keyClick(List(), Qt::Key_Delete);
	EXPECT_EQ(View()->CountRows(), 4) << "Host is a system row";

	// In a cell being edited Delete edits the text.
	Select(3);
	List()->edit(List()->model()->index(3, 1));
	process_events();
	QLineEdit* editor = List()->viewport()->findChild<QLineEdit*>();
	ASSERT_NE(editor, nullptr);
	// Puts the cursor before the single character "2" and drops any selection, so one Delete
	// empties the text. The edit is not committed, and the row must still be in the list.
	editor->setCursorPosition(0);
	QTest::keyClick(editor, Qt::Key_Delete);
	EXPECT_EQ(editor->text(), QString());
	EXPECT_EQ(View()->CountRows(), 4);
}

} // namespace
