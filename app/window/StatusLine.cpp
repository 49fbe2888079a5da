// The status line.
#include "StatusLine.h"

#include <QHBoxLayout>
#include <QLabel>


StatusLine::StatusLine(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("statusLine"));

	fStatusView = new QLabel(this);
	fStatusView->setObjectName(QStringLiteral("status"));
	fStatusView->setTextFormat(Qt::PlainText);
	fStatusView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

	fLayout = new QHBoxLayout(this);
	fLayout->setContentsMargins(0, 0, 0, 0);
	fLayout->addWidget(fStatusView, 1);
}


StatusLine::~StatusLine() = default;


void
StatusLine::SetText(const QString& text)
{
	fStatusView->setText(text);
	fStatusView->setToolTip(text);
}


QString
StatusLine::Text() const
{
	return fStatusView->text();
}
