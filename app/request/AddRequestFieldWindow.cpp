// The add field dialog.
#include "AddRequestFieldWindow.h"

#include "FieldMessages.h"
#include "InvalidMark.h"
#include "QtStrings.h"

#include <HttpFields.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using BPrivate::Network::validate_http_token_string;
using BPrivate::Network::validate_value_string;

// The request writes these fields itself; the dialog does not take them.
static const char* const sForbiddenFields[] = {
	"Host",
	"Connection",
	"Authorization",
	"Content-Type",
};


// Runs the same tests as _ValidateInput on a pair that need not come from the dialog, and touches
// no control. Names are compared without regard to case: "host" is refused just as "Host" is,
// while "Hosts" goes on to the token check.
bool
is_acceptable_field(std::string_view key, std::string_view value)
{
	if (key.empty() || value.empty())
		return false;
	for (const char* forbidden : sForbiddenFields) {
		if (BString(key).ICompare(forbidden) == 0)
			return false;
	}
	return validate_http_token_string(key) && validate_value_string(value);
}


// Create it with new: WA_DeleteOnClose deletes the object when it closes. The constructor shows
// the window itself, so the caller has no further call to make.
AddRequestFieldWindow::AddRequestFieldWindow(const QRect& parentFrame, const BMessenger& target,
	QWidget* parent)
	:
	QDialog(parent),
	MessageTarget(this),
	fTarget(target)
{
	setObjectName(QStringLiteral("AddFieldWindow"));
	setWindowTitle(QStringLiteral("AddFieldWindow"));
	setWindowModality(Qt::ApplicationModal);
	setAttribute(Qt::WA_DeleteOnClose);

	fKeyControl = new QLineEdit(this);
	fKeyControl->setObjectName(QStringLiteral("key"));
	QLabel* keyLabel = new QLabel(QStringLiteral("Key"), this);
	keyLabel->setBuddy(fKeyControl);

	fValueControl = new QLineEdit(this);
	fValueControl->setObjectName(QStringLiteral("value"));
	QLabel* valueLabel = new QLabel(QStringLiteral("Value"), this);
	valueLabel->setBuddy(fValueControl);

	fSaveButton = new QPushButton(QStringLiteral("Save"), this);
	fSaveButton->setObjectName(QStringLiteral("save"));
	// Both texts start empty, and an empty pair is not acceptable; _ValidateInput is what enables
	// the button later.
	fSaveButton->setEnabled(false);
	fSaveButton->setDefault(true);
	QPushButton* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
	cancelButton->setObjectName(QStringLiteral("cancel"));
	// Enter must never mean Cancel, also while Save is disabled.
	cancelButton->setAutoDefault(false);

	QGridLayout* grid = new QGridLayout();
	grid->addWidget(keyLabel, 0, 0);
	grid->addWidget(fKeyControl, 0, 1);
	grid->addWidget(valueLabel, 1, 0);
	grid->addWidget(fValueControl, 1, 1);

	QHBoxLayout* buttons = new QHBoxLayout();
	buttons->addStretch(1);
	buttons->addWidget(cancelButton);
	buttons->addWidget(fSaveButton);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addLayout(grid);
	layout->addLayout(buttons);
	layout->setSizeConstraint(QLayout::SetMinimumSize);

	// Each signal becomes a message on the stack that MessageReceived handles before the signal
	// returns. The connections come after all the controls are made, because _ValidateInput reads
	// both texts and the button.
	const auto invoke = [this](uint32 what) {
		BMessage message(what);
		MessageReceived(&message);
	};
	connect(fKeyControl, &QLineEdit::textChanged, this,
		[invoke]() { invoke(kKeyTextChanged); });
	connect(fValueControl, &QLineEdit::textChanged, this,
		[invoke]() { invoke(kValueTextChanged); });
	connect(fSaveButton, &QPushButton::clicked, this, [invoke]() { invoke(kSaveButton); });
	connect(cancelButton, &QPushButton::clicked, this, [invoke]() { invoke(kCancelButton); });

	fKeyControl->setFocus();

	resize(300, sizeHint().height());
	show();

	// Centre on the parent's frame (the window frame is known once shown); a
	// dialog wider than that frame moves further left by half of the excess.
	QRect frame = frameGeometry();
	frame.moveCenter(parentFrame.center());
	// Example: the parent is 200 wide from x = 100, the dialog 300 wide. Centring puts its left
	// edge at 50; the shift of (200 - 300) / 2 = -50 moves it to 0, so both right edges end at
	// 299.
	if (frame.width() > parentFrame.width())
		frame.translate((parentFrame.width() - frame.width()) / 2, 0);
	move(frame.topLeft());
}


AddRequestFieldWindow::~AddRequestFieldWindow() = default;


void
AddRequestFieldWindow::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kKeyTextChanged:
		case kValueTextChanged:
			_ValidateInput();
			break;

		case kSaveButton:
		{
			// The button is the only way here while the input is acceptable; a
			// message from elsewhere does not get around the checks.
			if (!fSaveButton->isEnabled())
				break;
			BMessage field(ADD_FIELD_MESSAGE);
			field.AddString(FIELD_KEY, to_bstring(fKeyControl->text()));
			field.AddString(FIELD_VALUE, to_bstring(fValueControl->text()));
			fTarget.SendMessage(&field);
			// Closes the dialog only after the field is sent. The deletion that follows waits for
			// the event loop, so this method can still return normally.
			accept();
			break;
		}

		case kCancelButton:
			reject();
			break;

		default:
			break;
	}
}


// Messages that arrive as events are offered to DispatchMessageEvent first; what it does not take
// goes on to QDialog, which needs its own events to work.
bool
AddRequestFieldWindow::event(QEvent* event)
{
	if (DispatchMessageEvent(event))
		return true;
	return QDialog::event(event);
}


// Checks the key first and looks at the value only once the key passes. Typing "Host" shows the
// steps: "Hos" is unmarked, "Host" is marked invalid, and one more letter, "Hosts", clears the
// mark again.
void
AddRequestFieldWindow::_ValidateInput()
{
	// Save goes off before any test, so every early return below leaves it disabled; only the last
	// branch turns it on.
	fSaveButton->setEnabled(false);

	const BString key = to_bstring(fKeyControl->text());
	if (key.IsEmpty())
		return;

	for (const char* forbidden : sForbiddenFields) {
		if (key.ICompare(forbidden) == 0) {
			mark_as_invalid(fKeyControl, true);
			return;
		}
		mark_as_invalid(fKeyControl, false);
	}

	if (!validate_http_token_string(key)) {
		mark_as_invalid(fKeyControl, true);
		return;
	}
	mark_as_invalid(fKeyControl, false);

	// An empty value is not marked as an error, since the user may not have reached that control
	// yet, but Save stays off.
	const BString value = to_bstring(fValueControl->text());
	if (value.IsEmpty())
		return;

	if (validate_value_string(value)) {
		mark_as_invalid(fValueControl, false);
		fSaveButton->setEnabled(true);
	} else
		mark_as_invalid(fValueControl, true);
}
