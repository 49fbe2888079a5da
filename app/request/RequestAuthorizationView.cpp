// The authorization editor.
#include "RequestAuthorizationView.h"

#include "FieldMessages.h"
#include "QtStrings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

using BPrivate::Network::BHttpAuthentication;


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

	QHBoxLayout* choice = new QHBoxLayout();
	choice->addWidget(fNoneButton);
	choice->addWidget(fBasicButton);
	choice->addStretch(1);

	QGridLayout* grid = new QGridLayout();
	grid->addWidget(usernameLabel, 0, 0);
	grid->addWidget(fUsernameControl, 0, 1);
	grid->addWidget(passwordLabel, 1, 0);
	grid->addWidget(fPasswordControl, 1, 1);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addLayout(choice);
	layout->addLayout(grid);
	layout->addStretch(1);

	const auto invoke = [this](uint32 what) {
		BMessage message(what);
		MessageReceived(&message);
	};
	connect(fNoneButton, &QRadioButton::clicked, this, [invoke]() { invoke(kAuthTypeNone); });
	connect(fBasicButton, &QRadioButton::clicked, this, [invoke]() { invoke(kAuthTypeBasic); });
	// Committed edits: Enter, or leaving a control whose text changed.
	connect(fUsernameControl, &QLineEdit::editingFinished, this,
		[invoke]() { invoke(kCredentialsEdit); });
	connect(fPasswordControl, &QLineEdit::editingFinished, this,
		[invoke]() { invoke(kCredentialsEdit); });
}


RequestAuthorizationView::~RequestAuthorizationView() = default;


void
RequestAuthorizationView::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kAuthTypeBasic:
			fBasicButton->setChecked(true);
			fUsernameControl->setEnabled(true);
			fPasswordControl->setEnabled(true);
			_UpdateRequestHeaders();
			break;

		case kCredentialsEdit:
			// An edit that reaches here after a switch to None (the controls lose
			// focus as they are disabled) must not bring the row back.
			if (fBasicButton->isChecked())
				_UpdateRequestHeaders();
			break;

		case kAuthTypeNone:
			fNoneButton->setChecked(true);
			fUsernameControl->setEnabled(false);
			fPasswordControl->setEnabled(false);
			_ClearRequestHeaders();
			break;

		default:
			break;
	}
}


std::optional<BHttpAuthentication>
RequestAuthorizationView::Authorization() const
{
	if (!fBasicButton->isChecked())
		return std::nullopt;
	return BHttpAuthentication{to_bstring(fUsernameControl->text()),
		to_bstring(fPasswordControl->text())};
}


void
RequestAuthorizationView::SetAuthorization(
	const std::optional<BHttpAuthentication>& credentials)
{
	fUsernameControl->setText(credentials.has_value() ? to_qstring(credentials->username)
		: QString());
	fPasswordControl->setText(credentials.has_value() ? to_qstring(credentials->password)
		: QString());
	BMessage message(credentials.has_value() ? kAuthTypeBasic : kAuthTypeNone);
	MessageReceived(&message);
}


bool
RequestAuthorizationView::event(QEvent* event)
{
	if (DispatchMessageEvent(event))
		return true;
	return QWidget::event(event);
}


void
RequestAuthorizationView::_UpdateRequestHeaders() const
{
	BMessage message(ADD_CHANGE_FIELD_MESSAGE);
	message.AddString(FIELD_KEY, "Authorization");
	message.AddString(FIELD_VALUE, "<calculated by system>");
	message.AddUInt32(FIELD_TAG, FIELD_TAG_REQUEST_AUTH);
	WindowMessenger(this).SendMessage(&message);
}


void
RequestAuthorizationView::_ClearRequestHeaders() const
{
	BMessage message(CLEAR_FIELDS_WITH_TAG);
	message.AddUInt32(FIELD_TAG, FIELD_TAG_REQUEST_AUTH);
	WindowMessenger(this).SendMessage(&message);
}
