// The History panel at the window's side: the requests sent from here and from
// other windows, newest first, with a filter that matches URL, method and status
// as the user types. A click puts the request back into the editors; Delete
// removes the selected entries; "Clear History…" asks first. The panel owns the
// history store; the window records each request through it before it goes out
// and its outcome when it ends. When the history is off, one line says why.
#pragma once

#include <HistoryStore.h>
#include <RequestDraft.h>

#include <QWidget>

#include <memory>

class HistoryModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QModelIndex;
class QPushButton;
class QTreeView;

class HistoryPanel : public QWidget {
	Q_OBJECT

public:
	// Opens the store at the path (the user's history by default).
	explicit HistoryPanel(QWidget* parent = nullptr,
		const BString& path = BPrivate::Workspace::HistoryStore::DefaultPath());
	~HistoryPanel() override;

	// Whether "Remember secrets in history" is on.
	bool RemembersSecrets() const;

	// Records a request before it goes out (secrets left out unless they are to be
	// remembered); its identifier, 0 when the history is off.
	int64 Record(const BPrivate::Workspace::RequestDraft& request);
	void Finish(int64 id, const BPrivate::Workspace::HistoryOutcome& outcome);

	// "Clear History…": a question that does not block; the history goes only
	// when the user confirms.
	void AskToClear();

	BPrivate::Workspace::HistoryStore& Store() { return *fStore; }
	HistoryModel* Model() const { return fModel; }

signals:
	// The user chose an entry: the request as it was recorded.
	void RestoreRequested(const BPrivate::Workspace::RequestDraft& request);

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;
	void showEvent(QShowEvent* event) override;

private:
	void _Restore(const QModelIndex& index);
	void _RemoveSelected();
	void _UpdateStatusLine();

	std::unique_ptr<BPrivate::Workspace::HistoryStore> fStore;
	HistoryModel* fModel;
	QLineEdit* fFilter;
	QTreeView* fList;
	QLabel* fStatusLine;
	QCheckBox* fRememberSecrets;
	QPushButton* fClearButton;
	QMessageBox* fClearQuestion = nullptr;
};
