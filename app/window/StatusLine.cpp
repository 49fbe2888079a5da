// The status line.
#include "StatusLine.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

// A label that ends its text with an ellipsis where it is cut, so that a cut
// text does not read as a whole one. Its text stays whole.
class ElidingLabel : public QLabel {
public:
	using QLabel::QLabel;

protected:
	void paintEvent(QPaintEvent* event) override
	{
		const QRect area = contentsRect();
		const QFontMetrics metrics(font());
		if (metrics.horizontalAdvance(text()) <= area.width()) {
			QLabel::paintEvent(event);
			return;
		}
		QPainter painter(this);
		style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(),
			isEnabled(), metrics.elidedText(text(), Qt::ElideRight, area.width()),
			foregroundRole());
	}
};

} // namespace


StatusLine::StatusLine(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("statusLine"));

	fStatusView = new ElidingLabel(this);
	fStatusView->setObjectName(QStringLiteral("status"));
	fStatusView->setTextFormat(Qt::PlainText);
	// As wide as its text where there is room, and never wider than the window
	// allows: the layout may shrink it to nothing.
	fStatusView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
	fStatusView->setMinimumWidth(1);

	// The size and time are short: always shown whole, the text gives way first.
	fSummaryView = new QLabel(this);
	fSummaryView->setObjectName(QStringLiteral("status_summary"));
	fSummaryView->setTextFormat(Qt::PlainText);
	fSummaryView->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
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
	fNotesView = new ElidingLabel(this);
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
