// The status line between the request editors and the response view: one line
// of text (view name "status") that says where the request stands and, once it
// came, the response's status line, followed by what else there is to know about
// the exchange ("HTTP/1.1 200 OK · failed: ..."). A long text is cut off rather
// than widen the window; the full text is its tooltip. Beside it, in red,
// "Certificate not verified" for a response fetched over TLS with verification
// switched off.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QLabel;

class StatusLine : public QWidget {
	Q_OBJECT

public:
	explicit StatusLine(QWidget* parent = nullptr);
	~StatusLine() override;

	// Replaces the text, its details and the notes; the summary stays.
	void SetText(const QString& text);
	// Appends " · " and the detail to the text itself ("failed: ...").
	void AddDetail(const QString& detail);
	QString Text() const;
	// What else there is to know about the exchange, after the summary in a view
	// of its own ("status_notes"), each after " · ": where a redirect chain ended,
	// where the body was saved.
	void AddNote(const QString& note);
	QString Notes() const;
	// What follows the text, in a view of its own ("status_summary"): the size
	// and time of the response. Empty hides it.
	void SetSummary(const QString& summary);
	QString Summary() const;
	// Shows or hides the red "Certificate not verified" ("certificateNotice").
	void SetCertificateNotVerified(bool notVerified);
	bool CertificateNotVerified() const;
	// Puts a widget at the line's end, such as the transfer's progress.
	void AddTrailingWidget(QWidget* widget);

private:
	void _Update();

	QLabel* fStatusView;
	QLabel* fSummaryView;
	QLabel* fCertificateNotice;
	QLabel* fNotesView;
	QHBoxLayout* fLayout;
	QString fText;
	QStringList fDetails;
	QStringList fNotes;
};
