// Opening and saving request files.
#include "RequestFileActions.h"

#include "Alert.h"
#include "EnvironmentChooser.h"
#include "QtStrings.h"
#include "RequestEditors.h"

#include <Environment.h>
#include <InputError.h>
#include <RequestFile.h>

#include <ErrorsExt.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace BPrivate::Workspace;
using BPrivate::Network::BError;

namespace {

// Carries a request between the editors and a request file through a chain of dialogs, none of
// which blocks. Opening goes from the panel to LoadFile(), which loads the environments beside the
// file and then applies the only request or offers a choice. Saving goes from the panel through
// the question about replacing a file and the one about secrets to SaveFile(). Each dialog is
// opened and answered later through a signal, so what the next step needs is kept in fSavePath,
// fOffered and fOfferedPath.
const QString kFileFilter = QStringLiteral("Request files (*.http *.rest);;All files (*)");


QString
label_of(const RequestDraft& draft)
{
	const QString request = to_qstring(draft.method) + QLatin1Char(' ') + to_qstring(draft.url);
	if (draft.name.IsEmpty())
		return request;
	return to_qstring(draft.name) + QStringLiteral(" \u2014 ") + request;
}


bool
holds_secrets(const RequestDraft& draft)
{
	// A user name without a password is no secret here, and neither is a secret field with an
	// empty value, so such requests are saved without a question.
	if (draft.credentials.has_value() && !draft.credentials->password.IsEmpty())
		return true;
	for (const DraftField& field : draft.fields) {
		if (is_secret_field(field.name) && !field.value.IsEmpty())
			return true;
	}
	return false;
}

} // namespace


RequestFileActions::RequestFileActions(QWidget* window, RequestEditors& editors,
	EnvironmentChooser* environments)
	:
	QObject(window),
	fWindow(window),
	fEditors(editors),
	fEnvironments(environments)
{
}


RequestFileActions::~RequestFileActions() = default;


void
RequestFileActions::Open()
{
	// The panel and its connection are made once. Connecting again on each call would load the
	// chosen file once for every earlier opening.
	if (fOpenPanel == nullptr) {
		fOpenPanel = new QFileDialog(fWindow, QStringLiteral("Open Request File"));
		fOpenPanel->setObjectName(QStringLiteral("openRequestPanel"));
		fOpenPanel->setAcceptMode(QFileDialog::AcceptOpen);
		fOpenPanel->setFileMode(QFileDialog::ExistingFile);
		fOpenPanel->setNameFilter(kFileFilter);
		connect(fOpenPanel, &QFileDialog::fileSelected, this, &RequestFileActions::LoadFile);
	}
	fOpenPanel->open();
}


void
RequestFileActions::Save()
{
	if (fSavePanel == nullptr) {
		fSavePanel = new QFileDialog(fWindow, QStringLiteral("Save Request As"));
		fSavePanel->setObjectName(QStringLiteral("saveRequestPanel"));
		fSavePanel->setAcceptMode(QFileDialog::AcceptSave);
		fSavePanel->setFileMode(QFileDialog::AnyFile);
		fSavePanel->setNameFilter(kFileFilter);
		// A name typed without a suffix gets this one, so "login" is saved as "login.http".
		fSavePanel->setDefaultSuffix(QStringLiteral("http"));
		// The panel's own question would block; the window asks its own.
		fSavePanel->setOption(QFileDialog::DontConfirmOverwrite, true);
		connect(fSavePanel, &QFileDialog::fileSelected, this, [this](const QString& path) {
			// The path has to outlast this handler, since the questions that may follow are
			// answered after it has returned.
			fSavePath = path;
			if (QFileInfo::exists(path))
				_AskToReplace();
			else
				_SaveChosen();
		});
	}
	fSavePanel->open();
}


void
RequestFileActions::LoadFile(const QString& path)
{
	std::vector<RequestDraft> drafts;
	try {
		drafts = load_request_file(to_bstring(path));
	} catch (const InputError& error) {
		// The message of an InputError is shown as it stands, while for a BError the path is put
		// in front of it.
		show_alert(fWindow, "Cannot Open Request File", error.Message(), "Ok");
		return;
	} catch (const BError& error) {
		BString text;
		text << to_bstring(path) << " cannot be read: " << error.Message();
		show_alert(fWindow, "Cannot Open Request File", text.String(), "Ok");
		return;
	}
	// A file without requests can be read without an error, so it is handled separately. Like the
	// failures above, it leaves the editors and the environments as they were.
	if (drafts.empty()) {
		BString text;
		text << to_bstring(path) << " holds no request.";
		show_alert(fWindow, "No Request in File", text.String(), "Ok");
		return;
	}
	// Only a file that holds a request replaces the environments. This happens before the choice
	// among several requests, so the new environments stay even when that choice is cancelled.
	_LoadEnvironments(path);
	if (drafts.size() == 1)
		_Apply(std::move(drafts.front()), path);
	else
		_Offer(drafts, path);
}


void
RequestFileActions::SaveFile(const QString& path, bool withSecrets)
{
	// The draft is read when the file is written, not when the panel was opened, so it holds what
	// the editors show at that moment.
	const RequestDraft draft = fEditors.Draft();
	try {
		save_request_file(to_bstring(path), {withSecrets ? draft : without_secrets(draft)});
	} catch (const BError& error) {
		BString text;
		text << "The request cannot be saved to " << to_bstring(path) << ": " << error.Message();
		show_alert(fWindow, "Cannot Save Request", text.String(), "Ok");
		return;
	}
	// The addition appears only when something was left out: a request without secrets gives the
	// plain notice even though `withSecrets` is false.
	emit Notice(QStringLiteral("Saved the request to %1%2").arg(path,
		withSecrets || !holds_secrets(draft) ? QString() : QStringLiteral(", secrets left out")));
}


void
RequestFileActions::_LoadEnvironments(const QString& path)
{
	// The file name is dropped and a relative path is resolved: "/work/api/login.http" gives
	// "/work/api".
	const QString directory = QFileInfo(path).absolutePath();
	try {
		fEnvironments->SetEnvironments(EnvironmentSet::Load(to_bstring(directory)), directory);
	} catch (const InputError& error) {
		// The environments of the file opened before must not supply values for this one, so an
		// empty set takes their place. The error ends here, and LoadFile() goes on to open the
		// request.
		fEnvironments->SetEnvironments(EnvironmentSet(), directory);
		show_alert(fWindow, "Cannot Read Environments", error.Message(), "Ok");
	}
}


void
RequestFileActions::_Offer(const std::vector<RequestDraft>& drafts, const QString& path)
{
	if (fChooser == nullptr) {
		fChooser = new QDialog(fWindow);
		fChooser->setObjectName(QStringLiteral("requestChooser"));
		fChooser->setWindowTitle(QStringLiteral("Open Request"));
		QLabel* label = new QLabel(fChooser);
		label->setObjectName(QStringLiteral("requestChooserLabel"));
		fChooserList = new QListWidget(fChooser);
		fChooserList->setObjectName(QStringLiteral("requestChooserList"));
		QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Open
			| QDialogButtonBox::Cancel, fChooser);
		QVBoxLayout* layout = new QVBoxLayout(fChooser);
		layout->addWidget(label);
		layout->addWidget(fChooserList, 1);
		layout->addWidget(buttons);
		connect(buttons, &QDialogButtonBox::accepted, fChooser, &QDialog::accept);
		connect(buttons, &QDialogButtonBox::rejected, fChooser, &QDialog::reject);
		// Activating an item, for example with a double click, accepts the dialog just as the Open
		// button does.
		connect(fChooserList, &QListWidget::itemActivated, fChooser, &QDialog::accept);
		// This connection is made once but serves every later file, so it reads the offered
		// requests and the path from the members instead of capturing them.
		connect(fChooser, &QDialog::accepted, this, [this]() {
			// The row is -1 when no item is current; accepting the dialog then applies nothing.
			const int row = fChooserList->currentRow();
			if (row >= 0 && static_cast<size_t>(row) < fOffered.size())
				_Apply(fOffered[static_cast<size_t>(row)], fOfferedPath);
		});
	}
	// Copied because the caller's vector is gone by the time the user answers. The list below is
	// filled in the same order, so that a row is also an index into fOffered.
	fOffered = drafts;
	fOfferedPath = path;
	fChooser->findChild<QLabel*>(QStringLiteral("requestChooserLabel"))->setText(
		QStringLiteral("%1 holds %2 requests. Which one do you want to edit?")
			.arg(QFileInfo(path).fileName()).arg(drafts.size()));
	fChooserList->clear();
	for (const RequestDraft& draft : drafts)
		fChooserList->addItem(label_of(draft));
	// With the first request preselected, Open works without a click in the list.
	fChooserList->setCurrentRow(0);
	fChooser->open();
}


void
RequestFileActions::_Apply(RequestDraft draft, const QString& path)
{
	QStringList notes;
	// The fields are taken out of this method's own copy of the draft, so the requests in fOffered
	// keep theirs and the notice can name what was dropped.
	const std::vector<BString> leftOut = take_reserved_fields(draft);
	if (!leftOut.empty()) {
		QStringList names;
		for (const BString& name : leftOut)
			names << to_qstring(name);
		notes << QStringLiteral("fields the request writes itself are left out: %1")
			.arg(names.join(QStringLiteral(", ")));
	}
	// The settings in the window stay as they are; only the request itself is replaced.
	notes << fEditors.Apply(draft, RequestEditors::Settings::Keep);
	QString text = QStringLiteral("Opened %1 from %2").arg(label_of(draft), path);
	for (const QString& note : notes)
		text += QStringLiteral(" \u00B7 ") + note;
	emit Notice(text);
}


void
RequestFileActions::_AskToReplace()
{
	if (fReplaceQuestion == nullptr) {
		fReplaceQuestion = new QMessageBox(QMessageBox::Question, QStringLiteral("Replace File?"),
			QString(), QMessageBox::NoButton, fWindow);
		fReplaceQuestion->setObjectName(QStringLiteral("replaceRequestFileQuestion"));
		// The text contains a path, and plain text keeps characters such as "<" or "&" in it from
		// being read as markup.
		fReplaceQuestion->setTextFormat(Qt::PlainText);
		QPushButton* replace = fReplaceQuestion->addButton(QStringLiteral("Replace"),
			QMessageBox::DestructiveRole);
		replace->setObjectName(QStringLiteral("replaceRequestFile"));
		// Cancel is the default button, so pressing Enter does not overwrite the file.
		fReplaceQuestion->setDefaultButton(fReplaceQuestion->addButton(QMessageBox::Cancel));
		connect(fReplaceQuestion, &QMessageBox::buttonClicked, this,
			[this, replace](QAbstractButton* button) {
				// Only the Replace button goes on. Any other answer ends the save here with the
				// existing file unchanged.
				if (button == replace)
					_SaveChosen();
			});
	}
	// Set on each call, because the box is reused and the path may differ from the last time.
	fReplaceQuestion->setText(QStringLiteral("%1 exists. Replace it with this request?")
		.arg(fSavePath));
	fReplaceQuestion->open();
}


void
RequestFileActions::_SaveChosen()
{
	// The question about secrets comes after the one about replacing, so a user who keeps the old
	// file is not asked about secrets at all.
	if (holds_secrets(fEditors.Draft()))
		_AskAboutSecrets();
	else
		SaveFile(fSavePath, false);
}


void
RequestFileActions::_AskAboutSecrets()
{
	if (fSecretsQuestion == nullptr) {
		fSecretsQuestion = new QMessageBox(QMessageBox::Question,
			QStringLiteral("Save Secrets?"),
			QStringLiteral("The request holds a password or an Authorization, "
				"Proxy-Authorization or Cookie value. A request file is plain text: "
				"leave them out (they are written as <secret>) or save them as they are?"),
			QMessageBox::NoButton, fWindow);
		fSecretsQuestion->setObjectName(QStringLiteral("saveSecretsQuestion"));
		fSecretsQuestion->setTextFormat(Qt::PlainText);
		QPushButton* leaveOut = fSecretsQuestion->addButton(QStringLiteral("Leave Secrets Out"),
			QMessageBox::AcceptRole);
		leaveOut->setObjectName(QStringLiteral("leaveSecretsOut"));
		QPushButton* keep = fSecretsQuestion->addButton(QStringLiteral("Save Secrets"),
			QMessageBox::DestructiveRole);
		keep->setObjectName(QStringLiteral("saveSecrets"));
		fSecretsQuestion->addButton(QMessageBox::Cancel);
		// The choice that writes no secrets is the default, so they get into the file only when
		// the other button is chosen.
		fSecretsQuestion->setDefaultButton(leaveOut);
		connect(fSecretsQuestion, &QMessageBox::buttonClicked, this,
			[this, leaveOut, keep](QAbstractButton* button) {
				// Cancel matches neither button, so nothing is written. Both other answers use the
				// path kept in fSavePath since the panel closed and differ only in the flag.
				if (button == leaveOut)
					SaveFile(fSavePath, false);
				else if (button == keep)
					SaveFile(fSavePath, true);
			});
	}
	fSecretsQuestion->open();
}
