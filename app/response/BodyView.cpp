// The Body tab: the cards, and the choice of what a body is shown as.
#include "BodyView.h"

#include "BodyExcerpt.h"
#include "QtStrings.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

static QWidget*
make_notice(const char* name, const char* text, QWidget* parent)
{
	QWidget* card = new QWidget(parent);
	QLabel* notice = new QLabel(QString::fromUtf8(text), card);
	notice->setObjectName(QString::fromUtf8(name));
	QVBoxLayout* layout = new QVBoxLayout(card);
	layout->addWidget(notice);
	layout->addStretch(1);
	return card;
}


BodyView::BodyView(QWidget* parent)
	:
	QStackedWidget(parent)
{
	setObjectName(QStringLiteral("Body"));

	QWidget* textCard = new QWidget(this);
	textCard->setObjectName(QStringLiteral("body_text_scroll"));
	// The notice sits inside the tab, above the text: it never moves the tabs.
	fNotice = new QLabel(textCard);
	fNotice->setObjectName(QStringLiteral("body_notice"));
	fNotice->setTextFormat(Qt::PlainText);
	fNotice->setWordWrap(true);
	fNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
	fNotice->hide();
	fText = new QPlainTextEdit(textCard);
	fText->setObjectName(QStringLiteral("body_text"));
	fText->setReadOnly(true);
	fText->setFrameShape(QFrame::NoFrame);
	fText->setLineWrapMode(QPlainTextEdit::NoWrap);
	QVBoxLayout* textLayout = new QVBoxLayout(textCard);
	textLayout->setContentsMargins(0, 0, 0, 0);
	textLayout->addWidget(fNotice);
	textLayout->addWidget(fText, 1);

	insertWidget(BODY_VIEW_TEXT, textCard);
	insertWidget(BODY_VIEW_LOADING, make_notice("body_loading",
		"After starting the request, please wait for it to complete to show the response\n"
		"body", this));
	insertWidget(BODY_VIEW_SAVED, make_notice("body_saved",
		"The response body is saved to disk", this));
	insertWidget(BODY_VIEW_NOT_SUPPORTED, make_notice("body_content_not_supported",
		"The response body has a type that is not supported to be displayed as text.\n"
		"Please re-run the request with the option to save the response to disk.", this));

	QWidget* notSaved = make_notice("body_not_saved", "The response body was not saved.", this);
	QPushButton* saveAgain = new QPushButton(QString::fromUtf8("Save Response Body\u2026"),
		notSaved);
	saveAgain->setObjectName(QStringLiteral("saveBodyAgain"));
	static_cast<QVBoxLayout*>(notSaved->layout())->insertWidget(1, saveAgain, 0, Qt::AlignLeft);
	connect(saveAgain, &QPushButton::clicked, this, &BodyView::SaveAgainRequested);
	insertWidget(BODY_VIEW_NOT_SAVED, notSaved);
	setCurrentIndex(BODY_VIEW_LOADING);
}


BodyView::~BodyView() = default;


void
BodyView::Show(const ResponseBody& body)
{
	if (!body.contentType.has_value() || !IsShownAsText(*body.contentType)) {
		SetCard(BODY_VIEW_NOT_SUPPORTED);
		return;
	}
	const BodyExcerpt excerpt(body.bytes, BodyExcerpt::kMaxBytes, BodyExcerpt::kMaxLineBytes,
		body.totalBytes);
	SetText(excerpt.Text());
	_SetNotice(to_qstring(excerpt.Notice()));
}


void
BodyView::SetText(const BString& text)
{
	// String() is zero-terminated: the text ends at its first zero byte.
	fText->setPlainText(QString::fromUtf8(text.String()));
	_SetNotice(QString());
	setCurrentIndex(BODY_VIEW_TEXT);
}


void
BodyView::SetCard(BodyViewType type)
{
	setCurrentIndex(type);
}


void
BodyView::Clear()
{
	setCurrentIndex(BODY_VIEW_LOADING);
	fText->clear();
	_SetNotice(QString());
}


BodyViewType
BodyView::CurrentCard() const
{
	return static_cast<BodyViewType>(currentIndex());
}


bool
BodyView::IsShownAsText(std::string_view contentType)
{
	for (std::string_view prefix : {"text/", "application/json", "application/xml"}) {
		if (contentType.substr(0, prefix.size()) == prefix)
			return true;
	}
	return false;
}


void
BodyView::_SetNotice(const QString& notice)
{
	fNotice->setText(notice);
	fNotice->setVisible(!notice.isEmpty());
}
