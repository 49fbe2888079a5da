// The timing record of an exchange: its phases and its form in the
// RequestCompleted message.
#include "HttpTiming.h"

#include "NetworkMisc.h"

#include <algorithm>

namespace BPrivate {
namespace Network {

namespace {

// The message field of each moment, in the order of BHttpHopTiming::Moment.
constexpr const char* kMomentFields[BHttpHopTiming::MomentCount] = {
	UrlEventData::TimeQueued,
	UrlEventData::TimeResolveStarted,
	UrlEventData::TimeResolveDone,
	UrlEventData::TimeConnectDone,
	UrlEventData::TimeTlsDone,
	UrlEventData::TimeHeaderSent,
	UrlEventData::TimeBodySent,
	UrlEventData::TimeFirstByte,
	UrlEventData::TimeHeaderParsed,
	UrlEventData::TimeLastByte,
	UrlEventData::TimeCompleted,
};


void
keep_bounded(BString& kept, size_t& counted, std::string_view bytes)
{
	counted += bytes.size();
	const size_t room = kMaxRawHeaderSize - std::min(kMaxRawHeaderSize, kept.Size());
	kept.Append(bytes.substr(0, room));
}

} // namespace


BHttpHopTiming::BHttpHopTiming()
{
	moments.fill(kNotReached);
}


void
BHttpHopTiming::Mark(Moment moment, bigtime_t when)
{
	moments[moment] = when;
}


bigtime_t
BHttpHopTiming::Duration() const
{
	if (!Reached(Queued))
		return 0;
	for (size_t i = MomentCount; i-- > Queued;) {
		if (moments[i] != kNotReached)
			return moments[i] - moments[Queued];
	}
	return 0;
}


std::vector<BHttpHopTiming::Phase>
BHttpHopTiming::Phases() const
{
	std::vector<Phase> phases;
	if (!Reached(Queued))
		return phases;
	bigtime_t start = moments[Queued];
	size_t last = Queued;
	for (size_t i = Queued + 1; i < MomentCount; i++) {
		if (moments[i] == kNotReached)
			continue;
		Moment end = static_cast<Moment>(i);
		if (end == Completed && failed) {
			// The time up to the failure went on the step after the last one done.
			for (size_t next = last + 1; next < Completed; next++) {
				if ((next == TlsDone && !secure) || (next == BodySent && !hasRequestBody))
					continue;
				end = static_cast<Moment>(next);
				break;
			}
		}
		phases.push_back({PhaseName(end), start, moments[i]});
		start = moments[i];
		last = i;
	}
	return phases;
}


// What the time up to a moment went on. A moment not reached passes its time on
// to the next one that was: without TLS, the time after the connect is the
// request's.
const char*
BHttpHopTiming::PhaseName(Moment end)
{
	switch (end) {
		case Queued:
			return "Queued";
		case ResolveStarted:
			return "Queueing";
		case ResolveDone:
			return "DNS lookup";
		case ConnectDone:
			return "TCP connect";
		case TlsDone:
			return "TLS handshake";
		case HeaderSent:
			return "Request header";
		case BodySent:
			return "Request body";
		case FirstByte:
			return "Waiting (TTFB)";
		case HeaderParsed:
			return "Response header";
		case LastByte:
			return "Response body";
		case Completed:
			return "Finishing";
		case MomentCount:
			break;
	}
	return "";
}


void
BHttpHopTiming::KeepRequestHeader(std::string_view bytes)
{
	keep_bounded(requestHeader, requestHeaderSize, bytes);
}


void
BHttpHopTiming::KeepResponseHead(std::string_view bytes)
{
	keep_bounded(responseHead, responseHeadSize, bytes);
}


bigtime_t
BHttpTiming::Total() const
{
	if (hops.empty() || !hops.front().Reached(BHttpHopTiming::Queued))
		return 0;
	const BHttpHopTiming& last = hops.back();
	return last.At(BHttpHopTiming::Queued) + last.Duration() - hops.front().At(BHttpHopTiming::Queued);
}


void
BHttpTiming::AddTo(BMessage& message) const
{
	for (const BHttpHopTiming& hop : hops)
		message.AddString(UrlEventData::HopUrl, hop.url);
	for (size_t moment = 0; moment < BHttpHopTiming::MomentCount; moment++) {
		for (const BHttpHopTiming& hop : hops)
			message.AddInt64(kMomentFields[moment], hop.moments[moment]);
	}
}


BHttpTiming
BHttpTiming::FromMessage(const BMessage& message)
{
	BHttpTiming timing;
	type_code type;
	int32 count = 0;
	if (message.GetInfo(UrlEventData::HopUrl, &type, &count) != B_OK || type != B_STRING_TYPE)
		return timing;
	timing.hops.resize(static_cast<size_t>(count));
	for (int32 index = 0; index < count; index++) {
		BHttpHopTiming& hop = timing.hops[static_cast<size_t>(index)];
		message.FindString(UrlEventData::HopUrl, index, &hop.url);
		hop.secure = std::string_view(hop.url).substr(0, 6) == "https:";
		for (size_t moment = 0; moment < BHttpHopTiming::MomentCount; moment++) {
			int64 value;
			if (message.FindInt64(kMomentFields[moment], index, &value) == B_OK)
				hop.moments[moment] = value;
		}
	}
	// Only the last hop can have failed: a failure ends the chain.
	if (!timing.hops.empty() && !message.GetBool(UrlEventData::Success, true))
		timing.hops.back().failed = true;
	return timing;
}

} // namespace Network
} // namespace BPrivate
