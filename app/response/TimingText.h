// The texts made from an exchange's timing record: durations in milliseconds,
// the phases of every hop as a table to copy, the connection and its
// certificates, the headers as they went over the wire, and the summary the
// status line shows after the response's status line.
#pragma once

#include <HttpTiming.h>

#include <QString>

// "48.2 ms": microseconds as milliseconds to one decimal.
QString format_milliseconds(bigtime_t microseconds);

// The status line of a hop's response as received ("HTTP/1.1 302 Found"); empty
// when none came.
QString hop_status_line(const BPrivate::Network::BHttpHopTiming& hop);

// One block per hop: method and URL, its status line, then one line per phase
// with its duration and the moment it ended, counted from the start of the
// first hop; last the total.
QString timing_text(const BPrivate::Network::BHttpTiming& timing);

// For each hop that spoke TLS: the peer, version, cipher suite, ALPN, and each
// certificate of the chain as presented. Empty when no hop did.
QString connection_text(const BPrivate::Network::BHttpTiming& timing);

// Whether the raw headers show the values of the request fields that carry a
// secret (Authorization, Proxy-Authorization, Cookie) or the marker in their
// place.
enum class SecretValues { Masked, Shown };

// Each hop's request header as sent, then its response's status line and header
// section as received; line ends shown as line breaks, bodies left out.
QString raw_headers_text(const BPrivate::Network::BHttpTiming& timing,
	SecretValues secrets = SecretValues::Masked);

// A request header with the value of each field that carries a secret replaced
// by the marker "<secret>"; the request line and all else as it is, a field cut
// off at the end of what was kept included.
BString mask_secret_values(const BString& header);

// "· 1.4 KiB (gzip 512 bytes) · 48.2 ms" for a response that came, with the
// body size decoded and, when a content coding was removed, as it came over the
// wire; "· 48.2 ms" alone for a request that failed. Empty without timing.
QString status_summary(const BPrivate::Network::BHttpTiming& timing, bool succeeded,
	const QString& contentEncoding);
