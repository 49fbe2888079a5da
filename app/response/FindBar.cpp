// The response view's find bar.
#include "FindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace {

// Builds a row of find controls and turns typing, clicks and keys into signals; it does no
// searching itself. The field's text changes and the case toggle both lead to SearchChanged, after
// which a listener can read Text() and CaseSensitivity() and hand its result back through
// SetCount(). The buttons and the keys caught in eventFilter() end in the same signals, so a
// listener need not tell them apart. The bar starts hidden, and Open() and Close() switch it.
QToolButton*
make_button(const char* name, const QString& text, const QString& toolTip, QWidget* parent)
{
	QToolButton* button = new QToolButton(parent);
	button->setObjectName(QString::fromUtf8(name));
	button->setText(text);
	button->setToolTip(toolTip);
	button->setAutoRaise(true);
	// The focus stays in the field, where the bar's keys are read.
	button->setFocusPolicy(Qt::NoFocus);
	return button;
}

} // namespace


FindBar::FindBar(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("find_bar"));
	fField = new QLineEdit(this);
	fField->setObjectName(QStringLiteral("find_text"));
	fField->setPlaceholderText(QStringLiteral("Find"));
	fField->setClearButtonEnabled(true);
	fField->installEventFilter(this);

	fCaseButton = make_button("find_case", QStringLiteral("Aa"),
		QStringLiteral("Match case"), this);
	fCaseButton->setCheckable(true);
	fPreviousButton = make_button("find_previous", QStringLiteral("\u2191"),
		QStringLiteral("Previous match (Shift+Enter, Shift+F3)"), this);
	fNextButton = make_button("find_next", QStringLiteral("\u2193"),
		QStringLiteral("Next match (Enter, F3)"), this);
	fCount = new QLabel(this);
	fCount->setObjectName(QStringLiteral("find_count"));
	// As wide as the counts usually get: a count that grows a digit does not move
	// the buttons from under the mouse.
	const QFontMetrics metrics = fCount->fontMetrics();
	// A minimum rather than a fixed width: a count longer than both samples still widens the
	// label.
	fCount->setMinimumWidth(std::max(metrics.horizontalAdvance(QStringLiteral("No matches")),
		metrics.horizontalAdvance(QStringLiteral("00000 of 00000"))));
	fCloseButton = make_button("find_close", QStringLiteral("\u00d7"),
		QStringLiteral("Close (Escape)"), this);

	QHBoxLayout* layout = new QHBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(2);
	layout->addWidget(fField, 1);
	layout->addWidget(fCaseButton);
	layout->addWidget(fPreviousButton);
	layout->addWidget(fNextButton);
	layout->addWidget(fCount);
	layout->addWidget(fCloseButton);

	connect(fField, &QLineEdit::textChanged, this, &FindBar::SearchChanged);
	connect(fCaseButton, &QToolButton::toggled, this, &FindBar::SearchChanged);
	connect(fPreviousButton, &QToolButton::clicked, this, &FindBar::PreviousRequested);
	connect(fNextButton, &QToolButton::clicked, this, &FindBar::NextRequested);
	connect(fCloseButton, &QToolButton::clicked, this, &FindBar::Close);
	// An explicit hide keeps the bar closed when its parent is shown, and it is the state that
	// Close() tests.
	hide();
}


QString
FindBar::Text() const
{
	return fField->text();
}


Qt::CaseSensitivity
FindBar::CaseSensitivity() const
{
	return fCaseButton->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}


void
FindBar::Open()
{
	show();
	fField->setFocus(Qt::ShortcutFocusReason);
	fField->selectAll();
}


void
FindBar::Close()
{
	// A second Close() emits nothing, so Closed comes once for each time the bar was open.
	if (isHidden())
		return;
	hide();
	emit Closed();
}


void
FindBar::SetCount(qsizetype current, qsizetype total)
{
	// The empty field is tested first, as its total of 0 would otherwise read as "No matches". The
	// current match counts from zero: current 2 and total 17 give "3 of 17".
	if (fField->text().isEmpty())
		fCount->clear();
	else if (total == 0)
		fCount->setText(QStringLiteral("No matches"));
	else
		fCount->setText(QStringLiteral("%1 of %2").arg(current + 1).arg(total));
}


bool
FindBar::eventFilter(QObject* watched, QEvent* event)
{
	if (watched != fField)
		return QWidget::eventFilter(watched, event);
	if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
		return false;
	const QKeyEvent* key = static_cast<const QKeyEvent*>(event);
	const bool shift = key->modifiers() & Qt::ShiftModifier;
	// Enter on the number pad carries the keypad modifier, so that one is ignored. Ctrl, Alt or
	// Meta leave the key to the field and the window.
	const Qt::KeyboardModifiers others = key->modifiers()
		& ~(Qt::ShiftModifier | Qt::KeypadModifier);
	if (others != Qt::NoModifier)
		return false;
	switch (key->key()) {
		case Qt::Key_Escape:
		case Qt::Key_Return:
		case Qt::Key_Enter:
		case Qt::Key_F3:
			break;
		default:
			return false;
	}
	// Qt offers a key as ShortcutOverride first; once accepted, it comes back as a KeyPress, which
	// does the work below.
	if (event->type() == QEvent::ShortcutOverride) {
		// Taken here, so that no shortcut of the window acts on them.
		event->accept();
		return true;
	}
	if (key->key() == Qt::Key_Escape)
		Close();
	else if (shift)
		emit PreviousRequested();
	else
		emit NextRequested();
	return true;
}
