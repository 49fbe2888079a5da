// Texts of the timing record.
#include "TimingText.h"

#include "ByteSize.h"
#include "QtStrings.h"

#include <RequestDraft.h>

#include <QStringDecoder>
#include <QStringList>

using namespace BPrivate::Network;

namespace {

// Both widths count characters, so the columns line up only in a fixed-width font.
constexpr int kNameWidth = 16;
constexpr int kNumberWidth = 10;
const QString kSeparator = QStringLiteral(" \u00b7 ");


// Header bytes as text: UTF-8 where they are, else one character per byte, so
// that nothing that came is dropped. Line ends become line breaks.
QString
wire_text(const BString& bytes)
{
	QStringDecoder decoder(QStringDecoder::Utf8);
	QString text = decoder.decode(QByteArrayView(bytes.String(), static_cast<qsizetype>(bytes.Size())));
	if (decoder.hasError())
		text = QString::fromLatin1(bytes.String(), static_cast<qsizetype>(bytes.Size()));
	text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
	// A zero character is shown as the visible symbol for null.
	text.replace(QChar(0), QChar(0x2400));
	return text;
}


QString
not_kept_note(size_t counted, const BString& kept)
{
	// The test also keeps the unsigned subtraction below from wrapping. With 70000 bytes counted
	// and 65536 kept, the note says 4464.
	if (counted <= kept.Size())
		return QString();
	return QStringLiteral("[%1 more bytes not kept]\n").arg(counted - kept.Size());
}


QString
phase_line(const QString& name, bigtime_t duration, bigtime_t end)
{
	QString line = QStringLiteral("   ") + name.leftJustified(kNameWidth)
		+ format_milliseconds(duration).rightJustified(kNumberWidth);
	// A negative end leaves out the "at" column, as the line for a whole hop does.
	if (end >= 0)
		line += QStringLiteral("   at ") + format_milliseconds(end).rightJustified(kNumberWidth);
	return line + QLatin1Char('\n');
}

} // namespace


QString
format_milliseconds(bigtime_t microseconds)
{
	// 1234 microseconds give "1.2 ms".
	return QString::number(static_cast<double>(microseconds) / 1000.0, 'f', 1)
		+ QStringLiteral(" ms");
}


QString
hop_status_line(const BHttpHopTiming& hop)
{
	const std::string_view head(hop.responseHead);
	// Without a line end the position is npos and the whole head is taken; an empty head gives an
	// empty text.
	const size_t end = head.find("\r\n");
	return to_qstring(head.substr(0, end));
}


QString
timing_text(const BHttpTiming& timing)
{
	if (timing.hops.empty())
		return QString();
	// Every hop's "at" times count from the queueing of the first hop. With a start of 100000, a
	// phase of the second hop ending at 350000 is at 250.0 ms.
	const bigtime_t start = timing.hops.front().At(BHttpHopTiming::Queued);
	QString text;
	for (size_t i = 0; i < timing.hops.size(); i++) {
		const BHttpHopTiming& hop = timing.hops[i];
		// Method and URL are filled in by one call, so that a percent escape in the text of one is
		// not taken for a place marker.
		text += QStringLiteral("%1. %2 %3\n").arg(i + 1).arg(to_qstring(hop.method),
			to_qstring(hop.url));
		QStringList details;
		// A hop that failed after its response head had come shows the status line, not "failed".
		if (const QString status = hop_status_line(hop); !status.isEmpty())
			details << status;
		else if (hop.failed)
			details << QStringLiteral("failed");
		if (!hop.peer.IsEmpty())
			details << QStringLiteral("peer ") + to_qstring(hop.peer);
		if (!details.isEmpty())
			text += QStringLiteral("   ") + details.join(kSeparator) + QLatin1Char('\n');
		for (const auto& phase : hop.Phases())
			text += phase_line(QString::fromUtf8(phase.name), phase.Duration(), phase.end - start);
		// With a single hop this line would add little to the total below.
		if (timing.hops.size() > 1)
			text += phase_line(QStringLiteral("Hop"), hop.Duration(), -1);
	}
	// The extra 3 stands for the indent of the phase lines: 3 + 16 = 19 characters before the
	// number.
	text += QStringLiteral("Total").leftJustified(kNameWidth + 3)
		+ format_milliseconds(timing.Total()).rightJustified(kNumberWidth) + QLatin1Char('\n');
	return text;
}


QString
connection_text(const BHttpTiming& timing)
{
	QString text;
	for (size_t i = 0; i < timing.hops.size(); i++) {
		const BHttpHopTiming& hop = timing.hops[i];
		// Hops without TLS are left out but still counted, so the numbers agree with those of
		// timing_text(): after a plain first hop the text begins with "Hop 2".
		if (!hop.tls)
			continue;
		const BTlsConnectionInfo& tls = *hop.tls;
		if (!text.isEmpty())
			text += QLatin1Char('\n');
		text += QStringLiteral("Hop %1: %2\n").arg(i + 1).arg(to_qstring(hop.url));
		text += QStringLiteral("Peer: %1\n").arg(to_qstring(tls.peer));
		text += QStringLiteral("TLS version: %1\n").arg(to_qstring(tls.version));
		text += QStringLiteral("Cipher suite: %1\n").arg(to_qstring(tls.cipher));
		text += QStringLiteral("ALPN: %1\n").arg(tls.alpn.IsEmpty() ? QStringLiteral("none")
			: to_qstring(tls.alpn));
		for (size_t c = 0; c < tls.chain.size(); c++) {
			const BCertificateInfo& certificate = tls.chain[c];
			QStringList names;
			for (const BString& name : certificate.subjectAltNames)
				names << to_qstring(name);
			text += QStringLiteral("Certificate %1 of %2\n").arg(c + 1).arg(tls.chain.size());
			text += QStringLiteral("  Subject: %1\n").arg(to_qstring(certificate.subject));
			text += QStringLiteral("  Issuer: %1\n").arg(to_qstring(certificate.issuer));
			text += QStringLiteral("  Not before: %1\n").arg(to_qstring(certificate.notBefore));
			text += QStringLiteral("  Not after: %1\n").arg(to_qstring(certificate.notAfter));
			text += QStringLiteral("  Subject alternative names: %1\n")
				.arg(names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
			text += QStringLiteral("  SHA-256: %1\n").arg(to_qstring(certificate.sha256Fingerprint));
		}
	}
	return text;
}


QString
raw_headers_text(const BHttpTiming& timing, SecretValues secrets)
{
	QString text;
	for (const BHttpHopTiming& hop : timing.hops) {
		// The note compares against the header as kept, not the masked text, whose length can
		// differ.
		text += wire_text(secrets == SecretValues::Shown ? hop.requestHeader
				: mask_secret_values(hop.requestHeader))
			+ not_kept_note(hop.requestHeaderSize, hop.requestHeader);
		text += wire_text(hop.responseHead) + not_kept_note(hop.responseHeadSize, hop.responseHead);
	}
	return text;
}


BString
mask_secret_values(const BString& header)
{
	const std::string_view bytes(header);
	std::string masked;
	masked.reserve(bytes.size());
	size_t start = 0;
	for (bool requestLine = true; start < bytes.size(); requestLine = false) {
		size_t end = bytes.find("\r\n", start);
		end = end == std::string_view::npos ? bytes.size() : end;
		const std::string_view line = bytes.substr(start, end - start);
		// field-line = field-name ":" OWS field-value OWS
		const size_t colon = line.find(':');
		// Without a colon this wraps to 0, so each use of value below is preceded by a test of
		// colon.
		size_t value = colon + 1;
		while (colon != std::string_view::npos && value < line.size()
			&& (line[value] == ' ' || line[value] == '\t')) {
			value++;
		}
		// A field with an empty value is copied unchanged, as there is nothing to mask.
		if (!requestLine && colon != std::string_view::npos && value < line.size()
			&& BPrivate::Workspace::is_secret_field(line.substr(0, colon))) {
			// Name, colon and blanks stay; only what follows them is replaced by the marker.
			masked.append(line.substr(0, value));
			masked.append(BPrivate::Workspace::kSecretMarker);
		} else
			masked.append(line);
		// Copies the line end. On a last line without one, end equals the size, which substr()
		// accepts and answers with nothing, and the next start ends the loop.
		masked.append(bytes.substr(end, 2));
		start = end + 2;
	}
	return BString(std::move(masked));
}


QString
status_summary(const BHttpTiming& timing, bool succeeded, const QString& contentEncoding)
{
	if (timing.hops.empty())
		return QString();
	QString text;
	if (succeeded) {
		// The sizes are those of the final hop only, while the time at the end covers all hops.
		const BHttpHopTiming& last = timing.hops.back();
		text += kSeparator + to_qstring(format_byte_size(static_cast<uint64_t>(last.bodyBytesDecoded)));
		// The received size is added only where an encoding can make it differ from the decoded
		// one.
		if (!contentEncoding.isEmpty()
			&& contentEncoding.compare(QStringLiteral("identity"), Qt::CaseInsensitive) != 0) {
			text += QStringLiteral(" (") + contentEncoding + QLatin1Char(' ')
				+ to_qstring(format_byte_size(static_cast<uint64_t>(last.bodyBytesReceived)))
				+ QLatin1Char(')');
		}
	}
	// The text starts with a separator, ready to be put behind another text. After a failure it
	// holds the time alone.
	return text + kSeparator + format_milliseconds(timing.Total());
}
