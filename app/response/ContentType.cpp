// Reading a Content-Type value.
#include "ContentType.h"

#include "QtStrings.h"

#include <QStringList>

// Cuts the value at its semicolons: the first part is the media type, the later ones are
// parameters, and the first charset found ends the search. `Text/HTML; Charset="UTF-8"` gives
// text/html and UTF-8. Splitting an empty value still yields one part, so front() is valid and the
// media type comes out empty.
ContentType::ContentType(std::string_view value)
{
	const QString text = to_qstring(value);
	const QStringList parts = text.split(u';');
	fMediaType = parts.front().trimmed().toLower();
	for (qsizetype i = 1; i < parts.size(); i++) {
		const qsizetype equals = parts[i].indexOf(u'=');
		if (equals < 0)
			continue;
		if (parts[i].left(equals).trimmed().compare(u"charset", Qt::CaseInsensitive) != 0)
			continue;
		QString charset = parts[i].mid(equals + 1).trimmed();
		// The length check keeps a lone quote from counting as both the opening and the closing
		// one. `charset=` stores an empty string, which differs from having no charset.
		if (charset.size() >= 2 && charset.startsWith(u'"') && charset.endsWith(u'"'))
			charset = charset.mid(1, charset.size() - 2);
		fCharset = charset;
		break;
	}
}


BodyLanguage
ContentType::Language() const
{
	if (fMediaType == u"application/json" || fMediaType == u"text/json"
		|| fMediaType.endsWith(u"+json")) {
		return BodyLanguage::Json;
	}
	// image/svg+xml is Xml here and "svg" in ImageFormat(), so a caller has to decide which answer
	// goes first.
	if (fMediaType == u"application/xml" || fMediaType == u"text/xml"
		|| fMediaType.endsWith(u"+xml")) {
		return BodyLanguage::Xml;
	}
	return BodyLanguage::None;
}


QByteArray
ContentType::ImageFormat() const
{
	static const struct {
		const char16_t* mediaType;
		const char* format;
	} kFormats[] = {
		{u"image/png", "png"},
		{u"image/jpeg", "jpeg"},
		{u"image/gif", "gif"},
		{u"image/webp", "webp"},
		{u"image/svg+xml", "svg"},
	};
	for (const auto& [mediaType, format] : kFormats) {
		if (fMediaType == QStringView(mediaType))
			return QByteArray(format);
	}
	return QByteArray();
}


std::optional<QString>
xml_declared_encoding(std::string_view document)
{
	if (document.starts_with("\xff\xfe") || document.starts_with("\xfe\xff"))
		return QStringLiteral("UTF-16");
	if (document.starts_with("\xef\xbb\xbf"))
		document.remove_prefix(3);
	if (!document.starts_with("<?xml"))
		return std::nullopt;
	// Without a "?>" find() gives npos and substr() keeps the whole rest of the document.
	const std::string_view declaration = document.substr(0, document.find("?>"));
	const size_t name = declaration.find("encoding");
	if (name == std::string_view::npos)
		return std::nullopt;
	// 8 is the length of "encoding"; blanks may stand on either side of the equals sign.
	size_t at = declaration.find_first_not_of(" \t\r\n", name + 8);
	if (at == std::string_view::npos || declaration[at] != '=')
		return std::nullopt;
	at = declaration.find_first_not_of(" \t\r\n", at + 1);
	if (at == std::string_view::npos || (declaration[at] != '"' && declaration[at] != '\''))
		return std::nullopt;
	// The name ends at the same kind of quote that opened it; an empty name counts as none.
	const size_t end = declaration.find(declaration[at], at + 1);
	if (end == std::string_view::npos || end == at + 1)
		return std::nullopt;
	return QString::fromLatin1(declaration.data() + at + 1, static_cast<qsizetype>(end - at - 1));
}
