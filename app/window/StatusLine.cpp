// The status line.
#include "StatusLine.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>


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

	fLayout = new QHBoxLayout(this);
	fLayout->setContentsMargins(0, 0, 0, 0);
	// The summary goes on the text's line as if it were part of it.
	fLayout->setSpacing(0);
	fLayout->addWidget(fStatusView);
	fLayout->addWidget(fSummaryView);
	fLayout->addSpacing(12);
	fLayout->addWidget(fCertificateNotice);
	fLayout->addStretch(1);
}


StatusLine::~StatusLine() = default;


void
StatusLine::SetText(const QString& text)
{
	fText = text;
	fDetails.clear();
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
StatusLine::_Update()
{
	QString text = fText;
	for (const QString& detail : fDetails)
		text += QString::fromUtf8(" \u00B7 ") + detail;
	// One line: a text from the peer may hold line breaks.
	text.replace(QLatin1Char('\n'), QLatin1Char(' '));
	text.replace(QLatin1Char('\r'), QLatin1Char(' '));
	fStatusView->setText(text);
	// As markup with the text escaped: a tooltip that looks like markup is read as
	// markup, and a peer's text can look like anything.
	fStatusView->setToolTip(QStringLiteral("<qt>") + text.toHtmlEscaped()
		+ QStringLiteral("</qt>"));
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
}
