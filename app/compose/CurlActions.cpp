// curl commands in the window.
#include "CurlActions.h"

#include "Alert.h"
#include "EnvironmentChooser.h"
#include "QtStrings.h"
#include "RequestEditors.h"

#include <CurlCommand.h>
#include <Environment.h>
#include <InputError.h>
#include <TextFile.h>

#include <ErrorsExt.h>

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QLineEdit>

#include <algorithm>

using namespace BPrivate::Workspace;
using BPrivate::Network::BError;

namespace {

// How many characters an edit put in at once: typing puts in one, a paste or a
// drop puts in more.
qsizetype
inserted_length(const QString& before, const QString& after)
{
	qsizetype prefix = 0;
	const qsizetype shorter = std::min(before.size(), after.size());
	while (prefix < shorter && before[prefix] == after[prefix])
		prefix++;
	// The end may only use characters the start has not counted. From "aa" to "aaa" the start
	// takes both old characters, so the end stays 0 and the result is 1; without this limit the
	// end would count 2 again and the result would be -1.
	qsizetype suffix = 0;
	while (suffix < shorter - prefix
		&& before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
		suffix++;
	return after.size() - prefix - suffix;
}

} // namespace


CurlActions::CurlActions(QWidget* window, RequestEditors& editors,
	EnvironmentChooser* environments, QLineEdit* urlField)
	:
	QObject(window),
	fWindow(window),
	fEditors(editors),
	fEnvironments(environments),
	fUrlField(urlField),
	fUrlBefore(urlField->text())
{
	connect(fUrlField, &QLineEdit::textChanged, this, &CurlActions::_UrlChanged);
}


CurlActions::~CurlActions() = default;


void
CurlActions::CopyAsCurl()
{
	// The check for a missing body file comes before the references are replaced, so this alert
	// appears whether or not an environment is chosen.
	RequestDraft draft = fEditors.Draft();
	if (draft.body.kind == DraftBody::Kind::File && draft.body.path.IsEmpty()) {
		show_alert(fWindow, "No Body Selected", "You choose to add a file as a request body, but "
			"you did not select one. Please select a file or set the request body to 'none'.",
			"Ok");
		return;
	}
	try {
		// Variables() is null while "No Environment" is chosen; an empty set then stands in, so
		// that the draft goes through the same expansion and the same error handling.
		const EnvironmentVariables* variables = fEnvironments->Variables();
		draft = expand_variables(draft, variables != nullptr ? *variables : EnvironmentVariables());
	} catch (const UnknownVariable& error) {
		show_alert(fWindow, "Unknown Variable", fEnvironments->UnknownVariableText(error).String(),
			"Ok");
		return;
	}
	try {
		const BString command = export_curl(draft);
		QApplication::clipboard()->setText(to_qstring(command));
	} catch (const BError& error) {
		show_alert(fWindow, "Cannot Copy as curl", error.Message(), "Ok");
		return;
	}
	emit Notice(QStringLiteral("Copied a curl command for %1 %2")
		.arg(to_qstring(draft.method), to_qstring(draft.url)));
}


void
CurlActions::AskToImport()
{
	// The dialog is built and connected once and then reused; connecting on every call would
	// import the same command several times. open() returns at once, and the command arrives later
	// through textValueSelected, which a cancelled dialog does not emit.
	if (fImportDialog == nullptr) {
		fImportDialog = new QInputDialog(fWindow);
		fImportDialog->setObjectName(QStringLiteral("importCurlDialog"));
		fImportDialog->setWindowTitle(QStringLiteral("Import curl"));
		fImportDialog->setLabelText(QStringLiteral("Paste a curl command:"));
		fImportDialog->setOption(QInputDialog::UsePlainTextEditForTextInput);
		fImportDialog->setOkButtonText(QStringLiteral("Import"));
		connect(fImportDialog, &QInputDialog::textValueSelected, this,
			[this](const QString& command) { Import(command); });
	}
	fImportDialog->setTextValue(QString());
	fImportDialog->open();
}


bool
CurlActions::Import(const QString& command)
{
	CurlImport imported;
	try {
		// A file named with "@file" is read relative to where the program runs,
		// as curl would read it.
		imported = import_curl(std::string_view(to_bstring(command)),
			[](const BString& path) -> std::optional<BString> {
				// A file that fails to read is reported to import_curl as absent. The handler
				// around the call takes only InputError, so a BError is turned into an empty
				// result here.
				try {
					std::optional<std::string> contents = read_file(path);
					if (!contents.has_value())
						return std::nullopt;
					return BString(std::move(*contents));
				} catch (const BError&) {
					return std::nullopt;
				}
			});
	} catch (const InputError& error) {
		BString text("The curl command cannot be imported: ");
		text << error.Message();
		show_alert(fWindow, "Cannot Import curl Command", text.String(), "Ok");
		return false;
	}
	// A command says nothing about where the response body goes.
	imported.draft.saveBodyToDisk = fEditors.Draft().saveBodyToDisk;
	// Apply() sets the URL field, which calls _UrlChanged() at once. The flag keeps that change
	// from being taken for a paste, but it also skips the update of fUrlBefore, which is therefore
	// made by hand afterwards.
	fImporting = true;
	QStringList notes = fEditors.Apply(imported.draft, RequestEditors::Settings::Restore);
	fImporting = false;
	fUrlBefore = fUrlField->text();
	for (const BString& note : imported.notes)
		notes << to_qstring(note);
	QString text = QStringLiteral("Imported a curl command");
	for (const QString& note : notes)
		text += QStringLiteral(" \u00B7 ") + note;
	emit Notice(text);
	return true;
}


void
CurlActions::_UrlChanged(const QString& text)
{
	if (fImporting)
		return;
	// The old text is copied before fUrlBefore is overwritten, because both the comparison and the
	// way back need it. fUrlBefore follows every change outside an import, including those that
	// are not a command.
	const QString before = fUrlBefore;
	fUrlBefore = text;
	// One character at most means typing, so a command typed letter by letter never starts an
	// import, even once its text is complete.
	if (inserted_length(before, text) <= 1 || !is_curl_command(std::string_view(to_bstring(text))))
		return;
	// A pasted command: the field goes back to what it held, and the command
	// fills the editors (the URL field with its URL) when it can be read.
	fImporting = true;
	fUrlField->setText(before);
	fImporting = false;
	// _UrlChanged() returned early during setText(), so fUrlBefore still holds the pasted command.
	// It has to match the field again before Import(), which leaves it alone when the command
	// cannot be read.
	fUrlBefore = before;
	Import(text);
}
