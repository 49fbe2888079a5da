// Finding a text in a shown body.
#include "TextSearch.h"

#include <QStringMatcher>

// Only drops the folded copy; the next search without regard to case makes it anew.
void
TextSearch::SetText(const QString& text)
{
	fText = text;
	fFolded.clear();
	fHasFolded = false;
}


std::vector<qsizetype>
TextSearch::FindAll(QStringView needle, Qt::CaseSensitivity sensitivity) const
{
	std::vector<qsizetype> found;
	if (needle.isEmpty())
		return found;
	QStringView haystack(fText);
	// Declared out here because needle becomes a view of it and is used until the search ends.
	QString foldedNeedle;
	if (sensitivity == Qt::CaseInsensitive) {
		if (!fHasFolded) {
			fFolded = Fold(fText);
			fHasFolded = true;
		}
		haystack = fFolded;
		foldedNeedle = Fold(needle);
		needle = foldedNeedle;
	}
	if (needle.size() == 1) {
		const QChar c = needle.front();
		for (qsizetype at = haystack.indexOf(c); at >= 0; at = haystack.indexOf(c, at + 1))
			found.push_back(at);
		return found;
	}
	// Case no longer matters here, as both sides are already folded where that was asked for.
	const QStringMatcher matcher(needle, Qt::CaseSensitive);
	// Goes on behind each match: "aa" in "aaaa" is found at 0 and 2.
	for (qsizetype at = matcher.indexIn(haystack); at >= 0;
			at = matcher.indexIn(haystack, at + needle.size())) {
		found.push_back(at);
	}
	return found;
}


QString
TextSearch::Fold(QStringView text)
{
	QString folded(text.size(), Qt::Uninitialized);
	char16_t* out = reinterpret_cast<char16_t*>(folded.data());
	for (QChar c : text)
		*out++ = QChar::toCaseFolded(c.unicode());
	return folded;
}
