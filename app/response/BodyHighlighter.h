// Colours for a JSON or XML body: keys, strings, numbers and literals of JSON;
// tags, attributes, their values, entities, comments and CDATA of XML. The
// colours come from the palette (its link colour for keys and tags, its
// placeholder colour for comments, the others at a lightness that reads on its
// base colour), so a dark theme stays readable; a link or placeholder colour
// that hardly shows on the base gives way to one that does. A line longer than
// kMaxColouredLength is left plain: laying out a line with thousands of colour
// changes would hold the window.
#pragma once

#include "BodyFormatter.h"

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QPalette;

class BodyHighlighter : public QSyntaxHighlighter {
	Q_OBJECT

public:
	static constexpr int kMaxColouredLength = 16 * 1024;

	enum Kind { kKey, kString, kNumber, kLiteral, kComment, kAttribute, kKindCount };

	BodyHighlighter(QObject* parent, const QPalette& palette);

	// Takes effect for the blocks highlighted from now on: set it before the
	// document is filled.
	void SetLanguage(BodyLanguage language) { fLanguage = language; }
	BodyLanguage Language() const { return fLanguage; }
	void SetPalette(const QPalette& palette);

	const QTextCharFormat& Format(Kind kind) const { return fFormats[kind]; }

protected:
	void highlightBlock(const QString& text) override;

private:
	void _HighlightJson(const QString& text);
	void _HighlightXml(const QString& text);

	BodyLanguage fLanguage = BodyLanguage::None;
	QTextCharFormat fFormats[kKindCount];
};
