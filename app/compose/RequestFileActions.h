// "Open Request File…" and "Save Request As…": the panels, the choice among the
// requests of a file, and the question whether secrets go into a saved file.
// Opening a file also reads the environments beside it into the chooser. Every
// panel and question opens without blocking; what they decide arrives later.
#pragma once

#include <RequestDraft.h>

#include <QObject>
#include <QString>

#include <vector>

class EnvironmentChooser;
class QDialog;
class QFileDialog;
class QListWidget;
class QMessageBox;
class QWidget;
class RequestEditors;

class RequestFileActions : public QObject {
	Q_OBJECT

public:
	RequestFileActions(QWidget* window, RequestEditors& editors, EnvironmentChooser* environments);
	~RequestFileActions() override;

	// The open panel; the chosen file goes to LoadFile().
	void Open();
	// The save panel; the chosen path goes to SaveFile(), after a question when the
	// file exists and one about secrets when the request holds any.
	void Save();

	// Reads the file: one request goes into the editors at once, several are
	// offered in a list; a file that cannot be read or parsed changes nothing.
	void LoadFile(const QString& path);
	// Writes the editors' request to the file, secrets as the marker unless
	// `withSecrets`.
	void SaveFile(const QString& path, bool withSecrets);

	QFileDialog* OpenPanel() const { return fOpenPanel; }
	QFileDialog* SavePanel() const { return fSavePanel; }
	QDialog* Chooser() const { return fChooser; }

signals:
	// What happened, for the status line.
	void Notice(const QString& text);

private:
	void _LoadEnvironments(const QString& path);
	void _Offer(const std::vector<BPrivate::Workspace::RequestDraft>& drafts, const QString& path);
	void _Apply(BPrivate::Workspace::RequestDraft draft, const QString& path);
	// The steps after the save panel: replace an existing file, then leave out or
	// keep secrets, then write.
	void _AskToReplace();
	void _SaveChosen();
	void _AskAboutSecrets();

	QWidget* fWindow;
	RequestEditors& fEditors;
	EnvironmentChooser* fEnvironments;
	QFileDialog* fOpenPanel = nullptr;
	QFileDialog* fSavePanel = nullptr;
	QDialog* fChooser = nullptr;
	QListWidget* fChooserList = nullptr;
	std::vector<BPrivate::Workspace::RequestDraft> fOffered;
	QString fOfferedPath;
	QMessageBox* fReplaceQuestion = nullptr;
	QMessageBox* fSecretsQuestion = nullptr;
	QString fSavePath;
};
