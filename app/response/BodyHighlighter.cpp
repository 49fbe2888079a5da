// Colouring JSON and XML, a line at a time.
#include "BodyHighlighter.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

// The XML constructs that can span lines, kept as a block's state.
enum XmlState {
	kXmlText = 0,
	kXmlInTag,
	kXmlInComment,
	kXmlInCData,
	kXmlInDoubleQuoted,
	kXmlInSingleQuoted
};


bool
is_name_character(QChar c)
{
	return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u':';
}


// The relative luminance of WCAG 2, of the colour as it shows on `base`.
double
luminance(const QColor& colour, const QColor& base)
{
	const double alpha = colour.alphaF();
	const auto channel = [alpha](double value, double under) {
		const double c = value * alpha + under * (1 - alpha);
		return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
	};
	return 0.2126 * channel(colour.redF(), base.redF())
		+ 0.7152 * channel(colour.greenF(), base.greenF())
		+ 0.0722 * channel(colour.blueF(), base.blueF());
}


// A colour of the palette, unless it hardly shows on the base: a palette that
// only darkens the base and lightens the text keeps the link colour's pure blue
// and a placeholder colour of half-transparent black.
QColor
readable_on(const QColor& base, const QColor& colour, const QColor& otherwise)
{
	constexpr double kMinContrast = 3.0;
	const double a = luminance(colour, base) + 0.05;
	const double b = luminance(base, base) + 0.05;
	return std::max(a, b) / std::min(a, b) >= kMinContrast ? colour : otherwise;
}

} // namespace


BodyHighlighter::BodyHighlighter(QObject* parent, const QPalette& palette)
	:
	QSyntaxHighlighter(parent)
{
	SetPalette(palette);
}


void
BodyHighlighter::SetPalette(const QPalette& palette)
{
	const bool dark = palette.color(QPalette::Base).lightness() < 128;
	const int lightness = dark ? 175 : 80;
	const auto hue = [&](int degrees) { return QColor::fromHsl(degrees, 190, lightness); };
	const QColor base = palette.color(QPalette::Base);
	const QColor text = palette.color(QPalette::Text);
	const QColor dimmed = QColor::fromRgbF(0.6f * text.redF() + 0.4f * base.redF(),
		0.6f * text.greenF() + 0.4f * base.greenF(), 0.6f * text.blueF() + 0.4f * base.blueF());
	fFormats[kKey].setForeground(readable_on(base, palette.color(QPalette::Link), hue(215)));
	fFormats[kString].setForeground(hue(120));
	fFormats[kNumber].setForeground(hue(25));
	fFormats[kLiteral].setForeground(hue(290));
	fFormats[kComment].setForeground(readable_on(base, palette.color(QPalette::PlaceholderText),
		dimmed));
	fFormats[kComment].setFontItalic(true);
	fFormats[kAttribute].setForeground(hue(180));
	if (document() != nullptr)
		rehighlight();
}


void
BodyHighlighter::highlightBlock(const QString& text)
{
	if (text.size() > kMaxColouredLength) {
		// The block's state stays as it was: what follows is read as it would be
		// without this line.
		setCurrentBlockState(previousBlockState());
		return;
	}
	switch (fLanguage) {
		case BodyLanguage::None:
			break;
		case BodyLanguage::Json:
			_HighlightJson(text);
			break;
		case BodyLanguage::Xml:
			_HighlightXml(text);
			break;
	}
}


// A JSON string cannot span lines, so each line is read on its own. A string
// followed by ':' is a key.
void
BodyHighlighter::_HighlightJson(const QString& text)
{
	const qsizetype length = text.size();
	qsizetype i = 0;
	while (i < length) {
		const QChar c = text[i];
		if (c == u'"') {
			qsizetype end = i + 1;
			while (end < length && text[end] != u'"')
				end += text[end] == u'\\' ? 2 : 1;
			end = std::min(end + 1, length);
			qsizetype next = end;
			while (next < length && text[next].isSpace())
				next++;
			const Kind kind = next < length && text[next] == u':' ? kKey : kString;
			setFormat(static_cast<int>(i), static_cast<int>(end - i), fFormats[kind]);
			i = end;
		} else if (c == u'-' || c.isDigit()) {
			qsizetype end = i + 1;
			while (end < length && (text[end].isDigit() || text[end] == u'.'
				|| text[end] == u'e' || text[end] == u'E' || text[end] == u'+'
				|| text[end] == u'-')) {
				end++;
			}
			setFormat(static_cast<int>(i), static_cast<int>(end - i), fFormats[kNumber]);
			i = end;
		} else if (c.isLetter()) {
			qsizetype end = i + 1;
			while (end < length && text[end].isLetter())
				end++;
			const QStringView word = QStringView(text).mid(i, end - i);
			if (word == u"true" || word == u"false" || word == u"null")
				setFormat(static_cast<int>(i), static_cast<int>(end - i), fFormats[kLiteral]);
			i = end;
		} else
			i++;
	}
}


void
BodyHighlighter::_HighlightXml(const QString& text)
{
	const qsizetype length = text.size();
	int state = previousBlockState() < 0 ? kXmlText : previousBlockState();
	qsizetype i = 0;
	const auto format = [this](qsizetype from, qsizetype to, Kind kind) {
		setFormat(static_cast<int>(from), static_cast<int>(to - from), fFormats[kind]);
	};
	// The end of a construct that closes with `close`, or the line's end.
	const auto until = [&](qsizetype from, QStringView close, bool* closed) {
		const qsizetype found = text.indexOf(close, from);
		*closed = found >= 0;
		return found >= 0 ? found + close.size() : length;
	};
	// A comment or a CDATA section from `from` on, its text from `inside`: coloured
	// up to its end, or to the line's end and carried on to the next line.
	const auto section = [&](qsizetype from, qsizetype inside, int sectionState) {
		const bool comment = sectionState == kXmlInComment;
		bool closed = false;
		const qsizetype end = until(inside, comment ? u"-->" : u"]]>", &closed);
		format(from, end, comment ? kComment : kLiteral);
		state = closed ? kXmlText : sectionState;
		i = end;
	};

	while (i < length) {
		bool closed = false;
		switch (state) {
			case kXmlText:
			{
				qsizetype at = i;
				while (at < length && text[at] != u'<' && text[at] != u'&')
					at++;
				if (at == length) {
					i = length;
					break;
				}
				if (text[at] == u'&') {
					const qsizetype end = text.indexOf(u';', at);
					const qsizetype stop = end >= 0 ? end + 1 : at + 1;
					format(at, stop, kNumber);
					i = stop;
					break;
				}
				const QStringView rest = QStringView(text).mid(at);
				if (rest.startsWith(u"<!--"))
					section(at, at + 4, kXmlInComment);
				else if (rest.startsWith(u"<![CDATA["))
					section(at, at + 9, kXmlInCData);
				else {
					// '<', '</', '<?' or '<!' and the name.
					qsizetype end = at + 1;
					if (end < length && (text[end] == u'/' || text[end] == u'?'
						|| text[end] == u'!')) {
						end++;
					}
					while (end < length && is_name_character(text[end]))
						end++;
					format(at, end, kKey);
					state = kXmlInTag;
					i = end;
				}
				break;
			}

			case kXmlInTag:
			{
				const QChar c = text[i];
				if (c.isSpace() || c == u'=') {
					i++;
				} else if (c == u'>') {
					format(i, i + 1, kKey);
					state = kXmlText;
					i++;
				} else if ((c == u'/' || c == u'?') && i + 1 < length && text[i + 1] == u'>') {
					format(i, i + 2, kKey);
					state = kXmlText;
					i += 2;
				} else if (c == u'"' || c == u'\'') {
					state = c == u'"' ? kXmlInDoubleQuoted : kXmlInSingleQuoted;
					format(i, i + 1, kString);
					i++;
				} else {
					qsizetype end = i + 1;
					while (end < length && is_name_character(text[end]))
						end++;
					format(i, end, kAttribute);
					i = end;
				}
				break;
			}

			case kXmlInComment:
			case kXmlInCData:
				section(i, i, state);
				break;

			case kXmlInDoubleQuoted:
			case kXmlInSingleQuoted:
			{
				const QStringView quote = state == kXmlInDoubleQuoted ? u"\"" : u"'";
				const qsizetype end = until(i, quote, &closed);
				format(i, end, kString);
				state = closed ? kXmlInTag : state;
				i = end;
				break;
			}
		}
	}
	setCurrentBlockState(state);
}
