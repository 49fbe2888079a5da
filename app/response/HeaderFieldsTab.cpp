// The Header Fields tab: the field list, or the raw headers.
#include "HeaderFieldsTab.h"

#include "TextPane.h"
#include "TimingText.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Puts a given field list and a read-only text view on two pages of a stack, whose indexes are
// these values, with a pair of exclusive buttons to choose between them. SetTiming() keeps a copy
// of the timing and _ShowRawText() renders it, so that the secrets switch can render the same
// headers again without a new call. A change of page or of the secrets switch ends in ViewChanged.
enum Page { kFieldsPage = 0, kRawPage = 1 };


QToolButton*
make_switch(const char* name, const char* label, QWidget* parent)
{
	QToolButton* button = new QToolButton(parent);
	button->setObjectName(QString::fromUtf8(name));
	button->setText(QString::fromUtf8(label));
	button->setCheckable(true);
	button->setAutoRaise(true);
	return button;
}

} // namespace


HeaderFieldsTab::HeaderFieldsTab(QWidget* list, QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("header_fields_tab"));

	fFieldsButton = make_switch("header_fields_switch", "Fields", this);
	fRawButton = make_switch("raw_headers_switch", "Raw", this);
	QButtonGroup* group = new QButtonGroup(this);
	group->setExclusive(true);
	group->addButton(fFieldsButton);
	group->addButton(fRawButton);
	fFieldsButton->setChecked(true);
	connect(fRawButton, &QToolButton::toggled, this, &HeaderFieldsTab::ShowRaw);
	fSecretsButton = make_switch("show_secrets", "Show secrets", this);
	fSecretsButton->setToolTip(QStringLiteral("Show the values of the Authorization, "
		"Proxy-Authorization and Cookie fields as they were sent"));
	// The switch affects the raw text alone, so ShowRaw() makes it visible together with that
	// page.
	fSecretsButton->hide();
	connect(fSecretsButton, &QToolButton::toggled, this, [this]() {
		// The text is replaced before the signal goes out, so a listener that reads the pane finds
		// the new text.
		_ShowRawText();
		emit ViewChanged();
	});

	fRawText = new QPlainTextEdit(this);
	fRawText->setObjectName(QStringLiteral("raw_headers"));
	fRawText->setReadOnly(true);
	fRawText->setFrameShape(QFrame::NoFrame);
	fRawText->setLineWrapMode(QPlainTextEdit::NoWrap);
	fRawText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
	fRawText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
	fRawPane = new TextPane(fRawText);

	fPages = new QStackedWidget(this);
	// Inserted in the order of the enum, so each page gets its own value as index; the first one
	// in becomes the current page.
	fPages->insertWidget(kFieldsPage, list);
	fPages->insertWidget(kRawPage, fRawText);

	QHBoxLayout* switches = new QHBoxLayout();
	switches->setContentsMargins(4, 2, 4, 0);
	switches->setSpacing(2);
	switches->addWidget(fFieldsButton);
	switches->addWidget(fRawButton);
	switches->addStretch(1);
	switches->addWidget(fSecretsButton);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(0);
	layout->addLayout(switches);
	layout->addWidget(fPages, 1);
}


HeaderFieldsTab::~HeaderFieldsTab() = default;


void
HeaderFieldsTab::SetTiming(const BPrivate::Network::BHttpTiming& timing)
{
	fTiming = timing;
	_ShowRawText();
}


void
HeaderFieldsTab::Clear()
{
	// With the kept copy emptied too, a later toggle of the secrets switch cannot bring back the
	// old headers.
	fTiming = BPrivate::Network::BHttpTiming();
	{
		// Unblocked, the toggle would render the text and emit ViewChanged in the middle of
		// clearing.
		const QSignalBlocker quiet(fSecretsButton);
		fSecretsButton->setChecked(false);
	}
	fRawPane->Clear();
}


void
HeaderFieldsTab::ShowRaw(bool raw)
{
	if (raw != fRawButton->isChecked()) {
		// From the program rather than the buttons: keep them in step.
		(raw ? fRawButton : fFieldsButton)->setChecked(true);
	}
	// After a setChecked() above, the raw button's toggled signal has already run this method and
	// changed the page. The outer call stops here, so ViewChanged is emitted once.
	if (IsRawShown() == raw)
		return;
	fPages->setCurrentIndex(raw ? kRawPage : kFieldsPage);
	fSecretsButton->setVisible(raw);
	emit ViewChanged();
}


bool
HeaderFieldsTab::IsRawShown() const
{
	return fPages->currentIndex() == kRawPage;
}


void
HeaderFieldsTab::_ShowRawText()
{
	fRawPane->SetText(raw_headers_text(fTiming,
		fSecretsButton->isChecked() ? SecretValues::Shown : SecretValues::Masked));
}
