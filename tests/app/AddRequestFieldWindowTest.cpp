// The add field dialog: what typing does to the Save button and the invalid
// marks, and what Save, Cancel and Escape send.
#include "ViewTestSupport.h"

#include <AddRequestFieldWindow.h>
#include <FieldMessages.h>
#include <InvalidMark.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives the real dialog through its child widgets, found by object name, and reads the outcome
// from the widgets' state and from a recording port behind the messenger. A fresh fixture, with
// its own port and an open dialog, is made for each test. The dialog deletes itself on closing, so
// it is held in a QPointer that turns null then; tests look for that, and it keeps the destructor
// from deleting twice. After a click or Escape the pending events are run before a test looks at
// the outcome.
class AddRequestFieldWindowTest : public ::testing::Test {
protected:
	AddRequestFieldWindowTest()
		:
		fPort(std::make_shared<RecordingPort>()),
		fDialog(new AddRequestFieldWindow(QRect(100, 100, 500, 600), BMessenger(fPort)))
	{
	}

	~AddRequestFieldWindowTest() override
	{
		delete fDialog.data();
	}

	QLineEdit* Key() const { return fDialog->findChild<QLineEdit*>(QStringLiteral("key")); }
	QLineEdit* Value() const { return fDialog->findChild<QLineEdit*>(QStringLiteral("value")); }
	QPushButton* Button(const char* name) const
	{
		return fDialog->findChild<QPushButton*>(QString::fromUtf8(name));
	}
	bool SaveEnabled() const { return Button("save")->isEnabled(); }

	// A tab cannot be typed into a line edit (it moves the focus), so text with one
	// is inserted as a paste is.
	static void Type(QLineEdit* control, const QString& text)
	{
		if (text.contains(QLatin1Char('\t')))
			control->insert(text);
		else
			type_text(control, text);
	}

	// One Backspace on a full selection empties the field in a single edit. Deleting "a\tb"
	// character by character would pass through "a", a value without a tab, and could clear the
	// very mark that the tests expect to stay.
	static void Erase(QLineEdit* control)
	{
		control->setFocus();
		control->selectAll();
		QTest::keyClick(control, Qt::Key_Backspace);
	}

	std::shared_ptr<RecordingPort> fPort;
	QPointer<AddRequestFieldWindow> fDialog;
};


TEST_F(AddRequestFieldWindowTest, TypedInputDecidesSaveAndMarks)
{
	struct Case {
		const char* key;
		const char* value;
		bool save;
		bool keyInvalid;
		bool valueInvalid;
	};
	// Names such as Host are refused in any letter case, while Content-Length and Accept-Encoding
	// pass. A character beyond ASCII spoils a key but not a value. The literal of that value is
	// split before its "e", since a hex escape takes in every hex digit that follows it.
	const Case cases[] = {
		{"X-Test", "1", true, false, false},
		{"Host", "example.org", false, true, false},
		{"host", "example.org", false, true, false},
		{"HOST", "example.org", false, true, false},
		{"connection", "keep-alive", false, true, false},
		{"AUTHORIZATION", "Basic eA==", false, true, false},
		{"Content-type", "text/plain", false, true, false},
		{"Bad:Key", "1", false, true, false},
		{"Bad Key", "1", false, true, false},
		{"Cl\xc3\xa9", "1", false, true, false},
		{"X-Test", "", false, false, false},
		{"X-Test", "a\tb", false, false, true},
		{"X-Test", "Gr\xc3\xbc\xc3\x9f" "e", true, false, false},
		{"Content-Length", "5", true, false, false},
		{"Accept-Encoding", "gzip", true, false, false},
		{"X-Test", " padded ", true, false, false},
		// A value alone: the key is empty, so nothing is checked at all.
		{"", "a\tb", false, false, false},
	};

	for (const Case& testCase : cases) {
		SCOPED_TRACE(std::string(testCase.key) + " / " + testCase.value);
		// Marks can outlive the text that set them, so a dialog reused from the row before could
		// carry one over. The port is kept, and the check after the loop covers the messages of
		// all rows.
		delete fDialog.data();
		fDialog = new AddRequestFieldWindow(QRect(100, 100, 500, 600), BMessenger(fPort));

		Type(Key(), QString::fromUtf8(testCase.key));
		Type(Value(), QString::fromUtf8(testCase.value));

		EXPECT_EQ(SaveEnabled(), testCase.save);
		EXPECT_EQ(is_marked_invalid(Key()), testCase.keyInvalid);
		EXPECT_EQ(is_marked_invalid(Value()), testCase.valueInvalid);
	}
	EXPECT_TRUE(fPort->Messages().empty()) << "typing sends nothing";
}


TEST_F(AddRequestFieldWindowTest, MarksStayWhereTheCheckStopsEarly)
{
	Type(Key(), QStringLiteral("X-Test"));
	Type(Value(), QStringLiteral("a\tb"));
	ASSERT_TRUE(is_marked_invalid(Value()));

	Erase(Value());
	EXPECT_TRUE(is_marked_invalid(Value())) << "an empty value leaves the mark in place";
	EXPECT_FALSE(SaveEnabled());

	Type(Value(), QStringLiteral("ok"));
	EXPECT_FALSE(is_marked_invalid(Value()));
	EXPECT_TRUE(SaveEnabled());

	// The key's mark: set by a forbidden name, kept while the key is empty,
	// cleared by a good key.
	Erase(Key());
	Type(Key(), QStringLiteral("Host"));
	EXPECT_TRUE(is_marked_invalid(Key()));
	EXPECT_FALSE(SaveEnabled());
	Erase(Key());
	EXPECT_TRUE(is_marked_invalid(Key()));
	Type(Key(), QStringLiteral("Hostname"));
	EXPECT_FALSE(is_marked_invalid(Key()));
	// The value is still "ok" from above, so a good key is all that was lacking.
	EXPECT_TRUE(SaveEnabled());
}


TEST_F(AddRequestFieldWindowTest, SaveSendsOneFieldAndCloses)
{
	Type(Key(), QStringLiteral("X-Request-Id"));
	Type(Value(), QString::fromUtf8("caf\xc3\xa9 42"));
	QTest::mouseClick(Button("save"), Qt::LeftButton);
	process_events();

	const std::vector<BMessage> sent = fPort->Messages();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].what, static_cast<uint32>(ADD_FIELD_MESSAGE));
	EXPECT_STREQ(sent[0].GetString(FIELD_KEY, nullptr), "X-Request-Id");
	EXPECT_STREQ(sent[0].GetString(FIELD_VALUE, nullptr), "caf\xc3\xa9 42");
	EXPECT_EQ(sent[0].CountNames(), 2);
	EXPECT_TRUE(fDialog.isNull()) << "the dialog closes and deletes itself";
}


TEST_F(AddRequestFieldWindowTest, EscapeAndCancelSendNothing)
{
	for (bool escape : {true, false}) {
		SCOPED_TRACE(escape ? "Escape" : "Cancel");
		delete fDialog.data();
		fDialog = new AddRequestFieldWindow(QRect(100, 100, 500, 600), BMessenger(fPort));
		Type(Key(), QStringLiteral("X-Test"));
		Type(Value(), QStringLiteral("1"));
		// With Save disabled, sending nothing would prove little; here there is a valid field to
		// send.
		ASSERT_TRUE(SaveEnabled());

		// Escape goes to the key field, not to the window, so it has to travel up from there.
		if (escape)
			QTest::keyClick(Key(), Qt::Key_Escape);
		else
			QTest::mouseClick(Button("cancel"), Qt::LeftButton);
		process_events();

		EXPECT_TRUE(fDialog.isNull());
	}
	EXPECT_TRUE(fPort->Messages().empty());
}


TEST_F(AddRequestFieldWindowTest, IsAModalDialogCentredOnItsParent)
{
	EXPECT_TRUE(fDialog->isVisible());
	EXPECT_EQ(fDialog->windowModality(), Qt::ApplicationModal);
	EXPECT_EQ(fDialog->windowTitle(), QStringLiteral("AddFieldWindow"));
	EXPECT_FALSE(SaveEnabled());
	EXPECT_EQ(Button("save")->text(), QStringLiteral("Save"));
	EXPECT_EQ(Button("cancel")->text(), QStringLiteral("Cancel"));
	// frameGeometry() includes the window's frame. The parent's centre is (349, 399), as
	// QRect::center() halves 100 + 599 and 100 + 699 and drops the remainder.
	EXPECT_EQ(fDialog->frameGeometry().center(), QRect(100, 100, 500, 600).center());
}

} // namespace
