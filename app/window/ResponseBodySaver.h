// A response body on its way to a file of the user's choosing. While its request
// runs the body goes into a private temporary file that the session writes
// through a borrow; when the request ends the save panel offers a fresh name for
// it, and a confirmed choice moves the file into place with the mode a new file
// of the user gets. A request that delivered no body offers nothing, so no save
// can replace a file with an empty one. The window places the panel's answer
// (B_SAVE_REQUESTED) here and shows what the signals report.
#pragma once

#include <ExclusiveBorrow.h>
#include <HttpFields.h>

#include <Application/Messenger.h>
#include <Storage/Entry.h>
#include <Storage/File.h>
#include <Support/Url.h>

#include <QObject>
#include <QString>

#include <cstdint>

class QFileDialog;
class QWidget;

class ResponseBodySaver : public QObject {
	Q_OBJECT

public:
	// The panel and the alerts open over `window`; the panel's choice goes to
	// `target` as B_SAVE_REQUESTED with the entry_ref "directory" and the string
	// "name".
	ResponseBodySaver(QWidget* window, BMessenger target);
	// Removes a temporary file that is left.
	~ResponseBodySaver() override;

	// For a request that saves its body: a fresh temporary file, open for the
	// session to write. False, after the "Cannot Save Body" alert, when it cannot
	// be made.
	bool Begin();
	// The file the session writes; an empty borrow without one.
	BPrivate::Network::BBorrow<BDataIO> Target();
	// Whether a request is writing into the file.
	bool IsReceiving() const;
	// Removes the temporary file of the previous request, if one is left.
	void Discard();

	// The request ended (also by a failure or a cancel): the file is flushed and
	// closed. With bytes in it the panel opens, suggesting a name from the
	// response's Content-Disposition or the last segment of `url`, in the folder
	// last saved to, and never the name of a file that is there; without any the
	// file goes and NothingToSave() follows.
	void Finish(const BUrl& url, const BPrivate::Network::BHttpFields* fields);
	// Opens the panel again for the file that is waiting; nothing without one.
	void OfferAgain();
	// Takes over a file that holds a whole body (the one a body kept in memory
	// spilled to), removing any other that waits, and offers it as Finish() does.
	void Offer(const BPath& file, const BUrl& url, const BPrivate::Network::BHttpFields* fields);
	// Moves the waiting file to `name` in `directory`, replacing a file of that
	// name (the panel asked first). A failure shows "Error Saving Response" and
	// keeps the file, so that it can still be saved or is removed later.
	void SaveTo(const entry_ref& directory, const BString& name);

	// Whether a body file is waiting for its name.
	bool HasFile() const;

	QFileDialog* Panel() const { return fPanel; }

signals:
	// The panel is open for a body.
	void Offered();
	// The body was saved at `path`, `size` bytes.
	void Saved(const QString& path, uint64_t size);
	// The panel was closed without a choice, or the move failed; the file waits.
	void NotSaved();
	// The request delivered no body: there is nothing to save.
	void NothingToSave();

private:
	void _ShowPanel(const QString& suggestedName);

	QWidget* fWindow;
	BMessenger fTarget;
	// The temporary file's path, set from Begin() until the file is moved or
	// removed.
	BPath fBodyPath;
	// The open file while a request writes it.
	BPrivate::Network::BExclusiveBorrow<BFile> fBodyFile;
	// The name the panel suggested last, offered again by OfferAgain().
	QString fSuggestedName;
	// Made on first use and kept for every later save.
	QFileDialog* fPanel = nullptr;
};


// The name under which a body is offered: the file name of the response's
// Content-Disposition when it has one, else the last segment of the URL's path
// (percent-decoded), else "response"; with an extension from the Content-Type
// when the name has none. Only a plain name comes out, never a path: separators,
// control bytes and leading dots are dropped.
QString suggest_body_file_name(const BUrl& url, const BPrivate::Network::BHttpFields* fields);

// `name`, or "name (1).ext", "name (2).ext" ... : the first that names nothing in
// `directory`.
QString fresh_file_name(const QString& directory, const QString& name);
