// The authorization editor.
#include "RequestAuthorizationView.h"

#include "FieldMessages.h"
#include "QtStrings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using BPrivate::Network::BHttpAuthentication;


// Builds the controls in the state that "None" stands for: that button checked, all three texts
// disabled and the user name card in front. No message is sent, so the fields list is untouched
// until a choice is made.
RequestAuthorizationView::RequestAuthorizationView(QWidget* parent)
	:
	QWidget(parent),
	MessageTarget(this)
{
	setObjectName(QStringLiteral("Authorization"));

	fNoneButton = new QRadioButton(QStringLiteral("None"), this);
	fNoneButton->setObjectName(QStringLiteral("none"));
	fNoneButton->setChecked(true);
	fBasicButton = new QRadioButton(QStringLiteral("Basic"), this);
	fBasicButton->setObjectName(QStringLiteral("basic"));
	fDigestButton = new QRadioButton(QStringLiteral("Digest"), this);
	fDigestButton->setObjectName(QStringLiteral("digest"));
	fDigestButton->setToolTip(QStringLiteral("Sent only in answer to the server's Digest challenge"));
	fBearerButton = new QRadioButton(QStringLiteral("Bearer"), this);
	fBearerButton->setObjectName(QStringLiteral("bearer"));

	fUsernameControl = new QLineEdit(this);
	fUsernameControl->setObjectName(QStringLiteral("username"));
	fUsernameControl->setEnabled(false);
	QLabel* usernameLabel = new QLabel(QStringLiteral("Username"), this);
	usernameLabel->setBuddy(fUsernameControl);

	fPasswordControl = new QLineEdit(this);
	fPasswordControl->setObjectName(QStringLiteral("password"));
	fPasswordControl->setEchoMode(QLineEdit::Password);
	fPasswordControl->setEnabled(false);
	QLabel* passwordLabel = new QLabel(QStringLiteral("Password"), this);
	passwordLabel->setBuddy(fPasswordControl);

	// Hidden as the password is: a token is a credential too.
	fTokenControl = new QLineEdit(this);
	fTokenControl->setObjectName(QStringLiteral("token"));
	fTokenControl->setEchoMode(QLineEdit::Password);
	fTokenControl->setEnabled(false);
	QLabel* tokenLabel = new QLabel(QStringLiteral("Token"), this);
	tokenLabel->setBuddy(fTokenControl);

	// The four buttons share this view as their parent, which makes them exclusive: checking one
	// unchecks the others, and _Choose relies on that.
	QHBoxLayout* choice = new QHBoxLayout();
	choice->addWidget(fNoneButton);
	choice->addWidget(fBasicButton);
	choice->addWidget(fDigestButton);
	choice->addWidget(fBearerButton);
	choice->addStretch(1);

	// User name and password, or the token: one card at a time, so the tab is
	// no taller than before there were tokens.
	fCredentialCards = new QStackedWidget(this);
	fCredentialCards->setObjectName(QStringLiteral("credentialCards"));
	QWidget* passwordCard = new QWidget(fCredentialCards);
	QGridLayout* grid = new QGridLayout(passwordCard);
	grid->setContentsMargins(0, 0, 0, 0);
	grid->addWidget(usernameLabel, 0, 0);
	grid->addWidget(fUsernameControl, 0, 1);
	grid->addWidget(passwordLabel, 1, 0);
	grid->addWidget(fPasswordControl, 1, 1);
	QWidget* tokenCard = new QWidget(fCredentialCards);
	QGridLayout* tokenGrid = new QGridLayout(tokenCard);
	tokenGrid->setContentsMargins(0, 0, 0, 0);
	tokenGrid->addWidget(tokenLabel, 0, 0);
	tokenGrid->addWidget(fTokenControl, 0, 1);
	tokenGrid->setRowStretch(1, 1);
	// The order fixes the indexes that _Choose uses: 0 for user name and password, 1 for the
	// token.
	fCredentialCards->addWidget(passwordCard);
	fCredentialCards->addWidget(tokenCard);
	// Labels and controls have to be children of their card, otherwise the stack could not hide
	// them together with it.
	usernameLabel->setParent(passwordCard);
	passwordLabel->setParent(passwordCard);
	fUsernameControl->setParent(passwordCard);
	fPasswordControl->setParent(passwordCard);
	tokenLabel->setParent(tokenCard);
	fTokenControl->setParent(tokenCard);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addLayout(choice);
	layout->addWidget(fCredentialCards);
	layout->addStretch(1);

	const auto invoke = [this](uint32 what) {
		BMessage message(what);
		MessageReceived(&message);
	};
	// clicked comes from the user only, not from setChecked(), so the setChecked() in _Choose does
	// not lead back here.
	connect(fNoneButton, &QRadioButton::clicked, this, [invoke]() { invoke(kAuthTypeNone); });
	connect(fBasicButton, &QRadioButton::clicked, this, [invoke]() { invoke(kAuthTypeBasic); });
	connect(fDigestButton, &QRadioButton::clicked, this, [invoke]() { invoke(kAuthTypeDigest); });
	connect(fBearerButton, &QRadioButton::clicked, this, [invoke]() { invoke(kAuthTypeBearer); });
	// Committed edits: Enter, or leaving a control whose text changed.
	connect(fUsernameControl, &QLineEdit::editingFinished, this,
		[invoke]() { invoke(kCredentialsEdit); });
	connect(fPasswordControl, &QLineEdit::editingFinished, this,
		[invoke]() { invoke(kCredentialsEdit); });
	connect(fTokenControl, &QLineEdit::editingFinished, this,
		[invoke]() { invoke(kCredentialsEdit); });
}


RequestAuthorizationView::~RequestAuthorizationView() = default;


// The one place where a choice takes effect: clicks, SetAuthorization and messages delivered
// through event() all end up in this switch.
void
RequestAuthorizationView::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kAuthTypeBasic:
			_Choose(fBasicButton);
			break;

		case kAuthTypeDigest:
			_Choose(fDigestButton);
			break;

		case kAuthTypeBearer:
			_Choose(fBearerButton);
			break;

		case kCredentialsEdit:
			// An edit that reaches here after a switch to None (the controls lose
			// focus as they are disabled) must not bring the row back.
			if (!fNoneButton->isChecked())
				_UpdateRequestHeaders();
			break;

		case kAuthTypeNone:
			_Choose(fNoneButton);
			break;

		default:
			break;
	}
}


// Reads the controls at the moment of the call, so text that was typed but not yet committed
// counts as well. Nothing is validated: an empty user name or token is returned as it is.
std::optional<BHttpAuthentication>
RequestAuthorizationView::Authorization() const
{
	if (fNoneButton->isChecked())
		return std::nullopt;
	BHttpAuthentication authentication;
	// For Bearer only the token is filled in; the user name and password may still hold texts from
	// an earlier choice and are left out.
	if (fBearerButton->isChecked()) {
		authentication.scheme = BHttpAuthentication::Bearer;
		authentication.token = to_bstring(fTokenControl->text());
		return authentication;
	}
	// None and Bearer have returned above, so a button other than Digest can only be Basic here.
	authentication.scheme = fDigestButton->isChecked() ? BHttpAuthentication::Digest
		: BHttpAuthentication::Basic;
	authentication.username = to_bstring(fUsernameControl->text());
	authentication.password = to_bstring(fPasswordControl->text());
	return authentication;
}


// Brings button, controls, card and fields list into line with one choice. It neither reads nor
// clears the texts, so going from Basic to Bearer and back finds the user name and password still
// there.
void
RequestAuthorizationView::_Choose(QRadioButton* button)
{
	// Must come before the controls are disabled. If the password control has the focus on a
	// switch to None, disabling it can commit an edit; kCredentialsEdit then has to find None
	// already checked, or it would send the row again.
	button->setChecked(true);
	const bool withPassword = button == fBasicButton || button == fDigestButton;
	fUsernameControl->setEnabled(withPassword);
	fPasswordControl->setEnabled(withPassword);
	fTokenControl->setEnabled(button == fBearerButton);
	// None shows card 0 too, with its controls disabled.
	fCredentialCards->setCurrentIndex(button == fBearerButton ? 1 : 0);
	if (button == fNoneButton)
		_ClearRequestHeaders();
	else
		_UpdateRequestHeaders();
}


// Puts the texts in place first and then sends itself the message a click would have caused. With
// a Digest user "ann" the name is filled in, choice becomes kAuthTypeDigest, and _Choose enables
// the name and password on card 0 and sends the row.
void
RequestAuthorizationView::SetAuthorization(
	const std::optional<BHttpAuthentication>& credentials)
{
	// Without credentials all three texts are emptied, so nothing of an earlier request stays
	// behind. setText() does not emit editingFinished, so no row is sent before the choice below
	// is made.
	fUsernameControl->setText(credentials.has_value() ? to_qstring(credentials->username)
		: QString());
	fPasswordControl->setText(credentials.has_value() ? to_qstring(credentials->password)
		: QString());
	fTokenControl->setText(credentials.has_value() ? to_qstring(credentials->token) : QString());
	// The starting value also serves missing credentials: they end as None, which clears the row.
	uint32 choice = kAuthTypeNone;
	if (credentials.has_value()) {
		switch (credentials->scheme) {
			case BHttpAuthentication::Basic:
				choice = kAuthTypeBasic;
				break;
			case BHttpAuthentication::Digest:
				choice = kAuthTypeDigest;
				break;
			case BHttpAuthentication::Bearer:
				choice = kAuthTypeBearer;
				break;
		}
	}
	BMessage message(choice);
	MessageReceived(&message);
}


// Gives DispatchMessageEvent the first look at an event and leaves the others to QWidget.
bool
RequestAuthorizationView::event(QEvent* event)
{
	if (DispatchMessageEvent(event))
		return true;
	return QWidget::event(event);
}


// Sends the same message for every scheme and every edit, because the value is a fixed
// placeholder. The credentials do not travel to the list; they leave this view through
// Authorization().
void
RequestAuthorizationView::_UpdateRequestHeaders() const
{
	BMessage message(ADD_CHANGE_FIELD_MESSAGE);
	message.AddString(FIELD_KEY, "Authorization");
	message.AddString(FIELD_VALUE, "<calculated by system>");
	// The tag marks the row as belonging to this view; _ClearRequestHeaders names the same tag.
	message.AddUInt32(FIELD_TAG, FIELD_TAG_REQUEST_AUTH);
	WindowMessenger(this).SendMessage(&message);
}


// Names no key, only the tag. It is also sent when None is chosen while no row was ever added.
void
RequestAuthorizationView::_ClearRequestHeaders() const
{
	BMessage message(CLEAR_FIELDS_WITH_TAG);
	message.AddUInt32(FIELD_TAG, FIELD_TAG_REQUEST_AUTH);
	WindowMessenger(this).SendMessage(&message);
}
