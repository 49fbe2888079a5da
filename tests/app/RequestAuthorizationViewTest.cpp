// The authorization editor in a window stand-in: the Authorization row follows
// None, Basic, Digest and Bearer, and Authorization() gives the typed credentials.
#include "ViewTestSupport.h"

#include <FieldMessages.h>
#include <RequestAuthorizationView.h>
#include <RequestFieldsView.h>

#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// fWindow is declared before fView, so it is already built when the constructor's initializer
// hands the new view to fWindow.Add(). fView is a plain pointer that the fixture does not delete.
class RequestAuthorizationViewTest : public ::testing::Test {
protected:
	RequestAuthorizationViewTest()
		:
		fView(fWindow.Add(new RequestAuthorizationView()))
	{
		fWindow.show();
	}

	// findChild() gives null for a name no child has, and the helpers use the result unchecked, so
	// the names passed here must match the object names in the view.
	QRadioButton* Radio(const char* name) const
	{
		return fView->findChild<QRadioButton*>(QString::fromUtf8(name));
	}
	QLineEdit* Text(const char* name) const
	{
		return fView->findChild<QLineEdit*>(QString::fromUtf8(name));
	}

	void Click(const char* radio)
	{
		QTest::mouseClick(Radio(radio), Qt::LeftButton);
		process_events();
	}

	// Types into the control and commits the edit with Enter.
	void Commit(const char* control, const char* text)
	{
		// Selecting the old text first makes the typed text replace it instead of being added to
		// it.
		Text(control)->setFocus();
		Text(control)->selectAll();
		type_text(Text(control), QString::fromUtf8(text));
		QTest::keyClick(Text(control), Qt::Key_Return);
		// The view posts its changes to the window, so the rows are only up to date after the
		// events have been delivered.
		process_events();
	}

	// Besides counting, this checks the tag, the system flag and the value of each row it finds,
	// so a test that expects one row also checks what that row looks like. A failed check is
	// reported but does not stop the count.
	int CountAuthorizationRows() const
	{
		int count = 0;
		for (int i = 0; i < fWindow.Fields()->CountRows(); i++) {
			const RequestFieldRow& row = fWindow.Fields()->RowAt(i);
			if (row.Key() == "Authorization") {
				EXPECT_EQ(row.Tag(), FIELD_TAG_REQUEST_AUTH);
				EXPECT_TRUE(row.IsSystem());
				EXPECT_EQ(row.Value(), "<calculated by system>");
				count++;
			}
		}
		return count;
	}

	HostWindow fWindow;
	RequestAuthorizationView* fView;
};


TEST_F(RequestAuthorizationViewTest, StartsWithoutAuthorization)
{
	EXPECT_TRUE(Radio("none")->isChecked());
	EXPECT_FALSE(Radio("basic")->isChecked());
	EXPECT_FALSE(Text("username")->isEnabled());
	EXPECT_FALSE(Text("password")->isEnabled());
	// An empty optional means no authorization at all, which differs from Basic with nothing
	// typed: there the optional has a value with two empty strings.
	EXPECT_FALSE(fView->Authorization().has_value());
	EXPECT_EQ(CountAuthorizationRows(), 0);
	EXPECT_EQ(fView->objectName(), QStringLiteral("Authorization"));
}


TEST_F(RequestAuthorizationViewTest, BasicWithEmptyTextsGivesEmptyCredentials)
{
	Click("basic");

	EXPECT_EQ(CountAuthorizationRows(), 1);
	EXPECT_TRUE(Text("username")->isEnabled());
	EXPECT_TRUE(Text("password")->isEnabled());
	const auto authorization = fView->Authorization();
	ASSERT_TRUE(authorization.has_value());
	EXPECT_EQ(authorization->username, "");
	EXPECT_EQ(authorization->password, "");
}


TEST_F(RequestAuthorizationViewTest, EditingCredentialsKeepsExactlyOneRow)
{
	Click("basic");
	Commit("username", "alice");
	Commit("password", "s3cret:x");
	Commit("username", "bob");
	Commit("password", "");
	// The two bytes c3 a4 are one UTF-8 character, so four typed characters must come back as the
	// same five bytes.
	Commit("password", "p\xc3\xa4ss");
	// Choosing Basic again while it is on.
	Click("basic");

	EXPECT_EQ(CountAuthorizationRows(), 1);
	const auto authorization = fView->Authorization();
	ASSERT_TRUE(authorization.has_value());
	EXPECT_EQ(authorization->username, "bob");
	EXPECT_EQ(authorization->password, "p\xc3\xa4ss");
	// The Authorization row is a system row, and Fields() gives only the user's rows, so the count
	// is 0 while the list does show the row.
	EXPECT_EQ(fWindow.Fields()->Fields().CountFields(), 0u) << "the row is never a user field";
}


TEST_F(RequestAuthorizationViewTest, NoneRemovesTheRowAndKeepsTheTexts)
{
	Click("basic");
	Commit("username", "alice");
	Commit("password", "secret");
	// A user row added in between: the Authorization row comes back after it.
	BMessage field(ADD_FIELD_MESSAGE);
	field.AddString(FIELD_KEY, "X-Between");
	field.AddString(FIELD_VALUE, "1");
	// This goes straight to the list without the window's queue, so the row is there before None
	// is clicked.
	fWindow.Fields()->MessageReceived(&field);

	Click("none");
	EXPECT_EQ(CountAuthorizationRows(), 0);
	EXPECT_FALSE(fView->Authorization().has_value());
	EXPECT_FALSE(Text("username")->isEnabled());
	EXPECT_EQ(Text("username")->text(), QStringLiteral("alice"));
	EXPECT_EQ(Text("password")->text(), QStringLiteral("secret"));

	Click("basic");
	ASSERT_EQ(CountAuthorizationRows(), 1);
	// The row was removed and is appended anew, so it now stands last, behind X-Between, and not
	// at its former place.
	EXPECT_EQ(fWindow.Rows().back(), QStringLiteral("Authorization=<calculated by system> (system)"));
	const auto authorization = fView->Authorization();
	ASSERT_TRUE(authorization.has_value());
	EXPECT_EQ(authorization->username, "alice");
	EXPECT_EQ(authorization->password, "secret");
}


TEST_F(RequestAuthorizationViewTest, PasswordIsNotShownReadably)
{
	Click("basic");
	Commit("password", "secret");

	// text() still gives the real password, so the test has to look at the echo mode and at
	// displayText(), which is what the user sees.
	EXPECT_EQ(Text("password")->echoMode(), QLineEdit::Password);
	EXPECT_NE(Text("password")->displayText(), QStringLiteral("secret"));
	EXPECT_FALSE(Text("password")->displayText().contains(QStringLiteral("secret")));
}


TEST_F(RequestAuthorizationViewTest, EditorsPostToTheWindowNotToTheList)
{
	// The change reaches the list only through the window's event queue, in the
	// order the editor posted.
	Click("basic");
	// Click() would deliver the events after each click, so the mouse is used directly here. The
	// three pending changes are remove, add and remove; applied in that order to the one existing
	// row they leave none, while a swap of the last two would leave one.
	QTest::mouseClick(Radio("none"), Qt::LeftButton);
	QTest::mouseClick(Radio("basic"), Qt::LeftButton);
	QTest::mouseClick(Radio("none"), Qt::LeftButton);
	EXPECT_EQ(CountAuthorizationRows(), 1) << "nothing applied before the events are delivered";
	process_events();
	EXPECT_EQ(CountAuthorizationRows(), 0);
}



TEST_F(RequestAuthorizationViewTest, EachSchemeEnablesItsControlsAndGivesItsCredentials)
{
	using BPrivate::Network::BHttpAuthentication;
	// The credentials are typed once, before the loop. The later cases expect them back unchanged.
	Click("basic");
	Commit("username", "alice");
	Commit("password", "secret");

	struct Case {
		const char* radio;
		BHttpAuthentication::Scheme scheme;
		bool withPassword;
		bool withToken;
	};
	// Basic comes last, right after Bearer has disabled the user name and password, so its case
	// shows that both texts outlive a scheme that does not use them.
	const Case cases[] = {
		{"digest", BHttpAuthentication::Digest, true, false},
		{"bearer", BHttpAuthentication::Bearer, false, true},
		{"basic", BHttpAuthentication::Basic, true, false},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.radio);
		Click(test.radio);
		EXPECT_EQ(Text("username")->isEnabled(), test.withPassword);
		EXPECT_EQ(Text("password")->isEnabled(), test.withPassword);
		EXPECT_EQ(Text("token")->isEnabled(), test.withToken);
		// The token can be typed only after the click, as its field is disabled under the other
		// schemes.
		if (test.withToken)
			Commit("token", "eyJ0b2tlbiI6MX0.sig");
		// Going from one scheme to the next must keep the single row, neither dropping it nor
		// adding a second one.
		EXPECT_EQ(CountAuthorizationRows(), 1);
		const auto authorization = fView->Authorization();
		ASSERT_TRUE(authorization.has_value());
		EXPECT_EQ(authorization->scheme, test.scheme);
		if (test.withToken) {
			EXPECT_EQ(authorization->token, "eyJ0b2tlbiI6MX0.sig");
		} else {
			EXPECT_EQ(authorization->username, "alice");
			EXPECT_EQ(authorization->password, "secret");
		}
	}
	Click("none");
	EXPECT_EQ(CountAuthorizationRows(), 0);
	EXPECT_FALSE(Text("token")->isEnabled());
	EXPECT_EQ(Text("token")->text(), QStringLiteral("eyJ0b2tlbiI6MX0.sig")) << "kept for later";
}


TEST_F(RequestAuthorizationViewTest, TheTokenIsHiddenLikeThePassword)
{
	Click("bearer");
	Commit("token", "tok-secret");
	EXPECT_EQ(Text("token")->echoMode(), QLineEdit::Password);
	EXPECT_FALSE(Text("token")->displayText().contains(QStringLiteral("secret")));
}

} // namespace
