// curl both ways in the window: "Copy as curl" puts a command for the request in
// the editors on the clipboard (its {{name}} references replaced from the chosen
// environment); "Import curl…" and a curl command pasted into the URL field fill
// the editors from a command. A command that cannot be read changes nothing.
#pragma once

#include <QObject>
#include <QString>

class EnvironmentChooser;
class QInputDialog;
class QLineEdit;
class QWidget;
class RequestEditors;

class CurlActions : public QObject {
	Q_OBJECT

public:
	// Watches `urlField` for a pasted curl command.
	CurlActions(QWidget* window, RequestEditors& editors, EnvironmentChooser* environments,
		QLineEdit* urlField);
	~CurlActions() override;

	void CopyAsCurl();
	// A dialog to paste a command into; what it takes goes to Import().
	void AskToImport();
	// Fills the editors from the command; false, after an alert, when it cannot
	// be read.
	bool Import(const QString& command);

	QInputDialog* ImportDialog() const { return fImportDialog; }

signals:
	// What happened, for the status line.
	void Notice(const QString& text);

private:
	void _UrlChanged(const QString& text);

	QWidget* fWindow;
	RequestEditors& fEditors;
	EnvironmentChooser* fEnvironments;
	QLineEdit* fUrlField;
	QString fUrlBefore;
	bool fImporting = false;
	QInputDialog* fImportDialog = nullptr;
};
