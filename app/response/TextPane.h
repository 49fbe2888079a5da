// A read-only text view that never holds the window: a long text goes into it in
// slices from the event loop, a few milliseconds each, with the lines whole
// where it can. It keeps the whole text for the find bar, which it can find in
// before the view has all of it, and marks the matches in the part on screen
// (marking a hundred thousand matches at once would cost more than the search).
#pragma once

#include "TextSearch.h"

#include <QObject>
#include <QTimer>

#include <vector>

class QPlainTextEdit;

class TextPane : public QObject {
	Q_OBJECT

public:
	// At most about this many characters go in at a time, then the slice's time
	// is checked against kSliceMsecs; the first slice goes in at once.
	static constexpr qsizetype kSliceLength = 16 * 1024;
	static constexpr int kSliceMsecs = 8;

	explicit TextPane(QPlainTextEdit* edit);
	~TextPane() override;

	// Shows the text, with CR LF and lone CR read as line breaks; stops a fill
	// still in progress.
	void SetText(const QString& text);
	// Empties the view; no Filled() follows.
	void Clear();
	// Whether part of the text is still to go into the view.
	bool IsFilling() const { return fFilled < fSearch.Text().size(); }

	QPlainTextEdit* Edit() const { return fEdit; }
	const QString& Text() const { return fSearch.Text(); }
	const TextSearch& Search() const { return fSearch; }

	// Marks the matches, each `length` long; the current one (an index into
	// `starts`, -1 for none) is selected and scrolled to.
	void ShowMatches(std::vector<qsizetype> starts, qsizetype length, qsizetype current);
	void ClearMatches();

signals:
	// The whole text is in the view.
	void Filled();

private:
	void _Reset(const QString& text);
	void _FillSome();
	void _MarkVisibleMatches();
	void _ScrollToCurrent();

	QPlainTextEdit* fEdit;
	TextSearch fSearch;
	qsizetype fFilled = 0;
	QTimer fFillTimer;

	std::vector<qsizetype> fMatches;
	qsizetype fMatchLength = 0;
	qsizetype fCurrent = -1;
	// The current match lies beyond what the view has yet.
	bool fScrollPending = false;
};
