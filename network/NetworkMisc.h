// Small pieces shared across the HTTP library: the base64 encoder of the Basic
// credentials, and the protocol of the messages the session posts to its
// observer (event codes, field names, debug types).
#pragma once

#include <Support/String.h>
#include <Support/SupportDefs.h>

namespace BPrivate {
namespace Network {

// Standard base64 (RFC 4648, section 4) of the string's bytes, padded with "=".
BString encode_to_base64(const BString& string);


// The `what` codes of the observer messages. Each is a four-character code; the
// character form is in the comment (spelled in hex to keep -Wmultichar quiet).
namespace UrlEvent {
enum : uint32 {
	HostNameResolved = 0x5F4E4852,	// '_NHR'
	ConnectionOpened = 0x5F4E434F,	// '_NCO'
	UploadProgress = 0x5F4E5550,	// '_NUP'
	ResponseStarted = 0x5F4E5253,	// '_NRS'
	HttpRedirect = 0x5F485245,		// '_HRE'
	HttpStatus = 0x5F485354,		// '_HST'
	HttpFields = 0x5F484846,		// '_HHF'
	DownloadProgress = 0x5F4E4450,	// '_NDP'
	BytesWritten = 0x5F4E4257,		// '_NBW'
	RequestCompleted = 0x5F4E5243,	// '_NRC'
	DebugMessage = 0x5F4E4442,		// '_NDB'
};
} // namespace UrlEvent


// Field names of the observer messages, with the type each is sent as.
namespace UrlEventData {
inline constexpr const char* Id = "url:identifier";					// int32, every message
inline constexpr const char* HostName = "url:hostname";				// string
inline constexpr const char* NumBytes = "url:numbytes";				// int64
inline constexpr const char* TotalBytes = "url:totalbytes";			// int64, absent when unknown
inline constexpr const char* Success = "url:success";				// bool
inline constexpr const char* DebugType = "url:debugtype";			// uint32, a debug type below
inline constexpr const char* DebugMessage = "url:debugmessage";		// string
inline constexpr const char* HttpStatusCode = "url:httpstatuscode";	// int16
inline constexpr const char* HttpRedirectUrl = "url:httpredirecturl";	// string, as received
// Declared for observers; the session never sends them.
inline constexpr const char* SSLCertificate = "url:sslcertificate";
inline constexpr const char* SSLMessage = "url:sslmessage";

// Values of DebugType.
inline constexpr uint32 DebugInfo = 0x5F444249;		// '_DBI'
inline constexpr uint32 DebugWarning = 0x5F444257;	// '_DBW'
inline constexpr uint32 DebugError = 0x5F444245;	// '_DBE'

// RequestCompleted also carries the moments of the exchange: under each name one
// int64 system_time() value per hop of the redirect chain, in hop order, -1 for a
// moment that hop never reached; and each hop's URL.
inline constexpr const char* HopUrl = "url:hopurl";							// string
inline constexpr const char* TimeQueued = "url:timequeued";					// int64
inline constexpr const char* TimeResolveStarted = "url:timeresolvestarted";	// int64
inline constexpr const char* TimeResolveDone = "url:timeresolvedone";		// int64
inline constexpr const char* TimeConnectDone = "url:timeconnectdone";		// int64
inline constexpr const char* TimeTlsDone = "url:timetlsdone";				// int64
inline constexpr const char* TimeHeaderSent = "url:timeheadersent";			// int64
inline constexpr const char* TimeBodySent = "url:timebodysent";				// int64
inline constexpr const char* TimeFirstByte = "url:timefirstbyte";			// int64
inline constexpr const char* TimeHeaderParsed = "url:timeheaderparsed";		// int64
inline constexpr const char* TimeLastByte = "url:timelastbyte";				// int64
inline constexpr const char* TimeCompleted = "url:timecompleted";			// int64
} // namespace UrlEventData


// The start of the DebugWarning that a connection made with certificate
// verification off sends after ConnectionOpened.
inline constexpr const char* kCertificateNotVerifiedWarning = "Certificate not verified";

} // namespace Network
} // namespace BPrivate
