// The timing of an exchange: its phases and their names, its form in the
// RequestCompleted message, and what the session records against the scripted
// server: the moments of each hop, the headers as they went over the wire, the
// body sizes and, over TLS, the connection and the chain the peer presented.
#include "HttpSession.h"
#include "HttpTiming.h"

#include <Application/MessageQueuePort.h>
#include <Kernel/OS.h>

#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace BPrivate::Network;
using namespace TestServers;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

namespace {

using Moment = BHttpHopTiming::Moment;

// In microseconds, the unit of bigtime_t: 10 seconds. It bounds the whole wait for one request, so
// a lost completion message ends in a test failure instead of a hang.
constexpr bigtime_t kWait = 10'000'000;


// Copies the names into std::string, so that the matchers compare text and the result does not
// depend on the list that Phases() gave.
std::vector<std::string>
PhaseNames(const BHttpHopTiming& hop)
{
	std::vector<std::string> names;
	for (const auto& phase : hop.Phases())
		names.push_back(phase.name);
	return names;
}


// Adds the phases of every hop. The result can equal Total() only if phases abut within a hop and
// each hop starts at the moment the one before it ended, so the session tests use it to find gaps
// and overlaps.
bigtime_t
PhaseSum(const BHttpTiming& timing)
{
	bigtime_t sum = 0;
	for (const auto& hop : timing.hops) {
		for (const auto& phase : hop.Phases())
			sum += phase.Duration();
	}
	return sum;
}


// The moments reached must follow one another.
void
ExpectInOrder(const BHttpHopTiming& hop)
{
	// Moments that were not reached are skipped without touching this value, so the next one is
	// compared with the last that was reached: over plain HTTP, HeaderSent is held against
	// ConnectDone because TlsDone is absent. Equal times pass, since two steps can fall within one
	// microsecond.
	bigtime_t previous = 0;
	// The walk follows the numeric order of the enumerators, so a new moment has to be inserted at
	// its place in time, before MomentCount.
	for (size_t moment = 0; moment < BHttpHopTiming::MomentCount; moment++) {
		if (!hop.Reached(static_cast<Moment>(moment)))
			continue;
		EXPECT_GE(hop.moments[moment], previous) << "moment " << moment << " of " << hop.url.String();
		previous = hop.moments[moment];
	}
}


TEST(HttpTiming, PhasesAreNamedAfterTheirStepsAndMakeUpTheDuration)
{
	// One exchange: the flags that influence the naming, the moments reached after Queued in
	// order, and the phase names expected. Queued is left out because the loop below marks it for
	// every case.
	struct Case {
		const char* what;
		bool secure;
		bool hasBody;
		bool failed;
		std::vector<Moment> reached;
		std::vector<std::string> phases;
	};
	// Each moment reached closes one phase, so both lists of a case have the same length. Some
	// cases share their moments and differ in a flag alone. After HeaderSent, a failed hop ends in
	// "Waiting (TTFB)" without a request body and in "Request body" with one. After HeaderParsed,
	// the last stretch is "Finishing" on success and "Response body" on failure. After
	// ConnectDone, a failed secure hop ends in "TLS handshake".
	const Case kCases[] = {
		{"plain GET", false, false, false,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone, Moment::HeaderSent,
				Moment::FirstByte, Moment::HeaderParsed, Moment::LastByte, Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect", "Request header", "Waiting (TTFB)",
				"Response header", "Response body", "Finishing"}},
		{"POST over TLS", true, true, false,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone, Moment::TlsDone,
				Moment::HeaderSent, Moment::BodySent, Moment::FirstByte, Moment::HeaderParsed,
				Moment::LastByte, Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect", "TLS handshake", "Request header", "Request body",
				"Waiting (TTFB)", "Response header", "Response body", "Finishing"}},
		{"redirect: no body read", false, false, false,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone, Moment::HeaderSent,
				Moment::FirstByte, Moment::HeaderParsed, Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect", "Request header", "Waiting (TTFB)",
				"Response header", "Finishing"}},
		// A failure's last stretch is the step that failed.
		{"name not found", false, false, true, {Moment::ResolveStarted, Moment::Completed},
			{"Queueing", "DNS lookup"}},
		{"connect refused", false, false, true,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect"}},
		{"certificate refused", true, false, true,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone, Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect", "TLS handshake"}},
		{"no answer to a GET", false, false, true,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone, Moment::HeaderSent,
				Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect", "Request header", "Waiting (TTFB)"}},
		{"upload cut off", false, true, true,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone, Moment::HeaderSent,
				Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect", "Request header", "Request body"}},
		{"body cut off", false, false, true,
			{Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone, Moment::HeaderSent,
				Moment::FirstByte, Moment::HeaderParsed, Moment::Completed},
			{"Queueing", "DNS lookup", "TCP connect", "Request header", "Waiting (TTFB)",
				"Response header", "Response body"}},
		{"cancelled while queued", false, false, true, {Moment::Completed}, {"Queueing"}},
	};
	for (const Case& c : kCases) {
		SCOPED_TRACE(c.what);
		BHttpHopTiming hop;
		hop.secure = c.secure;
		hop.hasRequestBody = c.hasBody;
		hop.failed = c.failed;
		// Before anything is marked there is no phase and the duration is zero, even though the
		// flags are already set.
		EXPECT_TRUE(hop.Phases().empty());
		EXPECT_EQ(hop.Duration(), 0);
		// A start other than zero shows that durations are differences and not the raw times.
		const bigtime_t start = 1'000'000;
		hop.Mark(Moment::Queued, start);
		bigtime_t when = start;
		for (size_t i = 0; i < c.reached.size(); i++) {
			// The steps grow as 1, 8, 15 and so on, so no two phases of a case have the same
			// length. "name not found" takes 1 + 8 = 9 microseconds in all.
			when += static_cast<bigtime_t>(i * 7 + 1);
			hop.Mark(c.reached[i], when);
		}
		EXPECT_EQ(PhaseNames(hop), c.phases);
		bigtime_t sum = 0;
		bigtime_t previousEnd = start;
		for (const auto& phase : hop.Phases()) {
			// Phases leave no gap: each starts where the one before it ended, the first at Queued.
			// Together with the sum checked below, this also fixes the end of the last phase at
			// Completed.
			EXPECT_EQ(phase.start, previousEnd);
			sum += phase.Duration();
			previousEnd = phase.end;
		}
		EXPECT_EQ(sum, when - start);
		EXPECT_EQ(hop.Duration(), when - start);
	}
}


TEST(HttpTiming, TravelsInTheCompletionMessage)
{
	BHttpTiming timing;
	// Both hops are filled alike, and the second gets its own times afterwards. The reference into
	// the vector is used only within its iteration, as the next emplace_back may move the
	// elements.
	for (const char* url : {"http://a.example/", "https://b.example/next"}) {
		BHttpHopTiming& hop = timing.hops.emplace_back();
		hop.url = url;
		hop.Mark(Moment::Queued, 100);
		hop.Mark(Moment::ResolveStarted, 150);
		// A time above 32 bits: its low half is all zeros, so a field narrowed to int32 on the way
		// would come back as 0.
		hop.Mark(Moment::Completed, 1LL << 40);
	}
	// Marking again replaces the earlier time. The second hop now begins when the first completes
	// and lasts 5 microseconds.
	timing.hops[1].Mark(Moment::Queued, 1LL << 40);
	timing.hops[1].Mark(Moment::Completed, (1LL << 40) + 5);

	BMessage message(UrlEvent::RequestCompleted);
	// Success belongs to the message and not to the timing, so it is added separately.
	// FromMessage() takes the failure of the last hop from it.
	message.AddBool(UrlEventData::Success, false);
	timing.AddTo(message);
	type_code type;
	int32 count = 0;
	// The times travel as repeated fields with one entry per hop, hence two values under the same
	// name.
	ASSERT_EQ(message.GetInfo(UrlEventData::TimeQueued, &type, &count), B_OK);
	EXPECT_EQ(type, B_INT64_TYPE);
	EXPECT_EQ(count, 2);

	const BHttpTiming back = BHttpTiming::FromMessage(message);
	ASSERT_EQ(back.hops.size(), 2u);
	for (size_t i = 0; i < 2; i++) {
		EXPECT_EQ(back.hops[i].url, timing.hops[i].url);
		EXPECT_EQ(back.hops[i].moments, timing.hops[i].moments);
	}
	// The test sets secure on neither hop, so the values read back have to follow from the schemes
	// of the URLs, http and https.
	EXPECT_FALSE(back.hops[0].secure);
	EXPECT_TRUE(back.hops[1].secure);
	// Success false: the last hop failed.
	EXPECT_FALSE(back.hops[0].failed);
	EXPECT_TRUE(back.hops[1].failed);
	// From the first hop's Queued at 100 to the last hop's Completed.
	EXPECT_EQ(back.Total(), (1LL << 40) + 5 - 100);

	// A completion message without timing fields gives an empty list, and an empty timing has a
	// total of zero.
	EXPECT_TRUE(BHttpTiming::FromMessage(BMessage(UrlEvent::RequestCompleted)).hops.empty());
	EXPECT_EQ(BHttpTiming().Total(), 0);
}


TEST(HttpTiming, RawHeadersAreKeptUpToTheLimitAndCountedInFull)
{
	BHttpHopTiming hop;
	// One piece fits, two exceed the limit. The second therefore has to be cut in the middle and
	// not dropped whole, and the third arrives when the store is already full.
	const std::string piece(kMaxRawHeaderSize / 2 + 10, 'h');
	hop.KeepResponseHead(piece);
	hop.KeepResponseHead(piece);
	hop.KeepResponseHead("x");
	EXPECT_EQ(hop.responseHead.Size(), kMaxRawHeaderSize);
	// The size counts what arrived, including bytes that were not kept: both pieces and the final
	// "x".
	EXPECT_EQ(hop.responseHeadSize, 2 * piece.size() + 1);
	hop.KeepRequestHeader("GET / HTTP/1.1\r\n\r\n");
	EXPECT_EQ(hop.requestHeader, "GET / HTTP/1.1\r\n\r\n");
	// 14 characters of request line and two line ends of 2 bytes each.
	EXPECT_EQ(hop.requestHeaderSize, 18u);
}


// --- Against the scripted server ----------------------------------------------------

class HttpTimingSessionTest : public ::testing::Test {
protected:
	// The two ends of one queue: the session sends its events to the messenger, and the tests read
	// them from the port.
	HttpTimingSessionTest() { std::tie(fPort, fObserver) = MessageQueuePort::Create(); }

	// OpenSSL takes its default CA file from this variable, so certificates issued by the test CA
	// verify while the self-signed one is refused. The final 1 replaces a value inherited from the
	// environment.
	void SetUp() override { setenv("SSL_CERT_FILE", TestCertificates::Get().CaFile().c_str(), 1); }

	// The RequestCompleted message of that request.
	BMessage WaitForCompletion(int32 id)
	{
		// One deadline for the whole loop. Completions of other requests are taken from the queue
		// and discarded, and each new wait gets only the time that is left.
		const bigtime_t deadline = system_time() + kWait;
		while (system_time() < deadline) {
			std::optional<BMessage> message
				= fPort->WaitFor(UrlEvent::RequestCompleted, deadline - system_time());
			if (message && message->GetInt32(UrlEventData::Id, -1) == id)
				return *message;
		}
		// ADD_FAILURE does not leave the test, so the caller goes on with an empty message.
		// Callers that read Success from it pass the unwanted value as the default, which makes a
		// missing field fail as well.
		ADD_FAILURE() << "request " << id << " did not complete";
		return BMessage();
	}

	BHttpSession fSession;
	std::shared_ptr<MessageQueuePort> fPort;
	BMessenger fObserver;
};


TEST_F(HttpTimingSessionTest, PauseBeforeTheFirstByteIsTheWaitingPhase)
{
	const std::string response = HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "hello");
	ScriptedServer server;
	// The pause lies between reading the request and the first byte of the answer, so it has to
	// show up between HeaderSent and FirstByte.
	server.AddScript(ConnectionScript().ReadRequest().Pause(200ms).Send(response).Close());

	BHttpRequest request(BUrl((server.BaseUrl() + "/slow").c_str()));
	auto result = fSession.Execute(std::move(request), nullptr, fObserver);
	const BMessage completed = WaitForCompletion(result.Identity());
	ASSERT_TRUE(completed.GetBool(UrlEventData::Success, false));

	const BHttpTiming& timing = result.Timing();
	ASSERT_EQ(timing.hops.size(), 1u);
	const BHttpHopTiming& hop = timing.hops[0];
	ExpectInOrder(hop);
	EXPECT_EQ(hop.url, BString((server.BaseUrl() + "/slow").c_str()));
	EXPECT_EQ(hop.method, "GET");
	EXPECT_FALSE(hop.failed);
	EXPECT_THAT(PhaseNames(hop), ElementsAre("Queueing", "DNS lookup", "TCP connect", "Request header",
		"Waiting (TTFB)", "Response header", "Response body", "Finishing"));
	const auto phases = hop.Phases();
	// Index 4 is "Waiting (TTFB)" in the list checked above. Only a lower bound is tested, because
	// a busy machine can lengthen the phase.
	EXPECT_GE(phases[4].Duration(), 200'000) << "the server paused 200 ms before answering";
	EXPECT_EQ(PhaseSum(timing), timing.Total());
	EXPECT_GE(timing.Total(), 200'000);

	// The wire as it was: the request exactly as the server read it, the head as
	// the server sent it, the peer that answered.
	EXPECT_EQ(std::string(hop.requestHeader), server.WaitForRequest(0));
	EXPECT_EQ(hop.requestHeaderSize, hop.requestHeader.Size());
	// The head includes the blank line that ends it, hence the 4 bytes added to the position
	// found, and excludes "hello".
	EXPECT_EQ(std::string(hop.responseHead), response.substr(0, response.find("\r\n\r\n") + 4));
	EXPECT_EQ(hop.peer, BString("127.0.0.1:") << static_cast<int>(server.Port()));
	// Without a content coding, the 5 bytes of "hello" count the same on the wire and decoded.
	EXPECT_EQ(hop.bodyBytesReceived, 5);
	EXPECT_EQ(hop.bodyBytesDecoded, 5);
	EXPECT_FALSE(hop.tls.has_value());

	// The message carries the same moments.
	const BHttpTiming sent = BHttpTiming::FromMessage(completed);
	ASSERT_EQ(sent.hops.size(), 1u);
	EXPECT_EQ(sent.hops[0].moments, hop.moments);
	EXPECT_EQ(sent.hops[0].url, hop.url);
}


TEST_F(HttpTimingSessionTest, RedirectChainHasOneHopEach)
{
	ScriptedServer server;
	// The Location is relative, so the second hop's URL also shows that it was resolved against
	// the first. The response has no body, which is why the whole of it can be compared with the
	// head recorded below.
	const std::string redirect = HttpResponse(302, "Found", {{"Location", "/next"}});
	server.AddScript(ConnectionScript::Respond(redirect));
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK", {}, "final")));

	auto result = fSession.Execute(BHttpRequest(BUrl((server.BaseUrl() + "/first").c_str())), nullptr,
		fObserver);
	const BMessage completed = WaitForCompletion(result.Identity());

	const BHttpTiming& timing = result.Timing();
	ASSERT_EQ(timing.hops.size(), 2u);
	const BHttpHopTiming& first = timing.hops[0];
	const BHttpHopTiming& second = timing.hops[1];
	ExpectInOrder(first);
	ExpectInOrder(second);
	EXPECT_EQ(first.url, BString((server.BaseUrl() + "/first").c_str()));
	EXPECT_EQ(second.url, BString((server.BaseUrl() + "/next").c_str()));
	// The redirected hop reads no body; the next one starts where it ended.
	EXPECT_EQ(PhaseNames(first).back(), "Finishing");
	EXPECT_FALSE(first.Reached(Moment::LastByte));
	EXPECT_EQ(second.At(Moment::Queued), first.At(Moment::Completed));
	// Holds across hops because they share the instant of the redirect, so no time is lost or
	// counted twice between them.
	EXPECT_EQ(PhaseSum(timing), timing.Total());

	EXPECT_EQ(std::string(first.responseHead), redirect);
	EXPECT_EQ(std::string(first.requestHeader), server.WaitForRequest(0));
	EXPECT_EQ(std::string(second.requestHeader), server.WaitForRequest(1));
	EXPECT_THAT(std::string(second.requestHeader), StartsWith("GET /next HTTP/1.1\r\n"));
	EXPECT_THAT(std::string(second.responseHead), StartsWith("HTTP/1.1 200 OK\r\n"));

	const BHttpTiming sent = BHttpTiming::FromMessage(completed);
	ASSERT_EQ(sent.hops.size(), 2u);
	EXPECT_EQ(sent.hops[1].url, second.url);
	EXPECT_EQ(sent.hops[1].moments, second.moments);
}


TEST_F(HttpTimingSessionTest, BodySizesOnTheWireAndDecoded)
{
	// 20000 equal characters shrink to a small fraction under gzip, so the two body counters
	// cannot be mixed up unnoticed.
	const std::string payload(20000, 'z');
	const std::string compressed = GzipCompress(payload);
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(200, "OK", {{"Content-Encoding", "gzip"}}, compressed)));

	BHttpRequest request(BUrl(server.BaseUrl().c_str()));
	request.SetMethod(BHttpMethod::Post);
	auto input = std::make_unique<BMallocIO>();
	input->Write("abc", 3);
	// Writing left the position at 3. Without going back to the start, a reader would find the end
	// of the data at once.
	input->Seek(0, SEEK_SET);
	request.SetRequestBody(std::move(input), "text/plain", 3);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver);
	WaitForCompletion(result.Identity());

	// The reference points into the timing held by result, which therefore has to outlive it. at()
	// throws on an empty list instead of reading past it.
	const BHttpHopTiming& hop = result.Timing().hops.at(0);
	EXPECT_EQ(hop.bodyBytesReceived, static_cast<off_t>(compressed.size()));
	EXPECT_EQ(hop.bodyBytesDecoded, static_cast<off_t>(payload.size()));
	EXPECT_TRUE(hop.Reached(Moment::BodySent));
	// Without TLS the request header is phase 3 and the request body follows it.
	EXPECT_EQ(PhaseNames(hop)[4], "Request body");
	ExpectInOrder(hop);
}


TEST_F(HttpTimingSessionTest, HttpsNamesTheProtocolAndTheChain)
{
	ScriptedServer server(ScriptedServer::Options{.tls = TestCertificates::Get().Server()});
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK", {}, "secret")));

	// The URL uses the host name because the certificate is issued to localhost. The peer is still
	// recorded as the numeric address.
	auto result = fSession.Execute(BHttpRequest(BUrl(server.BaseUrl("localhost").c_str())), nullptr,
		fObserver);
	WaitForCompletion(result.Identity());
	EXPECT_EQ(*result.Body().text, "secret");

	const BHttpHopTiming& hop = result.Timing().hops.at(0);
	ExpectInOrder(hop);
	EXPECT_TRUE(hop.Reached(Moment::TlsDone));
	EXPECT_EQ(PhaseNames(hop)[3], "TLS handshake");
	ASSERT_TRUE(hop.tls.has_value());
	EXPECT_EQ(hop.tls->version, "TLSv1.3");
	// Only its presence is checked, as the cipher chosen depends on what both ends of the
	// connection support.
	EXPECT_FALSE(hop.tls->cipher.IsEmpty());
	ASSERT_FALSE(hop.tls->chain.empty());
	// The chain begins with the server's own certificate, and its issuer is the CA that SetUp()
	// made known.
	EXPECT_EQ(hop.tls->chain[0].subject, "CN=localhost");
	EXPECT_EQ(hop.tls->chain[0].issuer, "CN=Brevan Test CA");
	EXPECT_THAT(std::string(hop.peer), StartsWith("127.0.0.1:"));
}


TEST_F(HttpTimingSessionTest, RefusedCertificateStillShowsTheChain)
{
	ScriptedServer server(ScriptedServer::Options{.tls = TestCertificates::Get().SelfSigned()});
	// The server sends no answer and waits for the client to hang up, so the failure comes from
	// the client's refusal of the certificate.
	server.SetDefaultScript(ConnectionScript().WaitForClose());

	auto result = fSession.Execute(BHttpRequest(BUrl(server.BaseUrl("localhost").c_str())), nullptr,
		fObserver);
	const BMessage completed = WaitForCompletion(result.Identity());
	EXPECT_FALSE(completed.GetBool(UrlEventData::Success, true));
	EXPECT_THROW(result.Status(), BNetworkRequestError);

	// The timing of a failed request is there, and does not rethrow.
	const BHttpTiming& timing = result.Timing();
	ASSERT_EQ(timing.hops.size(), 1u);
	const BHttpHopTiming& hop = timing.hops[0];
	EXPECT_TRUE(hop.failed);
	// TlsDone was not reached, so the stretch from ConnectDone to Completed takes the name of the
	// step that failed.
	EXPECT_EQ(PhaseNames(hop).back(), "TLS handshake");
	ASSERT_TRUE(hop.tls.has_value());
	ASSERT_FALSE(hop.tls->chain.empty());
	EXPECT_EQ(hop.tls->chain[0].subject, "CN=localhost");
	// Subject and issuer are the same, which identifies the self-signed certificate. It was
	// recorded although verification failed.
	EXPECT_EQ(hop.tls->chain[0].issuer, "CN=localhost");
	EXPECT_THAT(std::string(hop.peer), StartsWith("127.0.0.1:"));
	EXPECT_TRUE(BHttpTiming::FromMessage(completed).hops.at(0).failed);
}


TEST_F(HttpTimingSessionTest, MovedFromResultHasNoTiming)
{
	ScriptedServer server;
	auto result = fSession.Execute(BHttpRequest(BUrl(server.BaseUrl().c_str())), nullptr, fObserver);
	BHttpResult other = std::move(result);
	try {
		// This has to throw. The line after it is reached only if it does not.
		result.Timing();
		ADD_FAILURE() << "a moved-from result gave a timing";
	} catch (const BRuntimeError& error) {
		EXPECT_STREQ(error.Message(), "The BHttpResult object is no longer valid");
		// The origin is the full signature of the method, so changing its return type, namespace
		// or constness changes this text too.
		EXPECT_STREQ(error.Origin(),
			"const BPrivate::Network::BHttpTiming& BPrivate::Network::BHttpResult::Timing() const");
	}
	// The request now belongs to the moved-to result, so its id comes from there. Waiting keeps
	// the server alive until the request is over; whether it succeeded does not matter here.
	WaitForCompletion(other.Identity());
}

} // namespace
