// Conversions between the platform's byte strings and Qt's strings. The
// platform's strings hold UTF-8.
#pragma once

#include <Support/String.h>

#include <QString>

#include <string_view>

inline QString
to_qstring(std::string_view text)
{
	return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}


inline BString
to_bstring(const QString& text)
{
	const QByteArray bytes = text.toUtf8();
	return BString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}
