// XML laid out for reading: one element to a line, indented by two spaces a
// level; an element that holds only text stays on one line (<a>text</a>). Qt's
// stream reader checks, alongside, that the document is well formed and places
// its first fault. The layout cuts the input into tags and texts itself and
// copies each as it was written, so that attributes, quotes, entities and CDATA
// sections are not rewritten (the reader's offsets run a character ahead of its
// tokens, so they cannot mark where a token's text ends). White space between
// tags is the layout's own and is dropped.
#pragma once

#include "BodyFormatter.h"

#include <QXmlStreamReader>

class XmlFormatter : public BodyFormatter {
public:
	static constexpr int kIndent = 2;

	XmlFormatter();

	bool Feed(QStringView piece) override;
	bool Finish(bool truncated) override;
	const char* Language() const override { return "XML"; }

private:
	// Lets the reader check what has come; false on a fault.
	bool _Check();
	// Lays out the whole tokens of fInput and drops them from it; at the end of
	// the input, also what is left.
	void _LayOut(bool atEnd);
	// The length of the token at the start of the input, or 0 when it is not
	// whole yet.
	static qsizetype _TokenLength(QStringView input, bool atEnd);
	void _Token(QStringView token);
	void _Text(QStringView text, bool isCData);
	void _Line(QStringView text, int depth);
	void _FlushPending();

	QXmlStreamReader fReader;
	bool fSawEnd = false;
	bool fSawElement = false;
	// The input not laid out yet.
	QString fInput;
	int fDepth = 0;
	// A start tag not written yet: when only text follows up to its end tag, the
	// three go on one line.
	QString fPendingStart;
	QString fPendingText;
	int fPendingDepth = 0;
	bool fHasPending = false;
	QString fIndent;
};
