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

#include <gtest/gtest.h>

using namespace BPrivate::Network;

namespace {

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

	void Send(BMessage message) { View()->MessageReceived(&message); }

	void AddUserField(const char* key, const char* value)
	{
		BMessage message(ADD_FIELD_MESSAGE);
		message.AddString(FIELD_KEY, key);
		message.AddString(FIELD_VALUE, value);
		Send(message);
	}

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

	void Select(int row)
	{
		List()->selectionModel()->select(List()->model()->index(row, 0),
			QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
	}

	std::vector<QString> FieldsText() const
	{
		std::vector<QString> fields;
		for (const BHttpFields::Field& field : View()->Fields())
			fields.push_back(QString::fromUtf8(field.RawField().data(),
				static_cast<qsizetype>(field.RawField().size())));
		return fields;
	}

	HostWindow fWindow;
};


TEST_F(RequestFieldsViewTest, StartsWithHostAndConnectionMarkedAsSystem)
{
	const std::vector<QString> rows = {"Host=<calculated by system> (system)",
		"Connection=close (system)"};
	EXPECT_EQ(fWindow.Rows(), rows);

	QAbstractItemModel* model = List()->model();
	ASSERT_EQ(model->rowCount(), 2);
	ASSERT_EQ(model->columnCount(), 3);
	EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Host"));
	EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("<calculated by system>"));
	EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("Yes"));
	EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("Yes"));
	EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("System"));

	EXPECT_FALSE(Button("minus")->isEnabled());
	EXPECT_TRUE(Button("plus")->isEnabled());
	EXPECT_EQ(View()->Fields().CountFields(), 0u);
}


TEST_F(RequestFieldsViewTest, RemoveButtonFollowsTheSelection)
{
	AddUserField("X-One", "1");
	ASSERT_EQ(List()->model()->index(2, 2).data().toString(), QString());

	Select(0);
	EXPECT_FALSE(Button("minus")->isEnabled()) << "Host is a system row";
	Select(2);
	EXPECT_TRUE(Button("minus")->isEnabled());
	List()->selectionModel()->clearSelection();
	EXPECT_FALSE(Button("minus")->isEnabled());

	Select(2);
	QTest::mouseClick(Button("minus"), Qt::LeftButton);
	EXPECT_EQ(View()->CountRows(), 2);
	EXPECT_FALSE(Button("minus")->isEnabled()) << "nothing selected is left";

	// A remove request for a selected system row does nothing.
	Select(1);
	Send(BMessage(RequestFieldsView::kRemoveField));
	EXPECT_EQ(View()->CountRows(), 2);
}


TEST_F(RequestFieldsViewTest, ClearingTheSelectedRowDisablesRemove)
{
	AddUserField("X-One", "1");
	AddChange("Authorization", "<calculated by system>", FIELD_TAG_REQUEST_AUTH);
	Select(2);
	ASSERT_TRUE(Button("minus")->isEnabled());

	ClearTag(FIELD_TAG_RESERVED);
	const std::vector<QString> rows = {"Authorization=<calculated by system> (system)"};
	EXPECT_EQ(fWindow.Rows(), rows) << "tag 0 is Host, Connection and all user rows";
	EXPECT_FALSE(Button("minus")->isEnabled());
}


TEST_F(RequestFieldsViewTest, AddChangeUpdatesRowsOfItsTagInPlace)
{
	AddChange("Content-Type", "text/plain", FIELD_TAG_REQUEST_BODY);
	AddChange("Content-Length", "<calculated by system>", FIELD_TAG_REQUEST_BODY);
	AddUserField("X-After", "1");

	AddChange("content-type", "application/json", FIELD_TAG_REQUEST_BODY);
	AddChange("CONTENT-LENGTH", "12", FIELD_TAG_REQUEST_BODY);

	const std::vector<QString> rows = {
		"Host=<calculated by system> (system)",
		"Connection=close (system)",
		"Content-Type=application/json (system)",
		"Content-Length=12 (system)",
		"X-After=1",
	};
	EXPECT_EQ(fWindow.Rows(), rows);
	EXPECT_EQ(List()->model()->index(2, 1).data().toString(), QStringLiteral("application/json"));
}


TEST_F(RequestFieldsViewTest, AddChangeNeverTouchesRowsOfAnotherTag)
{
	AddUserField("Content-Type", "user/own");
	AddChange("content-type", "text/plain", FIELD_TAG_REQUEST_BODY);
	AddChange("Host", "elsewhere", FIELD_TAG_REQUEST_AUTH);

	const std::vector<QString> rows = {
		"Host=<calculated by system> (system)",
		"Connection=close (system)",
		"Content-Type=user/own",
		"content-type=text/plain (system)",
		"Host=elsewhere (system)",
	};
	EXPECT_EQ(fWindow.Rows(), rows);
	EXPECT_EQ(View()->RowAt(3).Tag(), FIELD_TAG_REQUEST_BODY);
	EXPECT_EQ(View()->RowAt(4).Tag(), FIELD_TAG_REQUEST_AUTH);

	// Without a tag the message is not one of the editors'; the user's row stays.
	BMessage untagged(ADD_CHANGE_FIELD_MESSAGE);
	untagged.AddString(FIELD_KEY, "Content-Type");
	untagged.AddString(FIELD_VALUE, "changed");
	Send(untagged);
	EXPECT_EQ(fWindow.Rows(), rows);
}


TEST_F(RequestFieldsViewTest, ClearFieldsWithTagRemovesOnlyThatTag)
{
	AddChange("Content-Type", "text/plain", FIELD_TAG_REQUEST_BODY);
	AddChange("Authorization", "<calculated by system>", FIELD_TAG_REQUEST_AUTH);
	AddChange("Content-Length", "4", FIELD_TAG_REQUEST_BODY);
	AddUserField("Content-Length", "user");

	ClearTag(7);
	EXPECT_EQ(View()->CountRows(), 6) << "a tag no row has changes nothing";

	ClearTag(FIELD_TAG_REQUEST_BODY);
	const std::vector<QString> rows = {
		"Host=<calculated by system> (system)",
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
	AddUserField("X-Utf8", "Gr\xc3\xbc\xc3\x9f" "e");

	const std::vector<QString> fields = {"X-B: 2", "Accept: text/html", "X-B: again",
		QString::fromUtf8("X-Utf8: Gr\xc3\xbc\xc3\x9f" "e")};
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
	process_events();

	EXPECT_EQ(fWindow.findChild<AddRequestFieldWindow*>(), nullptr) << "the dialog is gone";
	ASSERT_EQ(View()->CountRows(), 3);
	EXPECT_EQ(fWindow.Rows().back(), QStringLiteral("X-Trace=on"));
	EXPECT_EQ(View()->RowAt(2).Tag(), FIELD_TAG_RESERVED);
}

} // namespace
