// The passphrase prompt of an encrypted client key.
#include "KeyPassphrasePrompt.h"

#include "QtStrings.h"

#include <QInputDialog>
#include <QLineEdit>


// Both callbacks must hold a function, since calling an empty std::function throws. They are moved
// into the connections and so live as long as the dialog does; whatever they capture must last
// that long too.
QInputDialog*
ask_key_passphrase(QWidget* parent, const QString& keyFile,
	std::function<void(const BString& passphrase)> accepted, std::function<void()> rejected)
{
	QInputDialog* dialog = new QInputDialog(parent);
	dialog->setObjectName(QStringLiteral("keyPassphrase"));
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	dialog->setWindowTitle(QStringLiteral("Client Key Passphrase"));
	dialog->setLabelText(QStringLiteral("The client key %1 is encrypted.\nPassphrase:").arg(keyFile));
	dialog->setInputMode(QInputDialog::TextInput);
	dialog->setTextEchoMode(QLineEdit::Password);
	// Emitted when the prompt is accepted, also with nothing typed, so `accepted` has to cope with
	// an empty passphrase.
	QObject::connect(dialog, &QInputDialog::textValueSelected, dialog,
		[accepted = std::move(accepted)](const QString& text) { accepted(to_bstring(text)); });
	QObject::connect(dialog, &QDialog::rejected, dialog,
		[rejected = std::move(rejected)]() { rejected(); });
	// open(), never exec(): the event loop stays the window's own.
	dialog->open();
	return dialog;
}
