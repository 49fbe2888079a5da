// The modal dialog in which the user types the name and value of a new request
// header field. Both texts are checked on every change; Save is enabled only for
// an acceptable pair and sends it as one ADD_FIELD_MESSAGE to the target (the
// fields editor). Cancel and Escape close it without sending anything.
#pragma once

#include "MessageTarget.h"

#include <QDialog>

#include <string_view>

class QLineEdit;
class QPushButton;

// Whether the dialog would save this pair: a non-empty token for a key that is
// none of the names the dialog refuses, and a non-empty value without control
// bytes. An edit of a row in the list is held to the same rule.
bool is_acceptable_field(std::string_view key, std::string_view value);


class AddRequestFieldWindow : public QDialog, public MessageTarget {
	Q_OBJECT

public:
	enum : uint32 {
		kKeyTextChanged = 0x4B657943,	// 'KeyC'
		kValueTextChanged = 0x56616C43,	// 'ValC'
		kSaveButton = 0x53617665,		// 'Save'
		kCancelButton = 0x43616E63,		// 'Canc'
	};

	// Builds the dialog, centres it on parentFrame and shows it, modal to the
	// application. It deletes itself when it closes. `parent` only ties its
	// lifetime to that widget's.
	AddRequestFieldWindow(const QRect& parentFrame, const BMessenger& target,
		QWidget* parent = nullptr);
	~AddRequestFieldWindow() override;

	void MessageReceived(BMessage* message) override;

protected:
	bool event(QEvent* event) override;

private:
	void _ValidateInput();

	BMessenger fTarget;
	QLineEdit* fKeyControl;
	QLineEdit* fValueControl;
	QPushButton* fSaveButton;
};
