// A real BHttpSession against a scripted peer on loopback that the input
// describes: one to three requests (at once or one after another, with or without
// a body, some cancelled or dropped on the way, the session destroyed early or
// not), and for each connection the peer accepts, what it sends: bytes whole or in
// pieces, pauses, a close, a close without TLS close_notify, a reset. Every input
// checks that each request ends with exactly one RequestCompleted within a
// deadline, that its messages come in an order the observer protocol allows, that
// a finished result holds what its messages announced, and that the session leaves
// no descriptor and no thread behind.
//
// Input:
//   byte 0    flags: bits 0-1 request count - 1 (3 reads as 2), bit 2 TLS, bit 3
//             one request after another, bit 4 destroy the session early, bit 5
//             stop on error
//   byte 1    with bit 4: destroy the session once this many messages arrived
//   2 bytes per request:
//     A       bits 0-1 method (GET; HEAD; POST with a seekable body; PUT with a
//             body that cannot seek), bits 2-4 maximum redirections, bit 5 body
//             into a lent target, bit 6 cancel, bit 7 drop the result handle
//     B       bits 0-6: cancel or drop once this request sent this many messages;
//             bit 7: a 64 KiB body instead of 10 bytes
//   then the peer's script, connection after connection (see Op).
// In bytes the peer sends, "$URL" stands for the server's base URL, so that a
// Location can point back at it.
#include "ErrorsExt.h"
#include "ExclusiveBorrow.h"
#include "HttpFields.h"
#include "HttpRequest.h"
#include "HttpResult.h"
#include "HttpSession.h"
#include "NetworkMisc.h"

#include <Application/Messenger.h>
#include <Support/DataIO.h>

#include "ScriptedServer.h"
#include "TestCertificates.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace BPrivate::Network;
using namespace TestServers;
using namespace std::chrono_literals;

namespace {

// Every request of an input must have ended by then; a session that takes longer
// hangs.
constexpr auto kInputDeadline = 5s;
// Pauses of one input add up to at most this; further pauses are skipped.
constexpr auto kPauseBudget = 100ms;
// Filler bytes one input may send at most.
// Filler bytes one input may send at most: with the 64 KiB request body they fit
// the loopback buffers, so a peer that answers before it reads cannot block the
// client's sending for good.
constexpr size_t kFillerBudget = 512 * 1024;
constexpr size_t kMaxRequests = 3;

// The peer's script, one op byte at a time.
enum Op : uint8_t {
	// 0x00-0xEF: send the next op+1 bytes
	kSendLong = 0xF0,		// send the next N bytes, N a 16-bit little-endian count
	kPause = 0xF1,			// pause (next byte % 8) ms
	kReadRequest = 0xF2,	// read the request; once a connection (the client sends one)
	kClose = 0xF3,			// close; the next op is for the next connection
	kCloseWithoutNotify = 0xF4,
	kReset = 0xF5,
	kFiller = 0xF6,			// byte c, 16-bit count n: send 8 * n bytes c
	kSendInPieces = 0xF7,	// piece size (next byte + 1), then as kSendLong, in pieces
	// 0xF8-0xFF: nothing
};


[[noreturn]] void
fail(const std::string& what)
{
	fprintf(stderr, "session fuzzer: %s\n", what.c_str());
	abort();
}


int
count_entries(const char* directory)
{
	DIR* dir = opendir(directory);
	if (dir == nullptr)
		fail(std::string("cannot list ") + directory);
	int count = 0;
	while (dirent* entry = readdir(dir)) {
		if (entry->d_name[0] != '.')
			count++;
	}
	closedir(dir);
	return count;
}


// Less the descriptor of the listing itself.
int
count_descriptors()
{
	return count_entries("/proc/self/fd") - 1;
}


int
count_threads()
{
	return count_entries("/proc/self/task");
}


// Reads the input front to back; past its end every read gives 0.
class Input {
public:
	Input(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

	bool AtEnd() const { return fOffset >= fSize; }
	uint8_t Byte() { return fOffset < fSize ? fData[fOffset++] : 0; }
	uint16_t Word()
	{
		uint16_t low = Byte();
		return static_cast<uint16_t>(low | (Byte() << 8));
	}
	std::string Bytes(size_t count)
	{
		count = std::min(count, fSize - std::min(fOffset, fSize));
		std::string bytes(reinterpret_cast<const char*>(fData + fOffset), count);
		fOffset += count;
		return bytes;
	}

private:
	const uint8_t* fData;
	size_t fSize;
	size_t fOffset = 0;
};


std::string
with_url(std::string bytes, const std::string& url)
{
	for (size_t at = bytes.find("$URL"); at != std::string::npos;
			at = bytes.find("$URL", at + url.size())) {
		bytes.replace(at, 4, url);
	}
	return bytes;
}


std::vector<ConnectionScript>
read_scripts(Input& input, const std::string& url)
{
	std::vector<ConnectionScript> scripts;
	ConnectionScript script;
	bool empty = true;
	bool requestRead = false;
	auto pauses = std::chrono::milliseconds(0);
	size_t filler = 0;
	auto finish = [&]() {
		scripts.push_back(std::move(script));
		script = ConnectionScript();
		empty = true;
		requestRead = false;
	};
	while (!input.AtEnd()) {
		const uint8_t op = input.Byte();
		empty = false;
		if (op < kSendLong) {
			script.Send(with_url(input.Bytes(op + 1u), url));
			continue;
		}
		switch (op) {
			case kSendLong:
				script.Send(with_url(input.Bytes(input.Word()), url));
				break;
			case kPause:
			{
				auto pause = std::chrono::milliseconds(input.Byte() % 8);
				if (pauses + pause <= kPauseBudget) {
					pauses += pause;
					script.Pause(pause);
				}
				break;
			}
			case kReadRequest:
				// A second read would wait for a request that never comes while the
				// client waits for the answer: a deadlock of the script, not of the
				// session.
				if (!requestRead)
					script.ReadRequest();
				requestRead = true;
				break;
			case kClose:
				script.Close();
				finish();
				break;
			case kCloseWithoutNotify:
				script.CloseWithoutNotify();
				finish();
				break;
			case kReset:
				script.Reset();
				finish();
				break;
			case kFiller:
			{
				const char c = static_cast<char>(input.Byte());
				size_t count = std::min<size_t>(8u * input.Word(), kFillerBudget - filler);
				filler += count;
				script.Send(std::string(count, c));
				break;
			}
			case kSendInPieces:
			{
				const size_t piece = input.Byte() + 1u;
				script.SendInPieces(with_url(input.Bytes(input.Word()), url), piece);
				break;
			}
			default:
				break;
		}
	}
	if (!empty)
		finish();
	return scripts;
}


// A body stream that cannot seek, so that a redirect cannot send it again.
class StreamBody : public BDataIO {
public:
	explicit StreamBody(size_t size) : fLeft(size) {}

	ssize_t Read(void* buffer, size_t size) override
	{
		size = std::min(size, fLeft);
		memset(buffer, 'b', size);
		fLeft -= size;
		return static_cast<ssize_t>(size);
	}

private:
	size_t fLeft;
};


struct RequestPlan {
	int method = 0;
	uint8 maxRedirects = 0;
	bool lentTarget = false;
	bool cancel = false;
	bool drop = false;
	size_t threshold = 0;
	size_t bodySize = 0;
	bool stopOnError = false;
};


// What the messages of one request say so far, checked against the order the
// observer protocol allows as each arrives.
struct RequestTrack {
	enum class Phase { Start, Resolved, Connected, Started, Status, Fields, Body, Failed, Done };

	RequestPlan plan;
	int32 id = -1;
	Phase phase = Phase::Start;
	std::vector<std::string> names;
	size_t completions = 0;
	bool success = false;
	size_t redirects = 0;
	int64 uploaded = 0;
	uint32 previous = 0;
	std::optional<int16> announcedStatus;
	bool stoppedOnError = false;
	std::string violation;

	std::optional<BHttpResult> result;
	BExclusiveBorrow<BMallocIO> target;
	bool executed = false;
	bool acted = false;
	bool dropped = false;

	bool Settled() const { return dropped || phase == Phase::Done; }
};


const char*
event_name(uint32 what)
{
	switch (what) {
		case UrlEvent::HostNameResolved: return "HostNameResolved";
		case UrlEvent::ConnectionOpened: return "ConnectionOpened";
		case UrlEvent::UploadProgress: return "UploadProgress";
		case UrlEvent::ResponseStarted: return "ResponseStarted";
		case UrlEvent::HttpRedirect: return "HttpRedirect";
		case UrlEvent::HttpStatus: return "HttpStatus";
		case UrlEvent::HttpFields: return "HttpFields";
		case UrlEvent::DownloadProgress: return "DownloadProgress";
		case UrlEvent::BytesWritten: return "BytesWritten";
		case UrlEvent::RequestCompleted: return "RequestCompleted";
		case UrlEvent::DebugMessage: return "DebugMessage";
	}
	return "unknown";
}


// The observer: records and checks every message as the session posts it.
class Recorder : public BMessagePort {
public:
	explicit Recorder(std::vector<RequestTrack>& tracks) : fTracks(tracks) {}

	status_t Post(BMessage&& message) override
	{
		std::scoped_lock lock(fLock);
		fTotal++;
		int32 id;
		if (message.FindInt32(UrlEventData::Id, &id) != B_OK) {
			fStray = "a message without identifier";
		} else if (RequestTrack* track = _Find(id)) {
			_Check(*track, message);
		} else {
			// Execute has not returned yet: the track learns its identifier then.
			fPending.push_back(std::move(message));
		}
		fChanged.notify_all();
		return B_OK;
	}

	bool IsValid() const override { return true; }

	// Called under Lock() once Execute gave the track its identifier.
	void Register(RequestTrack& track)
	{
		track.executed = true;
		for (auto it = fPending.begin(); it != fPending.end();) {
			if (it->GetInt32(UrlEventData::Id, -1) == track.id) {
				_Check(track, *it);
				it = fPending.erase(it);
			} else
				it++;
		}
	}

	std::mutex& Lock() { return fLock; }
	std::condition_variable& Changed() { return fChanged; }
	size_t Total() const { return fTotal; }
	const std::string& Stray() const { return fStray; }
	bool HasPending() const { return !fPending.empty(); }

private:
	RequestTrack* _Find(int32 id)
	{
		for (auto& track : fTracks) {
			if (track.executed && track.id == id)
				return &track;
		}
		return nullptr;
	}

	static void _Check(RequestTrack& track, const BMessage& message)
	{
		using Phase = RequestTrack::Phase;
		track.names.push_back(event_name(message.what));
		if (message.what == UrlEvent::DebugMessage)
			track.names.back() += std::string("(") + message.GetString(UrlEventData::DebugMessage, "") + ")";
		if (!track.violation.empty())
			return;
		auto violate = [&](const std::string& what) {
			track.violation = what + " (message " + std::to_string(track.names.size()) + ")";
		};
		if (message.HasField(UrlEventData::SSLCertificate) || message.HasField(UrlEventData::SSLMessage))
			violate("a TLS field that the session never sends");

		const Phase phase = track.phase;
		switch (message.what) {
			case UrlEvent::DebugMessage:
			{
				const uint32 type = message.GetUInt32(UrlEventData::DebugType, 0);
				const BString text(message.GetString(UrlEventData::DebugMessage, ""));
				if (type == UrlEventData::DebugWarning) {
					if (phase != Phase::Start)
						violate("a queue warning after the request left the queue");
					if (text != "Request is queued: too many active connections for host"
						&& text != "Request is queued: maximum number of concurrent hosts")
						violate("a warning that is no queue warning: " + std::string(text.String()));
				} else if (type == UrlEventData::DebugError) {
					if (phase == Phase::Failed || phase == Phase::Done)
						violate("an error after the request had failed or ended");
					if (text.IsEmpty())
						violate("an error without text");
					track.phase = Phase::Failed;
				} else
					violate("a debug message of type " + std::to_string(type));
				break;
			}
			case UrlEvent::HostNameResolved:
				if (phase != Phase::Start)
					violate("HostNameResolved out of order");
				if (BString(message.GetString(UrlEventData::HostName, "")) != "127.0.0.1")
					violate("HostNameResolved without the host");
				track.phase = Phase::Resolved;
				break;
			case UrlEvent::ConnectionOpened:
				if (phase != Phase::Resolved)
					violate("ConnectionOpened out of order");
				track.phase = Phase::Connected;
				track.uploaded = 0;
				break;
			case UrlEvent::UploadProgress:
			{
				const int64 sent = message.GetInt64(UrlEventData::NumBytes, -1);
				const int64 total = message.GetInt64(UrlEventData::TotalBytes, -1);
				if (phase != Phase::Connected)
					violate("UploadProgress out of order");
				if (track.plan.bodySize == 0)
					violate("UploadProgress for a request without a body");
				if (sent <= track.uploaded || total != static_cast<int64>(track.plan.bodySize)
					|| sent > total)
					violate("UploadProgress counts " + std::to_string(sent) + " of "
						+ std::to_string(total));
				track.uploaded = sent;
				break;
			}
			case UrlEvent::ResponseStarted:
				if (phase != Phase::Connected)
					violate("ResponseStarted out of order");
				track.phase = Phase::Started;
				break;
			case UrlEvent::HttpRedirect:
				if (phase != Phase::Started)
					violate("HttpRedirect out of order");
				if (!message.HasString(UrlEventData::HttpRedirectUrl))
					violate("HttpRedirect without its URL");
				if (++track.redirects > track.plan.maxRedirects)
					violate("more redirects than allowed");
				track.phase = Phase::Start;
				break;
			case UrlEvent::HttpStatus:
			{
				int16 code;
				if (phase != Phase::Started)
					violate("HttpStatus out of order");
				if (message.FindInt16(UrlEventData::HttpStatusCode, &code) != B_OK)
					violate("HttpStatus without its code");
				else
					track.announcedStatus = code;
				track.phase = Phase::Status;
				break;
			}
			case UrlEvent::HttpFields:
				if (phase != Phase::Status)
					violate("HttpFields out of order");
				track.phase = Phase::Fields;
				break;
			case UrlEvent::DownloadProgress:
				if (phase != Phase::Fields && phase != Phase::Body)
					violate("DownloadProgress out of order");
				if (message.GetInt64(UrlEventData::NumBytes, -1) < 0)
					violate("DownloadProgress without its count");
				track.phase = Phase::Body;
				break;
			case UrlEvent::BytesWritten:
				if (phase != Phase::Body || track.previous != UrlEvent::DownloadProgress)
					violate("BytesWritten out of order");
				if (message.GetInt64(UrlEventData::NumBytes, -1) <= 0)
					violate("BytesWritten without bytes");
				break;
			case UrlEvent::RequestCompleted:
			{
				bool success;
				track.completions++;
				if (message.FindBool(UrlEventData::Success, &success) != B_OK) {
					violate("RequestCompleted without its success flag");
					break;
				}
				track.success = success;
				if (phase == Phase::Done)
					violate("a second RequestCompleted");
				else if (!success && phase != Phase::Failed)
					violate("a failure without its error message");
				else if (success && phase == Phase::Started && track.plan.stopOnError)
					track.stoppedOnError = true;
				else if (success && phase != Phase::Fields && phase != Phase::Body)
					violate("a success before the response was read");
				track.phase = Phase::Done;
				// The borrow comes back before the completion is announced.
				if (track.target.HasValue()) {
					try {
						track.target->BufferLength();
					} catch (const BBorrowError&) {
						violate("the body target still lent at completion");
					}
				}
				break;
			}
			default:
				violate("an unknown message");
				break;
		}
		track.previous = message.what;
	}

	std::vector<RequestTrack>& fTracks;
	std::mutex fLock;
	std::condition_variable fChanged;
	size_t fTotal = 0;
	std::string fStray;
	std::vector<BMessage> fPending;
};


std::string
describe(const RequestTrack& track)
{
	std::string text = "request " + std::to_string(track.id) + ":";
	for (const auto& name : track.names)
		text += " " + name;
	return text;
}


// What a result holds once its request ended, against what its messages said.
void
check_result(const RequestTrack& track)
{
	const BHttpResult& result = *track.result;
	if (!result.HasBody())
		fail(describe(track) + ": completed, but the result is not final");
	if (!track.success) {
		try {
			result.Status();
		} catch (...) {
			return;
		}
		fail(describe(track) + ": failed, but the result gives a status");
	}
	try {
		const BHttpStatus& status = result.Status();
		const BHttpFields& fields = result.Fields();
		const BHttpBody& body = result.Body();
		if (track.stoppedOnError) {
			if (status.StatusClass() != 400 && status.StatusClass() != 500)
				fail(describe(track) + ": stopped on the status " + std::to_string(status.code));
			if (fields.CountFields() != 0)
				fail(describe(track) + ": stopped on error, yet fields were kept");
		} else if (track.announcedStatus != status.code)
			fail(describe(track) + ": the status differs from the one announced");
		if (body.text.has_value() == track.plan.lentTarget)
			fail(describe(track) + ": the body went to the wrong place");
	} catch (const std::exception& error) {
		fail(describe(track) + ": succeeded, but the result throws " + error.what());
	}
}


BHttpRequest
make_request(const RequestPlan& plan, const std::string& url)
{
	BHttpRequest request{BUrl(url.c_str())};
	request.SetMaxRedirections(plan.maxRedirects);
	request.SetStopOnError(plan.stopOnError);
	switch (plan.method) {
		case 0:
			break;
		case 1:
			request.SetMethod(BHttpMethod::Head);
			break;
		case 2:
		{
			auto body = std::make_unique<BMallocIO>();
			std::string bytes(plan.bodySize, 'p');
			body->Write(bytes.data(), bytes.size());
			body->Seek(0, SEEK_SET);
			request.SetMethod(BHttpMethod::Post);
			request.SetRequestBody(std::move(body), "text/plain", static_cast<off_t>(plan.bodySize));
			break;
		}
		case 3:
			request.SetMethod(BHttpMethod::Put);
			request.SetRequestBody(std::make_unique<StreamBody>(plan.bodySize),
				"application/octet-stream", static_cast<off_t>(plan.bodySize));
			break;
	}
	return request;
}


void
run(Input& input)
{
	const uint8_t flags = input.Byte();
	const size_t count = std::min<size_t>((flags & 3) + 1, kMaxRequests);
	const bool tls = (flags & 4) != 0;
	const bool sequential = (flags & 8) != 0;
	const bool destroyEarly = (flags & 16) != 0;
	const bool stopOnError = (flags & 32) != 0;
	const size_t destroyAfter = input.Byte();

	std::vector<RequestTrack> tracks(count);
	for (auto& track : tracks) {
		const uint8_t a = input.Byte();
		const uint8_t b = input.Byte();
		RequestPlan& plan = track.plan;
		plan.method = a & 3;
		plan.maxRedirects = static_cast<uint8>((a >> 2) & 7);
		plan.lentTarget = (a & 32) != 0;
		plan.cancel = (a & 64) != 0;
		plan.drop = (a & 128) != 0;
		plan.threshold = b & 0x7F;
		plan.bodySize = plan.method >= 2 ? ((b & 0x80) != 0 ? 64 * 1024 : 10) : 0;
		plan.stopOnError = stopOnError;
	}

	ScriptedServer::Options options;
	if (tls)
		options.tls = TestCertificates::Get().Server();
	ScriptedServer server(options);
	const std::string base = server.BaseUrl();
	for (auto& script : read_scripts(input, base))
		server.AddScript(std::move(script));

	auto recorder = std::make_shared<Recorder>(tracks);
	const BMessenger observer(recorder);
	std::optional<BHttpSession> session(std::in_place);
	const auto deadline = std::chrono::steady_clock::now() + kInputDeadline;

	// Cancels, drops and destroys as the messages reach their thresholds, until
	// settled() holds. The session is called without the recorder's lock held:
	// a cancellation posts its messages from this thread.
	auto drive = [&](auto settled) {
		while (true) {
			std::vector<int32> cancels;
			bool destroy = false;
			{
				std::unique_lock lock(recorder->Lock());
				recorder->Changed().wait_until(lock, std::min(deadline,
					std::chrono::steady_clock::now() + 5ms));
				if (!recorder->Stray().empty())
					fail(recorder->Stray());
				for (auto& track : tracks) {
					if (!track.violation.empty())
						fail(describe(track) + ": " + track.violation);
					if (!track.executed || track.acted || track.names.size() < track.plan.threshold)
						continue;
					if (track.plan.drop) {
						track.acted = true;
						track.dropped = true;
						track.result.reset();
					} else if (track.plan.cancel && session.has_value()) {
						track.acted = true;
						cancels.push_back(track.id);
					}
				}
				if (destroyEarly && session.has_value() && recorder->Total() >= destroyAfter)
					destroy = true;
				if (settled())
					return;
				if (std::chrono::steady_clock::now() >= deadline) {
					std::string text = "requests hang:";
					for (const auto& track : tracks) {
						if (track.executed && !track.Settled())
							text += "\n  " + describe(track);
					}
					fail(text);
				}
			}
			for (int32 id : cancels)
				session->Cancel(id);
			if (destroy)
				session.reset();
		}
	};

	auto execute = [&](RequestTrack& track, size_t index) {
		BHttpRequest request = make_request(track.plan, base + "/r" + std::to_string(index));
		BBorrow<BDataIO> target;
		if (track.plan.lentTarget) {
			track.target = BExclusiveBorrow<BMallocIO>(new BMallocIO());
			target = BBorrow<BDataIO>(track.target);
		}
		BHttpResult result = session->Execute(std::move(request), std::move(target), observer);
		std::scoped_lock lock(recorder->Lock());
		track.id = result.Identity();
		track.result = std::move(result);
		recorder->Register(track);
	};

	for (size_t i = 0; i < tracks.size() && session.has_value(); i++) {
		execute(tracks[i], i);
		if (sequential) {
			drive([&]() { return tracks[i].Settled() || !session.has_value(); });
		}
	}
	drive([&]() {
		for (const auto& track : tracks) {
			if (track.executed && !track.Settled())
				return false;
		}
		return true;
	});
	session.reset();
	server.Stop();

	std::scoped_lock lock(recorder->Lock());
	if (getenv("BREVAN_FUZZ_VERBOSE") != nullptr) {
		for (const auto& track : tracks)
			fprintf(stderr, "%s\n", describe(track).c_str());
	}
	if (recorder->HasPending())
		fail("messages for a request that was never made");
	for (auto& track : tracks) {
		if (!track.violation.empty())
			fail(describe(track) + ": " + track.violation);
		if (!track.executed)
			continue;
		if (track.dropped) {
			if (track.completions > 1)
				fail(describe(track) + ": completed more than once");
			continue;
		}
		if (track.completions != 1)
			fail(describe(track) + ": " + std::to_string(track.completions) + " completions");
		check_result(track);
	}
}

} // namespace


extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
	// The peer's certificate is issued by the test CA, which the client trusts.
	setenv("SSL_CERT_FILE", TestCertificates::Get().CaFile().c_str(), 1);
	return 0;
}


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const int descriptors = count_descriptors();
	const int threads = count_threads();
	{
		Input input(data, size);
		run(input);
	}
	// A thread that was joined may linger in the task list for a moment.
	const auto deadline = std::chrono::steady_clock::now() + 2s;
	while (count_threads() != threads || count_descriptors() != descriptors) {
		if (std::chrono::steady_clock::now() >= deadline) {
			fail("left behind: " + std::to_string(count_descriptors() - descriptors)
				+ " descriptors, " + std::to_string(count_threads() - threads) + " threads");
		}
		std::this_thread::yield();
	}
	return 0;
}
