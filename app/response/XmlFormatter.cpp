// XML laid out for reading, one element to a line.
#include "XmlFormatter.h"

XmlFormatter::XmlFormatter()
{
	// Prefixes that no declaration binds are a matter for namespaces, not for a
	// document that is shown.
	fReader.setNamespaceProcessing(false);
}


bool
XmlFormatter::Feed(QStringView piece)
{
	if (fError.has_value() || fFull)
		return false;
	fReader.addData(piece.toString());
	if (!_Check())
		return false;
	fInput.append(piece);
	_LayOut(false);
	return !fFull;
}


bool
XmlFormatter::Finish(bool truncated)
{
	if (fError.has_value())
		return false;
	if (fFull)
		return true;
	if (!fSawEnd && !truncated) {
		// The reader counts columns from 0.
		fError = FormatError{static_cast<int>(fReader.lineNumber()),
			static_cast<int>(fReader.columnNumber()) + 1,
			fSawElement ? QStringLiteral("the document ends inside an element")
				: QStringLiteral("the document has no element")};
		return false;
	}
	_LayOut(true);
	_FlushPending();
	return true;
}


bool
XmlFormatter::_Check()
{
	for (;;) {
		const QXmlStreamReader::TokenType type = fReader.readNext();
		if (fReader.hasError()) {
			// Only the end of what has come so far: more may follow.
			if (fReader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
				return true;
			fError = FormatError{static_cast<int>(fReader.lineNumber()),
				static_cast<int>(fReader.columnNumber()) + 1, fReader.errorString()};
			return false;
		}
		// Data given with addData() has no end for the reader: it reports the end
		// of the document when the root element closes, and again for what may
		// follow it.
		if (type == QXmlStreamReader::EndDocument)
			fSawEnd = true;
		else if (type == QXmlStreamReader::StartElement)
			fSawElement = true;
	}
}


void
XmlFormatter::_LayOut(bool atEnd)
{
	qsizetype start = 0;
	while (start < fInput.size() && !fFull) {
		const qsizetype length = _TokenLength(QStringView(fInput).mid(start), atEnd);
		if (length == 0)
			break;
		_Token(QStringView(fInput).mid(start, length));
		start += length;
	}
	fInput.remove(0, start);
}


qsizetype
XmlFormatter::_TokenLength(QStringView input, bool atEnd)
{
	const qsizetype rest = atEnd ? input.size() : 0;
	if (input.front() != u'<') {
		const qsizetype next = input.indexOf(u'<');
		return next >= 0 ? next : rest;
	}

	// Markup that ends with a fixed sequence.
	const struct {
		QStringView start;
		QStringView end;
	} delimited[] = {
		{u"<!--", u"-->"},
		{u"<![CDATA[", u"]]>"},
		{u"<?", u"?>"},
	};
	for (const auto& [open, close] : delimited) {
		if (input.size() < open.size() && open.startsWith(input))
			return rest;	// may still become this markup
		if (input.startsWith(open)) {
			const qsizetype end = input.indexOf(close, open.size());
			return end >= 0 ? end + close.size() : rest;
		}
	}

	// A tag or a declaration: up to the first '>' outside quotes and, in a
	// declaration, outside its internal subset in brackets.
	char16_t quote = 0;
	int brackets = 0;
	for (qsizetype i = 1; i < input.size(); i++) {
		const char16_t c = input[i].unicode();
		if (quote != 0) {
			if (c == quote)
				quote = 0;
		} else if (c == u'"' || c == u'\'')
			quote = c;
		else if (c == u'[')
			brackets++;
		else if (c == u']' && brackets > 0)
			brackets--;
		else if (c == u'>' && brackets == 0)
			return i + 1;
	}
	return rest;
}


void
XmlFormatter::_Token(QStringView token)
{
	if (!token.startsWith(u'<')) {
		_Text(token, false);
		return;
	}
	if (token.startsWith(u"<![CDATA[")) {
		_Text(token, true);
		return;
	}
	if (token.startsWith(u"<!") || token.startsWith(u"<?")) {
		// A comment, a declaration or a processing instruction.
		_FlushPending();
		_Line(token, fDepth);
		return;
	}
	if (token.startsWith(u"</")) {
		fDepth = std::max(0, fDepth - 1);
		if (!fHasPending) {
			_Line(token, fDepth);
			return;
		}
		fHasPending = false;
		QString line = fPendingStart;
		line += QStringView(fPendingText).trimmed();
		line += token;
		_Line(line, fPendingDepth);
		return;
	}
	_FlushPending();
	if (token.endsWith(u"/>")) {
		_Line(token, fDepth);
		return;
	}
	fPendingStart = token.toString();
	fPendingText.clear();
	fPendingDepth = fDepth;
	fHasPending = true;
	fDepth++;
}


void
XmlFormatter::_Text(QStringView text, bool isCData)
{
	if (!isCData && text.trimmed().isEmpty()) {
		// The layout's own white space, unless it sits inside a text.
		if (fHasPending && !fPendingText.isEmpty())
			fPendingText += text;
		return;
	}
	if (fHasPending)
		fPendingText += text;
	else
		_Line(text.trimmed(), fDepth);
}


void
XmlFormatter::_Line(QStringView text, int depth)
{
	if (text.isEmpty() || fFull)
		return;
	if (fOutput.size() >= kMaxOutputLength) {
		fFull = true;
		return;
	}
	const qsizetype width = static_cast<qsizetype>(depth) * kIndent;
	if (fIndent.size() < width)
		fIndent = QString(width * 2, u' ');
	if (!fOutput.isEmpty())
		fOutput += u'\n';
	fOutput += QStringView(fIndent).left(width);
	fOutput += text;
}


void
XmlFormatter::_FlushPending()
{
	if (!fHasPending)
		return;
	fHasPending = false;
	_Line(fPendingStart, fPendingDepth);
	_Line(QStringView(fPendingText).trimmed(), fPendingDepth + 1);
}
