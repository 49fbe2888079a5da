// What a Content-Type value says about a body: its media type, the charset it
// declares, the language it is written in (JSON, XML) and the picture format it
// holds. Media types and parameter names are read without regard to case
// (RFC 9110, section 8.3.1); the choice of showing a body as text at all is
// BodyView's, on the value as it stands.
#pragma once

#include "BodyFormatter.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

class ContentType {
public:
	explicit ContentType(std::string_view value);

	// "type/subtype" in lower case; empty when the value has none.
	const QString& MediaType() const { return fMediaType; }
	// The charset parameter as given, without quotes; none without one.
	const std::optional<QString>& Charset() const { return fCharset; }

	// JSON for application/json, text/json and any type ending in +json; XML for
	// application/xml, text/xml and any type ending in +xml.
	BodyLanguage Language() const;
	// The format that Qt's image readers know the picture by ("png", "jpeg",
	// "gif", "webp"), "svg" for image/svg+xml, or empty when the type is none of
	// these.
	QByteArray ImageFormat() const;

private:
	QString fMediaType;
	std::optional<QString> fCharset;
};


// The encoding an XML document's declaration names ("<?xml version="1.0"
// encoding="ISO-8859-1"?>" at its very start), or UTF-16 for a document that
// starts with its byte order mark; none when it says nothing.
std::optional<QString> xml_declared_encoding(std::string_view document);
