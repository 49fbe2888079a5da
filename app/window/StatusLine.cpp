// The status line.
#include "StatusLine.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include <algorithm>


StatusLine::StatusLine(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("statusLine"));

	fStatusView = new QLabel(this);
	fStatusView->setObjectName(QStringLiteral("status"));
	fStatusView->setTextFormat(Qt::PlainText);
	// As wide as its text where there is room, and never wider than the window
	// allows: the layout may shrink it to nothing.
	fStatusView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
	fStatusView->setMinimumWidth(1);

	fSummaryView = new QLabel(this);
	fSummaryView->setObjectName(QStringLiteral("status_summary"));
	fSummaryView->setTextFormat(Qt::PlainText);
	fSummaryView->setMinimumWidth(1);
	fSummaryView->hide();

	fCertificateNotice = new QLabel(QStringLiteral("Certificate not verified"), this);
	fCertificateNotice->setObjectName(QStringLiteral("certificateNotice"));
	fCertificateNotice->setTextFormat(Qt::PlainText);
	QPalette palette = fCertificateNotice->palette();
	palette.setColor(QPalette::WindowText, QColor(0xc0, 0x00, 0x00));
	fCertificateNotice->setPalette(palette);
	fCertificateNotice->setToolTip(QStringLiteral("Certificate verification was switched off "
		"for this request: the server's identity was not checked"));
	fCertificateNotice->hide();

	// The notes take the room the text and the summary leave, and are cut where
	// it ends: they never squeeze the status line before them. Empty when there
	// are none.
	fNotesView = new QLabel(this);
	fNotesView->setObjectName(QStringLiteral("status_notes"));
	fNotesView->setTextFormat(Qt::PlainText);
	fNotesView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

	fLayout = new QHBoxLayout(this);
	fLayout->setContentsMargins(0, 0, 0, 0);
	// The summary goes on the text's line as if it were part of it.
	fLayout->setSpacing(0);
	fLayout->addWidget(fStatusView);
	fLayout->addWidget(fSummaryView);
	fLayout->addWidget(fNotesView, 1);
	fLayout->addSpacing(12);
	fLayout->addWidget(fCertificateNotice);
}


StatusLine::~StatusLine() = default;


void
StatusLine::SetText(const QString& text)
{
	fText = text;
	fDetails.clear();
	fNotes.clear();
	_Update();
}


void
StatusLine::AddDetail(const QString& detail)
{
	fDetails.append(detail);
	_Update();
}


QString
StatusLine::Text() const
{
	return fStatusView->text();
}


void
StatusLine::AddNote(const QString& note)
{
	fNotes.append(note);
	_Update();
}


QString
StatusLine::Notes() const
{
	return fNotesView->text();
}


void
StatusLine::_Update()
{
	QString text = fText;
	for (const QString& detail : fDetails)
		text += QString::fromUtf8(" \u00B7 ") + detail;
	// One line: a text from the peer may hold line breaks.
	text.replace(QLatin1Char('\n'), QLatin1Char(' '));
	text.replace(QLatin1Char('\r'), QLatin1Char(' '));
	fStatusView->setText(text);
	QString notes;
	for (const QString& note : fNotes)
		notes += QString::fromUtf8(" \u00B7 ") + note;
	fNotesView->setText(notes);
	// As markup with the text escaped: a tooltip that looks like markup is read as
	// markup, and a peer's text can look like anything.
	const QString tooltip = QStringLiteral("<qt>") + (text + notes).toHtmlEscaped()
		+ QStringLiteral("</qt>");
	fStatusView->setToolTip(tooltip);
	fNotesView->setToolTip(tooltip);
}


void
StatusLine::SetSummary(const QString& summary)
{
	fSummaryView->setText(summary);
	fSummaryView->setVisible(!summary.isEmpty());
}


QString
StatusLine::Summary() const
{
	return fSummaryView->text();
}


void
StatusLine::SetCertificateNotVerified(bool notVerified)
{
	fCertificateNotice->setVisible(notVerified);
}


bool
StatusLine::CertificateNotVerified() const
{
	return !fCertificateNotice->isHidden();
}


void
StatusLine::AddTrailingWidget(QWidget* widget)
{
	fLayout->addSpacing(12);
	fLayout->addWidget(widget);
	// The line is as high as the widget also while the widget is hidden: one that
	// comes and goes with each request must not move the tabs below.
	setMinimumHeight(std::max(minimumHeight(), widget->sizeHint().height()));
}
