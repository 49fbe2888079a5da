// What one request's exchange took, hop by hop along a redirect chain: the
// moments each step happened (system_time(), taken on the thread doing the
// step), the request header as it was sent, the response's status line and
// header section as they were received, the peer, and over TLS what the
// connection was. The session fills it; the result hands it out once the
// request has ended, and the RequestCompleted message carries its moments.
#pragma once

#include <Application/Message.h>
#include <Kernel/OS.h>
#include <Network/TlsConnectionInfo.h>
#include <Support/String.h>

#include <array>
#include <optional>
#include <vector>

namespace BPrivate {
namespace Network {

// Most bytes of a request header or a response head kept for display; the
// sizes are counted in full all the same.
constexpr size_t kMaxRawHeaderSize = 64 * 1024;


struct BHttpHopTiming {
	// The moments of a hop, in the order they happen.
	enum Moment : size_t {
		Queued,			// handed to the session, or the redirect that led here decided
		ResolveStarted,
		ResolveDone,
		ConnectDone,	// the TCP connection is up
		TlsDone,		// the TLS handshake is done (HTTPS only)
		HeaderSent,		// the step that sent the last header byte began
		BodySent,		// the step that sent the last body byte began (with a body only)
		FirstByte,		// the first bytes of the response were read
		HeaderParsed,	// the header section has ended
		LastByte,		// the body has ended (with a body only)
		Completed,		// the hop ended: finished, failed or redirected
		MomentCount
	};
	static constexpr bigtime_t kNotReached = -1;

	// One stretch of time between two moments that were reached, named after
	// what happened in it.
	struct Phase {
		const char* name;
		bigtime_t start;
		bigtime_t end;

		bigtime_t Duration() const { return end - start; }
	};

	BHttpHopTiming();

	void Mark(Moment moment, bigtime_t when);
	void Mark(Moment moment) { Mark(moment, system_time()); }
	bool Reached(Moment moment) const { return moments[moment] != kNotReached; }
	bigtime_t At(Moment moment) const { return moments[moment]; }

	// From Queued to the last moment reached; 0 before Queued.
	bigtime_t Duration() const;
	// The stretches between the moments reached, in order, each named after the
	// step that took it. Each starts where the one before it ended, so together
	// they make up Duration() exactly. The last stretch of a failed hop is named
	// after the step it failed in.
	std::vector<Phase> Phases() const;
	// The name of the step that ends at that moment ("DNS lookup" for
	// ResolveDone).
	static const char* PhaseName(Moment end);

	// Keeps what fits of the bytes within kMaxRawHeaderSize and counts them all.
	void KeepRequestHeader(std::string_view bytes);
	void KeepResponseHead(std::string_view bytes);

	BString method;
	BString url;
	// Whether a TLS handshake and a request body belong to this hop, and whether
	// it ended in a failure.
	bool secure = false;
	bool hasRequestBody = false;
	bool failed = false;
	std::array<bigtime_t, MomentCount> moments;
	// "127.0.0.1:8080", "[::1]:443"; empty before a connection was made.
	BString peer;
	// As sent, and as received up to and including the empty line.
	BString requestHeader;
	BString responseHead;
	size_t requestHeaderSize = 0;
	size_t responseHeadSize = 0;
	// Body bytes as they came over the wire (framing and compression included),
	// and as they reached the body after decoding.
	off_t bodyBytesReceived = 0;
	off_t bodyBytesDecoded = 0;
	std::optional<BTlsConnectionInfo> tls;
};


struct BHttpTiming {
	// From the first hop's Queued to the last hop's last moment.
	bigtime_t Total() const;

	// Adds the moments of every hop to a RequestCompleted message: one int64
	// value per hop under each moment's name, -1 for a moment not reached, and
	// the hops' URLs.
	void AddTo(BMessage& message) const;
	// The hops, URLs and moments of such a message; headers, sizes and TLS do not
	// travel in messages, and whether a hop sent a body is not known from them.
	static BHttpTiming FromMessage(const BMessage& message);

	std::vector<BHttpHopTiming> hops;
};

} // namespace Network
} // namespace BPrivate
