// A text view filled in slices, with the find bar's matches marked.
#include "TextPane.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Beyond this many matches on screen, only the first are marked.
constexpr size_t kMaxMarkedMatches = 5000;

QColor
match_colour(const QPalette& palette)
{
	// Amber over the base colour, light or dark, with the text still readable.
	QColor amber(255, 190, 0);
	// The amber is laid on thinner over a dark base, where the text is light.
	amber.setAlpha(palette.color(QPalette::Base).lightness() < 128 ? 90 : 120);
	return amber;
}

} // namespace


// The pane is a child of the edit and goes with it. Only matches on screen are marked, so each
// scroll and each change of the scroll range, as when a slice goes in, has to mark again.
TextPane::TextPane(QPlainTextEdit* edit)
	:
	QObject(edit),
	fEdit(edit)
{
	// Otherwise each slice would be recorded for undo as well.
	fEdit->document()->setUndoRedoEnabled(false);
	// Each slice starts the timer for the next one, so input and painting get their turn in
	// between.
	fFillTimer.setSingleShot(true);
	fFillTimer.setInterval(0);
	connect(&fFillTimer, &QTimer::timeout, this, &TextPane::_FillSome);
	connect(fEdit->verticalScrollBar(), &QScrollBar::valueChanged, this,
		&TextPane::_MarkVisibleMatches);
	connect(fEdit->horizontalScrollBar(), &QScrollBar::valueChanged, this,
		&TextPane::_MarkVisibleMatches);
	connect(fEdit->verticalScrollBar(), &QScrollBar::rangeChanged, this,
		&TextPane::_MarkVisibleMatches);
}


TextPane::~TextPane() = default;


void
TextPane::SetText(const QString& text)
{
	QString normalized = text;
	if (normalized.contains(u'\r')) {
		// The document would take CR LF as one break and the text would no longer
		// line up with the view's positions.
		normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
		// Comes after the pairs are replaced; the other way round, one CR LF would become two line
		// breaks.
		normalized.replace(u'\r', u'\n');
	}
	_Reset(normalized);
	// A short text is complete, and Filled() emitted, before this call returns.
	if (!normalized.isEmpty())
		_FillSome();
	else
		emit Filled();
}


void
TextPane::Clear()
{
	_Reset(QString());
}


void
TextPane::_Reset(const QString& text)
{
	// A timer left running would call _FillSome() after Clear() and emit Filled() for the empty
	// text.
	fFillTimer.stop();
	ClearMatches();
	fSearch.SetText(text);
	fEdit->clear();
	fFilled = 0;
}


void
TextPane::ShowMatches(std::vector<qsizetype> starts, qsizetype length, qsizetype current)
{
	fMatches = std::move(starts);
	fMatchLength = length;
	fCurrent = current;
	// Scrolling comes first, so that the marks are set for the part of the text finally on screen.
	_ScrollToCurrent();
	_MarkVisibleMatches();
}


void
TextPane::ClearMatches()
{
	fMatches.clear();
	fCurrent = -1;
	fScrollPending = false;
	fEdit->setExtraSelections({});
	QTextCursor cursor = fEdit->textCursor();
	if (cursor.hasSelection()) {
		cursor.clearSelection();
		fEdit->setTextCursor(cursor);
	}
}


void
TextPane::_FillSome()
{
	const QString& text = fSearch.Text();
	QElapsedTimer clock;
	clock.start();
	QTextCursor cursor(fEdit->document());
	cursor.movePosition(QTextCursor::End);
	do {
		// Up to the last line break of the slice; a longer line goes in whole.
		const QStringView rest = QStringView(text).mid(fFilled);
		qsizetype length = rest.size();
		// If the last break within the 16384 characters is at offset 16000, 16001 go in. Without
		// one, the slice runs to the next break, or to the end of the text.
		if (length > kSliceLength) {
			const qsizetype lastBreak = rest.left(kSliceLength).lastIndexOf(u'\n');
			if (lastBreak >= 0)
				length = lastBreak + 1;
			else {
				const qsizetype nextBreak = rest.indexOf(u'\n', kSliceLength);
				length = nextBreak >= 0 ? nextBreak + 1 : rest.size();
			}
		}
		cursor.insertText(rest.left(length).toString());
		fFilled += length;
	} while (IsFilling() && clock.elapsed() < kSliceMsecs);

	// The slice just added may have brought in the match that was waited for; if not, the flag is
	// set again.
	if (fScrollPending)
		_ScrollToCurrent();
	if (IsFilling()) {
		fFillTimer.start();
		return;
	}
	_MarkVisibleMatches();
	emit Filled();
}


void
TextPane::_ScrollToCurrent()
{
	fScrollPending = false;
	if (fCurrent < 0 || static_cast<size_t>(fCurrent) >= fMatches.size())
		return;
	const qsizetype start = fMatches[static_cast<size_t>(fCurrent)];
	// A cursor cannot be set beyond the text in the document. A match at 20000 waits while only
	// 16001 characters are in, and _FillSome() tries again after each slice.
	if (start + fMatchLength > fFilled) {
		fScrollPending = true;
		return;
	}
	QTextCursor cursor(fEdit->document());
	cursor.setPosition(static_cast<int>(start));
	cursor.setPosition(static_cast<int>(start + fMatchLength), QTextCursor::KeepAnchor);
	fEdit->setTextCursor(cursor);
	fEdit->ensureCursorVisible();
}


void
TextPane::_MarkVisibleMatches()
{
	if (fMatches.empty()) {
		// This runs on every scroll, so the selections are touched only when there are some to
		// remove.
		if (!fEdit->extraSelections().isEmpty())
			fEdit->setExtraSelections({});
		return;
	}
	const QRect area = fEdit->viewport()->rect();
	// The range covers whole blocks, from the start of the first one on screen to the end of the
	// last.
	const qsizetype first = fEdit->cursorForPosition(area.topLeft()).block().position();
	const QTextBlock lastBlock = fEdit->cursorForPosition(area.bottomRight()).block();
	const qsizetype last = lastBlock.position() + lastBlock.length();

	QTextCharFormat others;
	others.setBackground(match_colour(fEdit->palette()));
	QTextCharFormat current;
	// The active colours are used so that the current match stands out while the find bar has the
	// focus.
	current.setBackground(fEdit->palette().color(QPalette::Active, QPalette::Highlight));
	current.setForeground(fEdit->palette().color(QPalette::Active, QPalette::HighlightedText));

	QList<QTextEdit::ExtraSelection> selections;
	// Starting one match length early catches a match that begins before the first block: with
	// first at 100 and length 5, the search starts from 95.
	auto match = std::lower_bound(fMatches.begin(), fMatches.end(), first - fMatchLength);
	for (; match != fMatches.end() && *match < last
			&& static_cast<size_t>(selections.size()) < kMaxMarkedMatches; ++match) {
		// The matches ascend, so none after this one is in the view yet either.
		if (*match + fMatchLength > fFilled)
			break;
		QTextCursor cursor(fEdit->document());
		cursor.setPosition(static_cast<int>(*match));
		cursor.setPosition(static_cast<int>(*match + fMatchLength), QTextCursor::KeepAnchor);
		const bool isCurrent = fCurrent >= 0
			&& match - fMatches.begin() == static_cast<std::ptrdiff_t>(fCurrent);
		selections.append({cursor, isCurrent ? current : others});
	}
	fEdit->setExtraSelections(selections);
}
