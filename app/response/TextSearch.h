// Every place a text occurs in a body shown as text, found anew for each
// keystroke of the find bar. Without regard to case, both sides are folded one
// UTF-16 unit at a time (so that positions stay those of the shown text); the
// folded body is made once, on the first such search, and kept.
#pragma once

#include <QString>

#include <vector>

class TextSearch {
public:
	// The text is shared, not copied.
	void SetText(const QString& text);
	const QString& Text() const { return fText; }

	// The start of every occurrence, in order; occurrences do not overlap.
	std::vector<qsizetype> FindAll(QStringView needle, Qt::CaseSensitivity sensitivity) const;

	static QString Fold(QStringView text);

private:
	QString fText;
	mutable QString fFolded;
	mutable bool fHasFolded = false;
};
