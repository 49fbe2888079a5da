// The session against our scripted server: the observer's message sequences,
// the connection limits, redirects, cancellation, and the faults that must end
// one request and never hang or end the process.
#include "HttpSession.h"

#include <Application/Looper.h>
#include <Application/MessageQueuePort.h>
#include <Kernel/OS.h>
#include <Network/HostResolver.h>
#include <Support/DataIO.h>

#include "TestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

using namespace BPrivate::Network;
using namespace TestServers;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// bigtime_t counts microseconds, so this is 10 seconds. It is the default limit of the observer's
// waits; a run that goes well ends long before it, so it only decides how long a broken run takes
// to fail.
constexpr bigtime_t kWait = 10'000'000;

// Compared character for character with the bracketed start of a debug text, so a change to that
// function's name, scope or signature has to be followed here. It marks an error that was raised
// on the data thread, as opposed to one raised inside the caller's Cancel().
const char* const kDataThreadOrigin
	= "static status_t BPrivate::Network::BHttpSession::Impl::DataThreadFunc(void*)";
// This origin tells a cancellation carried out within the Cancel() call itself from one reported
// by the data thread. The text is matched whole, the number in auto:27 included, so edits to that
// function or its lambda can require a new string here.
const char* const kCancelOrigin
	= "BPrivate::Network::BHttpSession::Impl::Cancel(int32)::<lambda(auto:27&)> "
	  "[with auto:27 = BPrivate::Network::BHttpSession::Request]";


// Turns a message code into the word used in the expected sequences. A code that is not in the
// table becomes "unknown" and its number, so an unexpected message shows up readably in a failed
// comparison instead of being dropped.
std::string
EventName(uint32 what)
{
	// Built once, on the first call, and only read afterwards. A new event code needs an entry
	// here before a test can name it in a sequence.
	static const std::map<uint32, std::string> names = {
		{UrlEvent::HostNameResolved, "HostNameResolved"},
		{UrlEvent::ConnectionOpened, "ConnectionOpened"},
		{UrlEvent::UploadProgress, "UploadProgress"},
		{UrlEvent::ResponseStarted, "ResponseStarted"},
		{UrlEvent::HttpRedirect, "HttpRedirect"},
		{UrlEvent::HttpStatus, "HttpStatus"},
		{UrlEvent::HttpFields, "HttpFields"},
		{UrlEvent::DownloadProgress, "DownloadProgress"},
		{UrlEvent::BytesWritten, "BytesWritten"},
		{UrlEvent::RequestCompleted, "RequestCompleted"},
		{UrlEvent::DebugMessage, "DebugMessage"},
	};
	auto it = names.find(what);
	return it != names.end() ? it->second : "unknown " + std::to_string(what);
}


// Collects the observer messages of a session, per request identifier.
class Observer {
public:
	// Create() hands back the port and a messenger for it as a pair. The observer keeps both: the
	// port to read what arrived, the messenger to give to the sessions.
	Observer() { std::tie(fPort, fMessenger) = MessageQueuePort::Create(); }

	const BMessenger& Messenger() const { return fMessenger; }

	// Every message of that request up to and including its RequestCompleted.
	std::vector<BMessage> WaitForCompletion(int32 id, bigtime_t timeout = kWait)
	{
		// The deadline is fixed once, before the loop. Messages of other requests also wake the
		// wait, and a timeout restarted at each wake-up could be prolonged without end by their
		// traffic.
		bigtime_t deadline = system_time() + timeout;
		while (true) {
			// The history is searched from its start in each round, so a completion that arrived
			// before this call is found as well. One port serves all requests of a test, hence the
			// comparison with the identifier; -1 stands for a message that carries none.
			for (const auto& message : fPort->History()) {
				if (message.what == UrlEvent::RequestCompleted && message.GetInt32(UrlEventData::Id, -1) == id)
					return Messages(id);
			}
			bigtime_t left = deadline - system_time();
			if (left <= 0 || !fPort->Wait(left))
				break;
		}
		// A non-fatal failure: the messages that did come are returned, and the caller's own
		// expectations then show at which stage the request stopped.
		ADD_FAILURE() << "request " << id << " did not complete; it sent: " << testing::PrintToString(Names(id));
		return Messages(id);
	}

	// Waits for a message of that request with that code (and debug text part).
	bool WaitForEvent(int32 id, uint32 what, const char* text = nullptr, bigtime_t timeout = kWait)
	{
		// Looks at the past before it waits, so a caller may ask for an event that has already
		// happened. It also means that an earlier message with the same code and text satisfies a
		// later call for the same request.
		bigtime_t deadline = system_time() + timeout;
		while (true) {
			// The code must be equal, while the text need only occur somewhere in the debug
			// message. Without a text, the first message with that code is enough. A timeout
			// returns false and records no failure, so the caller has to check the result.
			for (const auto& message : Messages(id)) {
				if (message.what == what
					&& (text == nullptr
						|| BString(message.GetString(UrlEventData::DebugMessage, "")).FindFirst(text) >= 0))
					return true;
			}
			bigtime_t left = deadline - system_time();
			if (left <= 0 || !fPort->Wait(left))
				return false;
		}
	}

	// Copies the messages of one request in the order in which they were posted. It does not wait,
	// which lets a test check what has been delivered by the time a call returns.
	std::vector<BMessage> Messages(int32 id) const
	{
		std::vector<BMessage> result;
		for (const auto& message : fPort->History()) {
			if (message.GetInt32(UrlEventData::Id, -1) == id)
				result.push_back(message);
		}
		return result;
	}

	std::vector<std::string> Names(int32 id) const { return NamesOf(Messages(id)); }

	// The names with runs of progress messages folded into one, so a sequence
	// does not depend on how the kernel split the bytes into reads.
	static std::vector<std::string> NamesOf(const std::vector<BMessage>& messages, bool fold = true)
	{
		// Works from the names already kept, not from the raw neighbours. For the input
		// DownloadProgress, BytesWritten, DownloadProgress, BytesWritten the third finds the pair
		// at the end of the list and is skipped, the fourth finds BytesWritten there and is
		// skipped too, and one pair remains.
		std::vector<std::string> names;
		for (const auto& message : messages) {
			std::string name = EventName(message.what);
			if (fold && !names.empty()) {
				if (name == "UploadProgress" && names.back() == "UploadProgress")
					continue;
				// A further step of the body: its DownloadProgress comes after a complete pair and
				// is left out. The name two places back is checked too, so a DownloadProgress
				// after a BytesWritten with anything else before it would stay visible.
				if (name == "DownloadProgress" && names.size() >= 2 && names.back() == "BytesWritten"
					&& names[names.size() - 2] == "DownloadProgress")
					continue;
				// The second half of a folded pair. Its DownloadProgress was skipped above, so the
				// last name kept is still the BytesWritten of the first pair.
				if (name == "BytesWritten" && names.size() >= 2 && names.back() == "BytesWritten")
					continue;
				// A step that wrote nothing leaves a DownloadProgress without a BytesWritten, for
				// example when a read ends exactly with the header section. The next step's
				// progress then follows directly and is folded here, so the sequence
				// DownloadProgress, DownloadProgress, BytesWritten becomes one pair.
				if (name == "DownloadProgress" && names.back() == "DownloadProgress")
					continue;
			}
			names.push_back(name);
		}
		return names;
	}

	// Tests expect exactly 1 here. WaitForCompletion() is content with the first RequestCompleted,
	// so a request that was ended twice, say by a cancellation and by its own failure, is noticed
	// only by this count.
	size_t CountCompletions(int32 id) const
	{
		size_t count = 0;
		for (const auto& message : Messages(id))
			count += message.what == UrlEvent::RequestCompleted ? 1 : 0;
		return count;
	}

private:
	// Shared, so the port can stay in use by whoever else holds a reference. It keeps the whole
	// history, and the messages of all requests and sessions that were given this observer mix in
	// it.
	std::shared_ptr<MessageQueuePort> fPort;
	BMessenger fMessenger;
};


// Counts matches from 0 and returns null when there are fewer. The result points into the given
// vector, so the vector must outlive it and stay unchanged.
const BMessage*
Find(const std::vector<BMessage>& messages, uint32 what, size_t nth = 0)
{
	for (const auto& message : messages) {
		// The counter is lowered only on a message with the right code, because && stops before it
		// otherwise. With nth = 1 the first match compares 1 with 0, fails and leaves 0, and the
		// second match is returned.
		if (message.what == what && nth-- == 0)
			return &message;
	}
	return nullptr;
}


// The text of the first debug message, whatever its type. For a request that was queued first this
// is the queue warning and not the error that ended it; ErrorText() serves that case. Without a
// debug message the result is empty.
BString
DebugText(const std::vector<BMessage>& messages)
{
	const BMessage* debug = Find(messages, UrlEvent::DebugMessage);
	return debug != nullptr ? BString(debug->GetString(UrlEventData::DebugMessage, "")) : BString();
}


// The text of the error that ended the request (warnings are passed over).
BString
ErrorText(const std::vector<BMessage>& messages)
{
	// Searched from the end, so the last error counts and warnings posted before it do not hide
	// it. An empty result means that no error was posted, which some tests use as their check for
	// success.
	for (auto it = messages.rbegin(); it != messages.rend(); it++) {
		if (it->what == UrlEvent::DebugMessage
			&& it->GetUInt32(UrlEventData::DebugType, 0) == UrlEventData::DebugError)
			return BString(it->GetString(UrlEventData::DebugMessage, ""));
	}
	return BString();
}


BHttpRequest
Get(const std::string& url)
{
	return BHttpRequest(BUrl(url.c_str()));
}


std::string
Ok(std::string_view body = "hello", ResponseFields fields = {{"Content-Type", "text/plain"}})
{
	return HttpResponse(200, "OK", fields, body);
}


// Each test gets its own session and observer. The test's local servers and results are destroyed
// before these members, and the observer, declared last, goes before the session, so the session's
// destructor may run with no server left to answer it.
class HttpSessionTest : public ::testing::Test {
protected:
	BHttpSession fSession;
	Observer fObserver;
};


// Sends the session's name lookups to a DNS server of the test on loopback,
// which answers with NXDOMAIN, or, silent, never answers at all.
class TestResolver {
public:
	// The DNS server and the directory are members and therefore exist before this body runs,
	// which needs the server's address and a place for the file. The lookup configuration is set
	// through a static function, so it reaches every session in the process, not one given
	// session.
	explicit TestResolver(bool silent = false) : fDns(silent)
	{
		// The long timeout is what gives the cancellation test its meaning: with a silent server a
		// lookup left alone goes on for at least 30 seconds, so an end within 5 seconds must come
		// from the interrupt.
		WriteFile(fFiles.File("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
		HostResolver::Configuration configuration;
		configuration.resolvConf = fFiles.File("resolv.conf").c_str();
		configuration.nameServers = fDns.NameServer().c_str();
		HostResolver::SetConfigurationForTesting(&configuration);
	}
	// A destructor's body runs before the members are destroyed, so the configuration is replaced
	// while the DNS server and the directory it names still exist.
	~TestResolver() { HostResolver::SetConfigurationForTesting(nullptr); }

	DnsServer& Dns() { return fDns; }

private:
	TempDirectory fFiles{"session-resolver"};
	DnsServer fDns;
};


// The threads of the process, by id. A thread that has ended may linger here
// for a moment after it was joined: compare who is there, never how many.
std::set<std::string>
Threads()
{
	// The entries of /proc/self/task are named by thread id; the two that start with a dot are the
	// directory itself and its parent. If the directory cannot be opened, the set stays empty.
	std::set<std::string> threads;
	if (DIR* dir = opendir("/proc/self/task")) {
		while (dirent* entry = readdir(dir)) {
			if (entry->d_name[0] != '.')
				threads.insert(entry->d_name);
		}
		closedir(dir);
	}
	return threads;
}

} // namespace


TEST_F(HttpSessionTest, GetSendsTheEventsInOrderAndFillsTheResult)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(Ok("hello")));

	auto result = fSession.Execute(Get(server.BaseUrl() + "/path?q=1"), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	// Compared without folding: a body of 5 bytes is expected to arrive in one step, and a second
	// progress pair would be a fault here. HostNameResolved is expected even though the host is
	// given as an address.
	EXPECT_THAT(Observer::NamesOf(messages, false),
		ElementsAre("HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpStatus", "HttpFields",
			"DownloadProgress", "BytesWritten", "RequestCompleted"));
	for (const auto& message : messages)
		EXPECT_EQ(message.GetInt32(UrlEventData::Id, -1), result.Identity());
	// The fixed indexes below follow the sequence just checked: 0 is HostNameResolved, 3
	// HttpStatus, 5 DownloadProgress, 6 BytesWritten and 7 RequestCompleted. A change to the
	// sequence moves them.
	EXPECT_STREQ(messages[0].GetString(UrlEventData::HostName, ""), "127.0.0.1");
	EXPECT_EQ(messages[3].GetInt16(UrlEventData::HttpStatusCode, 0), 200);
	EXPECT_EQ(messages[5].GetInt64(UrlEventData::NumBytes, -1), 5);
	EXPECT_EQ(messages[5].GetInt64(UrlEventData::TotalBytes, -1), 5);
	EXPECT_EQ(messages[6].GetInt64(UrlEventData::NumBytes, -1), 5);
	EXPECT_TRUE(messages[7].GetBool(UrlEventData::Success, false));
	// Over plain HTTP the certificate fields must be missing altogether, not present and empty.
	for (const auto& message : messages) {
		EXPECT_FALSE(message.HasField(UrlEventData::SSLCertificate));
		EXPECT_FALSE(message.HasField(UrlEventData::SSLMessage));
	}

	EXPECT_EQ(result.Status().code, 200);
	// The text holds the whole status line as received, with protocol version and code, and not
	// just the reason phrase.
	EXPECT_STREQ(result.Status().text.String(), "HTTP/1.1 200 OK");
	EXPECT_NE(result.Fields().FindField("Content-Type"), result.Fields().end());
	ASSERT_TRUE(result.Body().text.has_value());
	EXPECT_EQ(*result.Body().text, "hello");

	std::string request = server.WaitForRequest(0);
	// Checks the start of the request byte for byte, so the order of the generated fields is fixed
	// as well. The port belongs in Host because it is not the default one, and the query has to
	// stay part of the request target.
	EXPECT_THAT(request, StartsWith("GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port())
		+ "\r\nAccept-Encoding: gzip\r\nConnection: close\r\n"));
}


// The result keeps its fields after the request that parsed them is gone: every
// line as it came, in order, repeated names included, also when the section took
// more than one block of the parser's storage.
TEST_F(HttpSessionTest, ResultKeepsEveryFieldOfTheResponse)
{
	// The lines are compared as raw text later, so each has a trait that tidying would destroy: a
	// repeated name, a name in lower case, and a value with two spaces in a row. Content-Length
	// must stay 5 to match the "hello" that follows the section.
	const std::vector<std::string> lines = {"Content-Length: 5", "Set-Cookie: a=1",
		"X-Long: " + std::string(3000, 'v'), "Set-Cookie: b=2", "x-lower: Mixed  Case"};
	std::string response = "HTTP/1.1 200 OK\r\n";
	for (const std::string& line : lines)
		response += line + "\r\n";
	response += "\r\nhello";
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(response));

	auto result = fSession.Execute(Get(server.BaseUrl() + "/fields"), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	ASSERT_STREQ(ErrorText(messages).String(), "");
	std::vector<std::string> kept;
	for (const auto& field : result.Fields())
		kept.emplace_back(field.RawField());
	EXPECT_THAT(kept, ElementsAreArray(lines));
	EXPECT_EQ(result.Fields().CountFields(), lines.size());
	EXPECT_EQ(result.Fields().CountFields("Set-Cookie"), 2u);
	// The field arrived as "x-lower", so finding it as "X-Lower" shows that lookup ignores case,
	// while the raw lines compared above show that the spelling itself was kept.
	auto lower = result.Fields().FindField("X-Lower");
	ASSERT_NE(lower, result.Fields().end());
	EXPECT_EQ(lower->Value(), "Mixed  Case");
	EXPECT_EQ(*result.Body().text, "hello");
}


TEST_F(HttpSessionTest, PostReportsCumulativeUploadProgress)
{
	const std::string body(100 * 1024, 'b');
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(Ok("done")));

	auto request = Get(server.BaseUrl() + "/upload");
	request.SetMethod(BHttpMethod::Post);
	auto input = std::make_unique<BMallocIO>();
	input->Write(body.data(), body.size());
	// Writing left the position at the end. Without going back to 0, the session would read
	// nothing from the stream although 102400 bytes were declared.
	input->Seek(0, SEEK_SET);
	request.SetRequestBody(std::move(input), "application/octet-stream", body.size());

	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	// The number of UploadProgress messages depends on how much each write to the socket took, so
	// they are folded here and examined one by one below.
	EXPECT_THAT(Observer::NamesOf(messages),
		ElementsAre("HostNameResolved", "ConnectionOpened", "UploadProgress", "ResponseStarted", "HttpStatus",
			"HttpFields", "DownloadProgress", "BytesWritten", "RequestCompleted"));
	int64 previous = 0;
	const BMessage* upload = nullptr;
	// Asks for the first, second, third match and so on until Find() returns null. Each count must
	// be strictly larger than the one before, starting above 0, so a step that sent nothing must
	// not be reported; the last one must be the full 102400.
	for (size_t i = 0; (upload = Find(messages, UrlEvent::UploadProgress, i)) != nullptr; i++) {
		int64 sent = upload->GetInt64(UrlEventData::NumBytes, -1);
		EXPECT_GT(sent, previous) << "upload progress is cumulative";
		EXPECT_EQ(upload->GetInt64(UrlEventData::TotalBytes, -1), static_cast<int64>(body.size()));
		previous = sent;
	}
	EXPECT_EQ(previous, static_cast<int64>(body.size()));

	std::string received = server.WaitForRequest(0);
	ASSERT_GE(received.size(), body.size());
	EXPECT_EQ(received.substr(received.size() - body.size()), body);
	EXPECT_THAT(received, HasSubstr("Content-Length: 102400\r\n"));
}


TEST_F(HttpSessionTest, HeadHasNoBodyEvents)
{
	ScriptedServer server;
	// The response announces 100 bytes that are never sent, and Hold() keeps the connection open.
	// A client that waited for a body, or for the end of the connection, would run into the
	// timeout, so completion proves that the method alone settled that there is none.
	server.AddScript(ConnectionScript().ReadRequest().Send(
		"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\n").Hold());

	auto request = Get(server.BaseUrl());
	request.SetMethod(BHttpMethod::Head);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(Observer::NamesOf(messages, false),
		ElementsAre("HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpStatus", "HttpFields",
			"RequestCompleted"));
	// The text is present and empty, which differs from a body sent to a target, where there is no
	// text at all.
	EXPECT_EQ(*result.Body().text, "");
	EXPECT_THAT(server.WaitForRequest(0), StartsWith("HEAD / HTTP/1.1\r\n"));
}


TEST_F(HttpSessionTest, RedirectChainKeepsTheIdentifier)
{
	ScriptedServer server;
	// The first Location is a path and the second a complete URL, so both forms are resolved
	// within one chain. Each hop is answered on a connection of its own, which is why the requests
	// are later fetched by connection number 1 and 2.
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/next"}})));
	server.AddScript(ConnectionScript::Respond(HttpResponse(301, "Moved", {{"Location", server.BaseUrl() + "/last"}})));
	server.AddScript(ConnectionScript::Respond(Ok("final")));

	auto result = fSession.Execute(Get(server.BaseUrl() + "/first"), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	// Each hop reports its own lookup and connection, but a followed redirect gives neither
	// HttpStatus nor HttpFields: those belong to the final response. The closing RequestCompleted
	// appears once, for the chain as a whole.
	EXPECT_THAT(Observer::NamesOf(messages),
		ElementsAre("HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpRedirect",
			"HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpRedirect",
			"HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpStatus", "HttpFields",
			"DownloadProgress", "BytesWritten", "RequestCompleted"));
	// The event carries the Location value as the server wrote it, not the absolute URL that it
	// resolves to.
	EXPECT_STREQ(Find(messages, UrlEvent::HttpRedirect)->GetString(UrlEventData::HttpRedirectUrl, ""), "/next");
	EXPECT_EQ(*result.Body().text, "final");
	EXPECT_EQ(result.Status().code, 200);
	EXPECT_THAT(server.WaitForRequest(1), StartsWith("GET /next HTTP/1.1\r\n"));
	EXPECT_THAT(server.WaitForRequest(2), StartsWith("GET /last HTTP/1.1\r\n"));
}


TEST_F(HttpSessionTest, StopOnErrorEndsAtTheStatusLine)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(404, "Not Found", {{"X-A", "1"}}, "missing")));

	auto request = Get(server.BaseUrl());
	request.SetStopOnError(true);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(Observer::NamesOf(messages, false),
		ElementsAre("HostNameResolved", "ConnectionOpened", "ResponseStarted", "RequestCompleted"));
	// Stopping at an error status is a regular end, so the request counts as a success. The result
	// then has the status 404, no fields and an empty text, although the server did send a field
	// and a body.
	EXPECT_TRUE(messages.back().GetBool(UrlEventData::Success, false));
	EXPECT_EQ(result.Status().code, 404);
	EXPECT_EQ(result.Fields().CountFields(), 0u);
	EXPECT_EQ(*result.Body().text, "");
}


TEST_F(HttpSessionTest, WithoutStopOnErrorAnErrorStatusIsReadInFull)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(503, "Unavailable", {}, "later")));

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	fObserver.WaitForCompletion(result.Identity());
	EXPECT_EQ(result.Status().code, 503);
	EXPECT_EQ(*result.Body().text, "later");
}


TEST_F(HttpSessionTest, ConnectionRefusedIsANetworkError)
{
	// The port object gives a port of loopback that nobody listens on, so the connect is refused
	// at once instead of timing out. The lookup has succeeded by then, which is why
	// HostNameResolved comes before the error.
	ClosedPort closed;
	auto result = fSession.Execute(Get("http://127.0.0.1:" + std::to_string(closed.Port()) + "/"), nullptr,
		fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(Observer::NamesOf(messages, false),
		ElementsAre("HostNameResolved", "DebugMessage", "RequestCompleted"));
	EXPECT_EQ(Find(messages, UrlEvent::DebugMessage)->GetUInt32(UrlEventData::DebugType, 0),
		UrlEventData::DebugError);
	EXPECT_THAT(DebugText(messages).String(), StartsWith("[BSocket::Connect()] Network error during operation"));
	EXPECT_FALSE(messages.back().GetBool(UrlEventData::Success, true));
	try {
		// Reading any part of a failed result throws the stored error. FAIL() after the call
		// catches the case in which it returns normally.
		result.Status();
		FAIL() << "Status() of a failed request must rethrow its error";
	} catch (const BNetworkRequestError& error) {
		EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
		EXPECT_NE(error.ErrorCode(), 0);
	}
}


TEST_F(HttpSessionTest, AnUnknownHostIsAHostnameError)
{
	// The lookup goes to the test's own DNS server, so the outcome does not depend on the
	// machine's resolver or on a network. The query count checked at the end proves that the
	// question did reach that server.
	TestResolver resolver;
	auto result = fSession.Execute(Get("http://no-such-host.invalid/"), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity(), 30'000'000);
	EXPECT_THAT(Observer::NamesOf(messages, false), ElementsAre("DebugMessage", "RequestCompleted"));
	EXPECT_THAT(DebugText(messages).String(), StartsWith("[BNetworkAddress::SetTo()] Cannot resolving hostname"));
	EXPECT_FALSE(resolver.Dns().Queries().empty());
}


TEST_F(HttpSessionTest, CancelOrShutdownEndsANameLookupThatIsNeverAnsweredAndLeavesNoThread)
{
	for (bool destroy : {false, true}) {
		SCOPED_TRACE(destroy ? "session destroyed" : "request cancelled");
		TestResolver resolver(true);
		auto session = std::make_unique<BHttpSession>();
		// Taken once the DNS server and the session have started their threads, so these count as
		// known. Threads may vanish afterwards, as the session's do when it is destroyed; only a
		// thread that is not in this set fails the test.
		const std::set<std::string> threads = Threads();

		auto result = session->Execute(Get("http://never.answered.test/"), nullptr, fObserver.Messenger());
		// Waits until the query has reached the server. Before that, the cancellation could catch
		// the request while it is still queued, and the interruption of a running lookup would go
		// untested.
		ASSERT_TRUE(resolver.Dns().WaitForQueries(1));
		auto start = std::chrono::steady_clock::now();
		if (destroy)
			session.reset();
		else
			session->Cancel(result);
		// Works in both branches because the observer belongs to the fixture and the result is a
		// local of its own, so both outlive the session that was just destroyed.
		auto messages = fObserver.WaitForCompletion(result.Identity());
		auto took = std::chrono::steady_clock::now() - start;
		// Far below the resolver's own 30 s: the interrupt ended the lookup, not its
		// timeout. How fast (a few milliseconds) is a figure for measuring, not for a
		// test on a loaded machine.
		EXPECT_LT(took, 5s);
		EXPECT_THAT(Observer::NamesOf(messages, false), ElementsAre("DebugMessage", "RequestCompleted"));
		EXPECT_THAT(ErrorText(messages).String(), HasSubstr("Network request was canceled"));
		EXPECT_THROW(result.Status(), BNetworkRequestError);
		// Nothing resolves on a thread of its own any more.
		for (const std::string& thread : Threads())
			EXPECT_EQ(threads.count(thread), 1u) << "thread " << thread << " was not there before";
	}
}


// One response that is cut short: the bytes the server sends before it closes, the folded event
// sequence that must result, and a part of the error text. The name becomes the suffix of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct CutOffCase {
	const char* name;
	std::string bytes;
	std::vector<std::string> events;
	const char* text;
};


// Found by GoogleTest when it prints a parameter. A failed case is then shown by its name instead
// of a dump of its bytes.
void
PrintTo(const CutOffCase& test, std::ostream* stream)
{
	*stream << test.name;
}


class HttpSessionCutOffTest : public HttpSessionTest, public ::testing::WithParamInterface<CutOffCase> {};


TEST_P(HttpSessionCutOffTest, EndsWithTheStageThatWasCut)
{
	const CutOffCase& test = GetParam();
	ScriptedServer server;
	// Close() follows directly on the bytes, so the session sees an orderly end of the connection
	// at just that point. What it reports has to come from its own knowledge of what was still
	// missing.
	server.AddScript(ConnectionScript().ReadRequest().Send(test.bytes).Close());

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(Observer::NamesOf(messages), ElementsAreArray(test.events));
	EXPECT_THAT(DebugText(messages).String(), HasSubstr(test.text));
	// An error text begins with its origin in brackets. The exact origin is left open here because
	// the cases fail in different places.
	EXPECT_THAT(DebugText(messages).String(), StartsWith("["));
	EXPECT_EQ(fObserver.CountCompletions(result.Identity()), 1u);
	EXPECT_FALSE(messages.back().GetBool(UrlEventData::Success, true));
}


// Each case is cut one stage later than the one before: within the status line, before the blank
// line, after 5 of 10 bytes, and after a whole chunk without the closing chunk of size 0. The
// events up to the cut are still delivered, including the progress of the partial body.
INSTANTIATE_TEST_SUITE_P(Stages, HttpSessionCutOffTest,
	::testing::Values(
		CutOffCase{"StatusLine", "HTTP/1.1 20",
			{"HostNameResolved", "ConnectionOpened", "ResponseStarted", "DebugMessage", "RequestCompleted"},
			"Protocol error\n\tAdditional Info: Response did not include a complete status line"},
		CutOffCase{"HeaderSection", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
			{"HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpStatus", "DebugMessage",
				"RequestCompleted"},
			"Response did not include a complete header section"},
		CutOffCase{"Body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
			{"HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpStatus", "HttpFields",
				"DownloadProgress", "BytesWritten", "DebugMessage", "RequestCompleted"},
			"Message body is incomplete; less data received than expected"},
		CutOffCase{"ChunkedBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
			{"HostNameResolved", "ConnectionOpened", "ResponseStarted", "HttpStatus", "HttpFields",
				"DownloadProgress", "BytesWritten", "DebugMessage", "RequestCompleted"},
			"Unexpected end of data: more data was expected"}),
	[](const ::testing::TestParamInfo<CutOffCase>& info) { return std::string(info.param.name); });


TEST_F(HttpSessionTest, ALineTooLongForTheBufferIsAProtocolErrorNotAnEndOfData)
{
	ScriptedServer server;
	// A status line that never ends, far longer than the transfer buffer; the server
	// then stays silent, so only the parser's own refusal can end the request.
	server.AddScript(ConnectionScript().ReadRequest().Send("HTTP/1.1 200 " + std::string(20000, 'x')).Hold());

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	BString text = DebugText(messages);
	EXPECT_THAT(text.String(), HasSubstr("Protocol error"));
	// Guards against the wrong diagnosis: the buffer is full without a line end, and that must not
	// be reported as a connection that ended too early.
	EXPECT_THAT(text.String(), Not(HasSubstr("complete status line")));
	EXPECT_THAT(text.String(), HasSubstr("transfer buffer"));
}


TEST_F(HttpSessionTest, CancelOfAQueuedRequestReportsBeforeReturning)
{
	ScriptedServer server;
	// Hold() stops the script until the test calls Release() with the number of the connection, so
	// the first request occupies its slot for as long as the test needs. With a limit of 1, the
	// second request must then stay queued.
	server.SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok()).Close());
	fSession.SetMaxConnectionsPerHost(1);

	auto first = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto second = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(fObserver.WaitForEvent(second.Identity(), UrlEvent::DebugMessage,
		"Request is queued: too many active connections for host"));

	fSession.Cancel(second);
	// Read at once, without waiting: for a request that is still queued, Cancel() must have posted
	// both messages by the time it returns. The error comes first and RequestCompleted last.
	auto messages = fObserver.Messages(second.Identity());
	ASSERT_GE(messages.size(), 2u);
	EXPECT_EQ(EventName(messages[messages.size() - 2].what), "DebugMessage");
	EXPECT_EQ(BString(messages[messages.size() - 2].GetString(UrlEventData::DebugMessage, "")),
		BString("[") << kCancelOrigin << "] Network request was canceled");
	EXPECT_EQ(EventName(messages.back().what), "RequestCompleted");
	EXPECT_FALSE(messages.back().GetBool(UrlEventData::Success, true));
	EXPECT_THROW(second.Body(), BNetworkRequestError);

	server.Release(0);
	fObserver.WaitForCompletion(first.Identity());
	EXPECT_EQ(*first.Body().text, "hello");
	// Counted after the first request has finished. Its slot became free then, and the cancelled
	// request must not have been taken from the queue and ended a second time.
	EXPECT_EQ(fObserver.CountCompletions(second.Identity()), 1u);
}


TEST_F(HttpSessionTest, CancelOfARunningRequestComesFromTheDataThread)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().ReadRequest().NeverAnswer());

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	// Once the server has read the request, it has been handed to the data thread and written.
	// Cancelling earlier could meet it in the queue or in its connect, where the origin of the
	// error is a different one.
	server.WaitForRequest(0);
	fSession.Cancel(result.Identity());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(Observer::NamesOf(messages, false),
		ElementsAre("HostNameResolved", "ConnectionOpened", "DebugMessage", "RequestCompleted"));
	EXPECT_EQ(DebugText(messages), BString("[") << kDataThreadOrigin << "] Network request was canceled");
	try {
		result.Status();
		FAIL();
	} catch (const BNetworkRequestError& error) {
		EXPECT_EQ(error.Type(), BNetworkRequestError::Canceled);
	}
	// Cancelling what is finished or never was changes nothing.
	fSession.Cancel(result.Identity());
	// An identifier that no request has must be ignored. The count below shows that cancelling the
	// finished request again did not post a second completion.
	fSession.Cancel(999999);
	EXPECT_EQ(fObserver.CountCompletions(result.Identity()), 1u);
}


TEST_F(HttpSessionTest, CancelReachesARequestWhileItConnects)
{
	ScriptedServer::Options options;
	// The server listens but accepts no connection, so the request hangs in its connect.
	// HostNameResolved is the last event before that step and is therefore what the test waits for
	// before it cancels.
	options.acceptNothing = true;
	ScriptedServer server(options);

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(fObserver.WaitForEvent(result.Identity(), UrlEvent::HostNameResolved));
	fSession.Cancel(result.Identity());
	// The limit is 2 seconds instead of the usual 10, so a cancellation that took effect only
	// after some longer timeout of the connect would fail.
	auto messages = fObserver.WaitForCompletion(result.Identity(), 2'000'000);

	EXPECT_THAT(DebugText(messages).String(), HasSubstr("Network request was canceled"));
	EXPECT_EQ(fObserver.CountCompletions(result.Identity()), 1u);
	EXPECT_THROW(result.Status(), BNetworkRequestError);
}


namespace {

// A looper observer that hands every message on to a waitable port.
class ForwardingLooper : public BLooper {
public:
	explicit ForwardingLooper(BMessenger target) : fTarget(std::move(target)) {}
	// Quit() is called here, while fTarget and this class's MessageReceived() still exist. In the
	// base class destructor both would already be gone, although the looper's thread could still
	// be delivering a message.
	~ForwardingLooper() override { Quit(); }
	void MessageReceived(BMessage* message) override { fTarget.SendMessage(BMessage(*message)); }

private:
	BMessenger fTarget;
};

} // namespace


// The session holds a looper's wake-ups back while it works through a batch of
// messages, but never across a step that may block: the resolved name reaches a
// looper observer while the connect still hangs.
TEST_F(HttpSessionTest, AResolvedNameReachesALooperWhileTheConnectHangs)
{
	ScriptedServer::Options options;
	options.acceptNothing = true;
	ScriptedServer server(options);
	ForwardingLooper looper(fObserver.Messenger());
	looper.Run();
	// Once the looper has handled something it waits, asleep, on an empty queue:
	// a message for it then needs a wake-up.
	constexpr int32 kPing = 0x50494E47; // 'PING'
	// The ping carries identifier 0 so that WaitForEvent() can look for it like any other message.
	// Requests are numbered from 1, so it cannot be taken for a message of one of them.
	BMessage ping(kPing);
	ping.AddInt32(UrlEventData::Id, 0);
	looper.PostMessage(std::move(ping));
	ASSERT_TRUE(fObserver.WaitForEvent(0, kPing));

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, looper.Messenger());
	// Nothing else happens in the session until the cancellation, so this message arrives only if
	// the looper was woken before the connect began. The cancellation then ends the hanging
	// request, and its completion is awaited before the looper goes.
	EXPECT_TRUE(fObserver.WaitForEvent(result.Identity(), UrlEvent::HostNameResolved));
	fSession.Cancel(result.Identity());
	fObserver.WaitForCompletion(result.Identity());
}


// Progress alone may wait for the turns that follow it, but not for data that
// does not come: a looper observer hears of the body's first part while the
// server holds back the rest.
TEST_F(HttpSessionTest, ProgressReachesALooperWhileTheBodyPauses)
{
	// Two parts of 20000 bytes under a declared length of 40000. The pause after the header
	// separates it from the body, and the hold between the parts leaves the session with nothing
	// more to read.
	const std::string part(20000, 'p');
	ScriptedServer server;
	server.AddScript(ConnectionScript()
			.ReadRequest()
			.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * part.size()) + "\r\n\r\n")
			.Pause(100ms)
			.Send(part)
			.Hold()
			.Send(part)
			.Close());
	ForwardingLooper looper(fObserver.Messenger());
	looper.Run();

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, looper.Messenger());
	server.WaitForRequest(0);
	// Must be seen before Release(). If the message waited for the next turn with data, it would
	// not come, since the server sends the second part only after the release.
	EXPECT_TRUE(fObserver.WaitForEvent(result.Identity(), UrlEvent::BytesWritten));
	server.Release(0);
	auto messages = fObserver.WaitForCompletion(result.Identity());
	EXPECT_THAT(Observer::NamesOf(messages),
		ElementsAre("HostNameResolved", "ConnectionOpened", "ResponseStarted",
			"HttpStatus", "HttpFields", "DownloadProgress", "BytesWritten", "RequestCompleted"));
	EXPECT_EQ(result.Body().text->Length(), static_cast<int32>(2 * part.size()));
}


TEST_F(HttpSessionTest, ADroppedResultEndsTheRequestSilently)
{
	ScriptedServer server;
	// WaitForClose() makes the connection's record tell whether the client closed it. The response
	// is sent after the result is gone, so the session learns while reading that nobody wants it
	// any more.
	server.AddScript(ConnectionScript().ReadRequest().Hold().Send(Ok()).WaitForClose());
	int32 id;
	{
		// The inner scope ends the life of the only result object, and just the identifier
		// survives. The server has read the request by then, so the request is dropped while it is
		// running and not while it is queued.
		auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
		id = result.Identity();
		server.WaitForRequest(0);
	}
	server.Release(0);
	auto record = server.WaitForConnectionEnd(0);
	EXPECT_TRUE(record.peerClosed) << "the session closes the connection of a dropped request";
	// Neither an error nor a RequestCompleted follows. Waiting with WaitForCompletion() would thus
	// run into its timeout, which is why the test takes the end of the connection as its signal.
	EXPECT_THAT(fObserver.Names(id), ElementsAre("HostNameResolved", "ConnectionOpened"));
}


TEST_F(HttpSessionTest, TwoConnectionsPerHostAtATime)
{
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok()).Close());

	std::vector<BHttpResult> results;
	// Three requests to one host without setting a limit: the default of two is what is being
	// tested. The third must be held back with a warning, which is a debug message of another type
	// than an error.
	for (int i = 0; i < 3; i++)
		results.push_back(fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger()));

	ASSERT_TRUE(server.WaitForConnectionCount(2));
	ASSERT_TRUE(fObserver.WaitForEvent(results[2].Identity(), UrlEvent::DebugMessage,
		"Request is queued: too many active connections for host"));
	auto queued = fObserver.Messages(results[2].Identity());
	auto warning = Find(queued, UrlEvent::DebugMessage);
	EXPECT_EQ(warning->GetUInt32(UrlEventData::DebugType, 0), UrlEventData::DebugWarning);
	EXPECT_LE(server.ConnectionCount(), 2u);

	// Connection 0 ends and the third request moves up. The test waits for that third connection
	// before it releases the others, so the slot must have come from the first one alone.
	server.Release(0);
	ASSERT_TRUE(server.WaitForConnectionCount(3));
	server.Release(1);
	server.Release(2);
	// No completion is awaited first: Body() itself blocks until the request has ended, then
	// returns the body or throws the error.
	for (auto& result : results)
		EXPECT_EQ(*result.Body().text, "hello");
}


TEST_F(HttpSessionTest, TheEleventhHostWaitsForAFreeHostSlot)
{
	// All servers sit on the same address and differ in their port only, so the session has to
	// count address and port together as a host. Otherwise the two-per-host limit would strike at
	// the third request.
	std::vector<std::unique_ptr<ScriptedServer>> servers;
	std::vector<BHttpResult> results;
	for (int i = 0; i < 11; i++) {
		servers.push_back(std::make_unique<ScriptedServer>());
		servers.back()->SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok()).Close());
	}
	for (int i = 0; i < 10; i++) {
		results.push_back(fSession.Execute(Get(servers[i]->BaseUrl()), nullptr, fObserver.Messenger()));
		// Each connection is awaited before the next request is made, so that all ten host slots
		// are surely taken when the eleventh request arrives.
		ASSERT_TRUE(servers[i]->WaitForConnectionCount(1));
	}
	results.push_back(fSession.Execute(Get(servers[10]->BaseUrl()), nullptr, fObserver.Messenger()));
	ASSERT_TRUE(fObserver.WaitForEvent(results[10].Identity(), UrlEvent::DebugMessage,
		"Request is queued: maximum number of concurrent hosts"));
	EXPECT_EQ(servers[10]->ConnectionCount(), 0u);

	// Any of the ten may make room; the fourth is ended to show that the order of arrival does not
	// matter. Only then may the eleventh server see its first connection.
	servers[3]->Release(0);
	fObserver.WaitForCompletion(results[3].Identity());
	ASSERT_TRUE(servers[10]->WaitForConnectionCount(1));
	for (auto& server : servers)
		server->Release(0);
	for (auto& result : results)
		EXPECT_EQ(*result.Body().text, "hello");
}


TEST_F(HttpSessionTest, AHeldBackHostDoesNotHoldBackAnother)
{
	ScriptedServer busy;
	busy.SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok()).Close());
	ScriptedServer other;
	other.SetDefaultScript(ConnectionScript::Respond(Ok("other")));
	fSession.SetMaxConnectionsPerHost(1);

	auto first = fSession.Execute(Get(busy.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(busy.WaitForConnectionCount(1));
	// Queued ahead of the request to the other host. A queue that stopped at its first blocked
	// entry would leave the next request waiting as well, and since the busy server is held, the
	// wait below would time out.
	auto waiting = fSession.Execute(Get(busy.BaseUrl()), nullptr, fObserver.Messenger());
	auto free = fSession.Execute(Get(other.BaseUrl()), nullptr, fObserver.Messenger());

	fObserver.WaitForCompletion(free.Identity());
	EXPECT_EQ(*free.Body().text, "other");
	// HasStatus() does not block, so it can be asked of a request that has not started. It proves
	// that the later request really overtook this one.
	EXPECT_FALSE(waiting.HasStatus());
	busy.Release(0);
	busy.Release(1);
	EXPECT_EQ(*waiting.Body().text, "hello");
}


namespace {

// The queue warnings a request received, in order.
std::vector<std::string>
Warnings(const std::vector<BMessage>& messages)
{
	// Collects the texts of warnings only and leaves errors out, so the list shows each change of
	// reason for which a request was held back, and repeats if there are any.
	std::vector<std::string> texts;
	for (const auto& message : messages) {
		if (message.what == UrlEvent::DebugMessage
			&& message.GetUInt32(UrlEventData::DebugType, 0) == UrlEventData::DebugWarning)
			texts.push_back(message.GetString(UrlEventData::DebugMessage, ""));
	}
	return texts;
}

const char* const kHostBusy = "Request is queued: too many active connections for host";
const char* const kTooManyHosts = "Request is queued: maximum number of concurrent hosts";

} // namespace


TEST_F(HttpSessionTest, AHeldBackRequestIsWarnedOncePerReason)
{
	ScriptedServer x;
	x.SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok("x")).Close());
	ScriptedServer y;
	y.SetDefaultScript(ConnectionScript::Respond(Ok("y")));
	fSession.SetMaxConnectionsPerHost(1);
	fSession.SetMaxHosts(1);

	auto first = fSession.Execute(Get(x.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(x.WaitForConnectionCount(1));
	// The only host slot belongs to x, so this request waits for the host limit, while the later
	// ones to x wait for the connection limit of 1. Both kinds are held at the same time, and each
	// must be warned with its own reason.
	auto other = fSession.Execute(Get(y.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(fObserver.WaitForEvent(other.Identity(), UrlEvent::DebugMessage, kTooManyHosts));
	auto second = fSession.Execute(Get(x.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(fObserver.WaitForEvent(second.Identity(), UrlEvent::DebugMessage, kHostBusy));
	// Each later request makes a pass over the ones held before it.
	auto third = fSession.Execute(Get(x.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(fObserver.WaitForEvent(third.Identity(), UrlEvent::DebugMessage, kHostBusy));

	// x's slot is pruned and taken by y, so the two waiting for x are now held back
	// by the host limit; once y is done, the second gets x and the third waits for it.
	x.Release(0);
	EXPECT_EQ(*other.Body().text, "y");
	ASSERT_TRUE(x.WaitForConnectionCount(2));
	x.Release(1);
	ASSERT_TRUE(x.WaitForConnectionCount(3));
	x.Release(2);
	EXPECT_EQ(*third.Body().text, "x");

	EXPECT_THAT(Warnings(fObserver.Messages(first.Identity())), ElementsAre());
	EXPECT_THAT(Warnings(fObserver.Messages(other.Identity())), ElementsAre(kTooManyHosts));
	// The second request waits for x's connection at first, then for a host slot while y has it,
	// and is then admitted. A repeated pass with the same reason adds nothing.
	EXPECT_THAT(Warnings(fObserver.Messages(second.Identity())), ElementsAre(kHostBusy, kTooManyHosts));
	// The third goes through the same two reasons and then a third time of waiting, when the
	// second request takes x again. The first reason is posted once more because the reason has
	// changed in between, so what counts is the last reason given and not all earlier ones.
	EXPECT_THAT(Warnings(fObserver.Messages(third.Identity())),
		ElementsAre(kHostBusy, kTooManyHosts, kHostBusy));
}


TEST_F(HttpSessionTest, ALoweredHostLimitHoldsForNewHostsAtOnce)
{
	std::vector<std::unique_ptr<ScriptedServer>> servers;
	std::vector<BHttpResult> results;
	for (int i = 0; i < 4; i++) {
		servers.push_back(std::make_unique<ScriptedServer>());
		servers.back()->SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok()).Close());
	}
	for (int i = 0; i < 3; i++) {
		results.push_back(fSession.Execute(Get(servers[i]->BaseUrl()), nullptr, fObserver.Messenger()));
		ASSERT_TRUE(servers[i]->WaitForConnectionCount(1));
	}

	// Three hosts are connected when the limit drops to 2. Their requests are left alone and
	// finish normally; the new limit only decides whether another host is let in.
	fSession.SetMaxHosts(2);
	results.push_back(fSession.Execute(Get(servers[3]->BaseUrl()), nullptr, fObserver.Messenger()));
	ASSERT_TRUE(fObserver.WaitForEvent(results[3].Identity(), UrlEvent::DebugMessage, kTooManyHosts));
	EXPECT_EQ(servers[3]->ConnectionCount(), 0u);

	// Two hosts must go before the limit of two leaves room for a new one.
	servers[0]->Release(0);
	// One host is gone and two are left, which is still the limit, so the fourth stays out. Only
	// the release of the second server brings the number down to 1 and makes room.
	fObserver.WaitForCompletion(results[0].Identity());
	servers[1]->Release(0);
	ASSERT_TRUE(servers[3]->WaitForConnectionCount(1));
	servers[2]->Release(0);
	servers[3]->Release(0);
	for (auto& result : results)
		EXPECT_EQ(*result.Body().text, "hello");
}


TEST_F(HttpSessionTest, LimitSettersRefuseOutOfRangeValues)
{
	// The accepted range for connections per host begins at 1 and ends at 2147483646: the largest
	// 32-bit signed value is refused and the one below it is accepted. The number of hosts has the
	// same lower bound.
	EXPECT_THROW(fSession.SetMaxConnectionsPerHost(0), BRuntimeError);
	EXPECT_THROW(fSession.SetMaxConnectionsPerHost(2147483647), BRuntimeError);
	EXPECT_NO_THROW(fSession.SetMaxConnectionsPerHost(2147483646));
	EXPECT_THROW(fSession.SetMaxHosts(0), BRuntimeError);
	EXPECT_NO_THROW(fSession.SetMaxHosts(1));
	try {
		fSession.SetMaxHosts(0);
	} catch (const BRuntimeError& error) {
		EXPECT_STREQ(error.Message(), "MaxHosts must be 1 or more");
		EXPECT_STREQ(error.Origin(), "void BPrivate::Network::BHttpSession::Impl::SetMaxHosts(size_t)");
	}
}


// --- Redirects ----------------------------------------------------------------------

TEST_F(HttpSessionTest, NoRedirectAllowedDeliversTheRedirectAsFinal)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/next"}}, "moved")));
	auto request = Get(server.BaseUrl());
	// With a maximum of 0 the redirect is not followed and not announced either. It is treated
	// like any other final response, so its status and its body reach the result.
	request.SetMaxRedirections(0);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_EQ(Find(messages, UrlEvent::HttpRedirect), nullptr);
	EXPECT_EQ(result.Status().code, 302);
	EXPECT_EQ(*result.Body().text, "moved");
}


TEST_F(HttpSessionTest, AtMostTheAllowedNumberOfRedirectsIsFollowed)
{
	ScriptedServer server;
	for (int i = 0; i < 3; i++)
		server.AddScript(ConnectionScript::Respond(
			HttpResponse(302, "Found", {{"Location", "/hop" + std::to_string(i + 1)}}, "hop")));
	auto request = Get(server.BaseUrl() + "/hop0");
	// Three redirects are on offer and two are allowed: /hop0 leads to /hop1 and that to /hop2,
	// whose own 302 is then the final response. This makes two redirect events and three
	// connections, and no error.
	request.SetMaxRedirections(2);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_NE(Find(messages, UrlEvent::HttpRedirect, 1), nullptr);
	EXPECT_EQ(Find(messages, UrlEvent::HttpRedirect, 2), nullptr);
	EXPECT_EQ(result.Status().code, 302);
	EXPECT_THAT(server.WaitForRequest(2), StartsWith("GET /hop2 HTTP/1.1\r\n"));
	EXPECT_EQ(server.ConnectionCount(), 3u);
}


TEST_F(HttpSessionTest, SeeOtherAfterPostBecomesGetWithoutBody)
{
	ScriptedServer server;
	// The 303 must turn the POST into a GET. Both the body and the field that announces its length
	// have to go, since a server would otherwise wait for bytes that do not come.
	server.AddScript(ConnectionScript::Respond(HttpResponse(303, "See Other", {{"Location", "/result"}})));
	server.AddScript(ConnectionScript::Respond(Ok()));

	auto request = Get(server.BaseUrl() + "/form");
	request.SetMethod(BHttpMethod::Post);
	request.SetRequestBody(std::make_unique<BMemoryIO>("a=1", 3), "application/x-www-form-urlencoded", 3);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(server.WaitForRequest(0), StartsWith("POST /form HTTP/1.1\r\n"));
	std::string second = server.WaitForRequest(1);
	EXPECT_THAT(second, StartsWith("GET /result HTTP/1.1\r\n"));
	EXPECT_THAT(second, Not(HasSubstr("Content-Length")));
	EXPECT_THAT(second, Not(HasSubstr("a=1")));
}


TEST_F(HttpSessionTest, TemporaryRedirectAfterPutResendsTheBodyFromItsStart)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(307, "Temporary", {{"Location", "/again"}})));
	server.AddScript(ConnectionScript::Respond(Ok()));

	auto request = Get(server.BaseUrl() + "/doc");
	request.SetMethod(BHttpMethod::Put);
	auto input = std::make_unique<BMallocIO>();
	input->Write("xxpayload", 9);
	// The stream is handed over at position 2, so its start for the request is "payload" and not
	// "xxpayload". The session has to remember this position and go back to it for the second
	// sending; going back to 0 would send "xxpaylo" as the 7 declared bytes.
	input->Seek(2, SEEK_SET);
	request.SetRequestBody(std::move(input), "text/plain", 7);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	fObserver.WaitForCompletion(result.Identity());

	std::string first = server.WaitForRequest(0);
	std::string second = server.WaitForRequest(1);
	EXPECT_THAT(second, StartsWith("PUT /again HTTP/1.1\r\n"));
	EXPECT_THAT(first, ::testing::EndsWith("\r\n\r\npayload"));
	EXPECT_THAT(second, ::testing::EndsWith("\r\n\r\npayload"));
}


// A 302 or 303 makes a GET of any other method and drops its body; a GET that has
// a body keeps it, and sends it once more from its start.
TEST_F(HttpSessionTest, AFoundRedirectOfAGetWithABodySendsTheBodyAgain)
{
	for (const auto& [code, reason] : {std::pair(302, "Found"), std::pair(303, "See Other")}) {
		SCOPED_TRACE(code);
		ScriptedServer server;
		server.AddScript(ConnectionScript::Respond(HttpResponse(code, reason, {{"Location", "/again"}})));
		server.AddScript(ConnectionScript::Respond(Ok()));

		auto request = Get(server.BaseUrl() + "/doc");
		// The method is a GET already, so nothing has to be changed for a 302 or 303 and the body
		// stays. Its stream was read to the end by the first request and must be rewound before
		// the second.
		request.SetRequestBody(std::make_unique<BMemoryIO>("payload", 7), "text/plain", 7);
		auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
		auto messages = fObserver.WaitForCompletion(result.Identity());

		EXPECT_TRUE(messages.back().GetBool(UrlEventData::Success, false)) << ErrorText(messages).String();
		std::string second = server.WaitForRequest(1);
		EXPECT_THAT(second, StartsWith("GET /again HTTP/1.1\r\n"));
		EXPECT_THAT(second, ::testing::EndsWith("\r\n\r\npayload"));
	}
}


TEST_F(HttpSessionTest, RedirectToAnUnsupportedProtocolEndsTheRequest)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "ftp://example.com/x"}})));
	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(DebugText(messages).String(), HasSubstr("] Unsupported Protocol"));
	// The redirect is announced before its target is examined, so the observer sees the unusable
	// URL as well as the error. The result throws BUnsupportedProtocol, a type of its own and not
	// the general network request error.
	EXPECT_STREQ(Find(messages, UrlEvent::HttpRedirect)->GetString(UrlEventData::HttpRedirectUrl, ""),
		"ftp://example.com/x");
	EXPECT_THROW(result.Status(), BUnsupportedProtocol);
}


TEST_F(HttpSessionTest, RedirectWithoutLocationIsAProtocolError)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found")));
	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());
	EXPECT_THAT(DebugText(messages).String(),
		HasSubstr("Redirect; the Location field must be present and cannot be found"));
	// A 302 without a Location is an error and not a final response, so its status must not be
	// posted as if it were one.
	EXPECT_EQ(Find(messages, UrlEvent::HttpStatus), nullptr);
}


TEST_F(HttpSessionTest, CredentialsStayWithTheirOrigin)
{
	ScriptedServer first;
	ScriptedServer other;
	// The chain runs from /start to /same on the first server, from there to /x on the other one,
	// and back to /back on the first. It therefore has one step within the origin, one out of it
	// and one that returns.
	first.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/same"}})));
	first.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", other.BaseUrl() + "/x"}})));
	other.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", first.BaseUrl() + "/back"}})));
	first.AddScript(ConnectionScript::Respond(Ok()));

	auto request = Get(first.BaseUrl() + "/start");
	request.SetAuthentication({"user", "secret"});
	BHttpFields fields;
	// The names are written in three different ways of using capitals, so they are recognised only
	// if case is ignored. The field X-Other is the counterpart: it is harmless and has to survive
	// the change of origin.
	fields.AddField("cookie", "session=1");
	fields.AddField("Proxy-Authorization", "Basic eA==");
	fields.AddField("AUTHORIZATION", "Bearer token");
	fields.AddField("X-Other", "kept");
	request.SetFields(fields);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	fObserver.WaitForCompletion(result.Identity());
	EXPECT_EQ(*result.Body().text, "hello");

	// The text is lowered first because the names were added in mixed case. Searching for
	// "authorization:" also finds "proxy-authorization:", so two searches cover all three fields.
	auto hasCredentials = [](std::string text) {
		BString lower(text);
		lower.ToLower();
		return lower.FindFirst("authorization:") >= 0 || lower.FindFirst("cookie:") >= 0;
	};
	EXPECT_TRUE(hasCredentials(first.WaitForRequest(0)));
	EXPECT_TRUE(hasCredentials(first.WaitForRequest(1))) << "a same-origin redirect keeps them";
	std::string crossed = other.WaitForRequest(0);
	EXPECT_FALSE(hasCredentials(crossed)) << crossed;
	EXPECT_THAT(crossed, HasSubstr("X-Other: kept\r\n"));
	// This is the third request to the first server, made after the detour. The credentials are
	// not restored on the return to the origin they were meant for.
	EXPECT_FALSE(hasCredentials(first.WaitForRequest(2))) << "dropped for the rest of the chain";
}


// --- Digest authentication ----------------------------------------------------------

namespace {

// A 401 with the given challenge and the body "no", by which a test can tell that this very
// response was delivered as the final one.
std::string
Unauthorized(const std::string& challenge)
{
	return HttpResponse(401, "Unauthorized", {{"WWW-Authenticate", challenge}}, "no");
}


BHttpRequest
DigestGet(const std::string& url)
{
	BHttpRequest request = Get(url);
	request.SetAuthentication({"user", "passwd", BHttpAuthentication::Digest});
	return request;
}


// The value of the request's Authorization field, or "" without one.
std::string
AuthorizationOf(const std::string& request)
{
	// The line break is part of the pattern, so "Proxy-Authorization: " does not match. The
	// pattern is 17 characters long: 2 for the line break, 13 for the name and 2 for the colon and
	// the space; skipping them leads to the start of the value.
	size_t start = request.find("\r\nAuthorization: ");
	if (start == std::string::npos)
		return std::string();
	start += 17;
	return request.substr(start, request.find("\r\n", start) - start);
}

} // namespace


TEST_F(HttpSessionTest, ADigestChallengeIsAnsweredOnceAndAStaleNonceOnceMore)
{
	// A row is one exchange: the server's responses in order, one per connection, and the nonces
	// the client must answer with. The first connection has no entry because nothing is sent
	// before the challenge, so there is one connection more than there are nonces.
	struct Case {
		const char* name;
		std::vector<std::string> responses;
		int16 status;					// of the final response
		std::vector<const char*> nonces;	// answered, per connection after the first
	};
	// Only this challenge has an opaque value, and only this one is followed by answers that must
	// repeat it. The later two differ from each other in stale=true, which alone decides whether a
	// second 401 is answered again.
	const std::string first = Unauthorized("Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", opaque=\"o\"");
	const std::string wrong = Unauthorized("Digest realm=\"r\", nonce=\"n2\", qop=\"auth\"");
	const std::string stale = Unauthorized("Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", stale=true");
	const std::string staleAgain = Unauthorized("Digest realm=\"r\", nonce=\"n3\", qop=auth, stale=true");
	const Case cases[] = {
		{"accepted", {first, Ok("in")}, 200, {"n1"}},
		{"a second 401 is final", {first, wrong}, 401, {"n1"}},
		{"stale once", {first, stale, Ok("in")}, 200, {"n1", "n2"}},
		{"stale twice", {first, stale, staleAgain}, 401, {"n1", "n2"}},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		ScriptedServer server;
		for (const std::string& response : test.responses)
			server.AddScript(ConnectionScript::Respond(response));
		auto result = fSession.Execute(DigestGet(server.BaseUrl() + "/p?q=1"), nullptr,
			fObserver.Messenger());
		auto messages = fObserver.WaitForCompletion(result.Identity());
		EXPECT_EQ(result.Status().code, test.status);
		EXPECT_EQ(server.ConnectionCount(), test.nonces.size() + 1);

		EXPECT_EQ(AuthorizationOf(server.WaitForRequest(0)), "") << "nothing is sent unasked";
		// Answer i travels on connection i + 1. The counter nc is 00000001 in each one, also after
		// a stale nonce, because it counts the uses of one nonce and starts afresh with a new one.
		for (size_t i = 0; i < test.nonces.size(); i++) {
			std::string answer = AuthorizationOf(server.WaitForRequest(i + 1));
			EXPECT_THAT(answer, StartsWith("Digest username=\"user\", realm=\"r\", uri=\"/p?q=1\""));
			EXPECT_THAT(answer, HasSubstr(std::string("nonce=\"") + test.nonces[i] + "\", nc=00000001, "));
			EXPECT_THAT(answer, HasSubstr("qop=auth, response=\""));
			// True for the first answer and false for the second: the opaque value belongs to the
			// challenge that brought it and must not be carried over to the next, which has none.
			EXPECT_EQ(answer.find("opaque=\"o\"") != std::string::npos, i == 0);
		}
		// Only the final response is the result's, and is posted.
		size_t statuses = 0;
		// The 401 responses that were answered must leave no trace with the observer, so exactly
		// one HttpStatus is left, and the repeated requests are not announced as redirects either.
		for (const auto& message : messages)
			statuses += message.what == UrlEvent::HttpStatus ? 1 : 0;
		EXPECT_EQ(statuses, 1u);
		EXPECT_EQ(Find(messages, UrlEvent::HttpRedirect), nullptr);
	}
}


TEST_F(HttpSessionTest, WhatIsNotAnAnswerableDigestChallengeIsTheFinalResponse)
{
	struct Case {
		const char* name;
		std::string challenge;
		BHttpAuthentication credentials;
		const char* warning;		// "" for none
	};
	// The first case has no warning, since the caller did not ask for Digest. In the other two the
	// caller did, so the reason why no answer is possible is posted as a debug message, although
	// the request itself ends normally with the 401.
	const Case cases[] = {
		{"Basic credentials meet a Digest challenge", "Digest realm=\"r\", nonce=\"n\"",
			{"user", "passwd"}, ""},
		{"Digest credentials meet a Basic challenge", "Basic realm=\"r\"",
			{"user", "passwd", BHttpAuthentication::Digest}, "no Digest challenge"},
		{"an algorithm not spoken here", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1",
			{"user", "passwd", BHttpAuthentication::Digest}, "SHA-1 is not supported"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		ScriptedServer server;
		server.AddScript(ConnectionScript::Respond(Unauthorized(test.challenge)));
		auto request = Get(server.BaseUrl() + "/");
		request.SetAuthentication(test.credentials);
		auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
		auto messages = fObserver.WaitForCompletion(result.Identity());
		EXPECT_EQ(result.Status().code, 401);
		EXPECT_EQ(*result.Body().text, "no");
		// One connection means that no second attempt was made with the credentials at hand.
		EXPECT_EQ(server.ConnectionCount(), 1u);
		const BMessage* warning = Find(messages, UrlEvent::DebugMessage);
		if (test.warning[0] == '\0') {
			EXPECT_EQ(warning, nullptr);
		} else {
			ASSERT_NE(warning, nullptr);
			EXPECT_THAT(warning->GetString(UrlEventData::DebugMessage, ""), HasSubstr(test.warning));
		}
	}
}


TEST_F(HttpSessionTest, AMalformedDigestChallengeEndsTheRequestNamingTheField)
{
	ScriptedServer server;
	// In contrast to a challenge that is merely not supported, one that breaks the format ends the
	// request with an error. The text has to name the field and what is missing from it, here the
	// nonce.
	server.AddScript(ConnectionScript::Respond(Unauthorized("Digest realm=\"r\", qop=auth")));
	auto result = fSession.Execute(DigestGet(server.BaseUrl() + "/"), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());
	EXPECT_THAT(ErrorText(messages).String(),
		HasSubstr("Malformed Digest challenge in the WWW-Authenticate field: it has no nonce"));
	EXPECT_FALSE(messages.back().GetBool(UrlEventData::Success, true));
	EXPECT_THROW(result.Status(), BNetworkRequestError);
	EXPECT_EQ(server.ConnectionCount(), 1u);
}


TEST_F(HttpSessionTest, TheNonceIsCountedAlongARedirectAndDroppedWithTheOrigin)
{
	ScriptedServer first;
	ScriptedServer other;
	// Three connections to the first server: the challenge, the answered request that is
	// redirected within the origin, and the one that is redirected away. The other server gets a
	// single request.
	first.AddScript(ConnectionScript::Respond(
		Unauthorized("Digest realm=\"r\", nonce=\"n1\", qop=auth, algorithm=SHA-256")));
	first.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/next"}})));
	first.AddScript(ConnectionScript::Respond(
		HttpResponse(302, "Found", {{"Location", other.BaseUrl() + "/there"}})));
	other.AddScript(ConnectionScript::Respond(Ok("there")));

	auto result = fSession.Execute(DigestGet(first.BaseUrl() + "/start"), nullptr, fObserver.Messenger());
	fObserver.WaitForCompletion(result.Identity());
	EXPECT_EQ(*result.Body().text, "there");

	EXPECT_EQ(AuthorizationOf(first.WaitForRequest(0)), "");
	std::string answer = AuthorizationOf(first.WaitForRequest(1));
	EXPECT_THAT(answer, HasSubstr("uri=\"/start\", algorithm=SHA-256, nonce=\"n1\", nc=00000001"));
	// The redirect stays on the origin: the nonce is used again, and counted.
	std::string again = AuthorizationOf(first.WaitForRequest(2));
	// The second use of the same nonce is counted as 00000002, and the uri is that of the new
	// request. The realm and the nonce are taken over from the challenge without another 401 in
	// between.
	EXPECT_THAT(again, HasSubstr("uri=\"/next\", algorithm=SHA-256, nonce=\"n1\", nc=00000002"));
	EXPECT_NE(again.substr(again.find("cnonce=")), answer.substr(answer.find("cnonce=")));
	EXPECT_EQ(AuthorizationOf(other.WaitForRequest(0)), "") << "never to another origin";
}


// --- Faults that must not hang or end the process -------------------------------------

TEST(HttpSessionShutdownTest, EndsEveryRequestItHolds)
{
	// Declared outside the block that holds the session, like the results, so that both can be
	// examined after the session's destructor has run.
	Observer observer;
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript().ReadRequest().NeverAnswer());
	std::vector<BHttpResult> results;
	{
		BHttpSession session;
		// With a limit of 1 the session holds one running and one queued request when it is
		// destroyed, and the two are ended along different paths.
		session.SetMaxConnectionsPerHost(1);
		results.push_back(session.Execute(Get(server.BaseUrl()), nullptr, observer.Messenger()));
		results.push_back(session.Execute(Get(server.BaseUrl()), nullptr, observer.Messenger()));
		server.WaitForRequest(0);
		ASSERT_TRUE(observer.WaitForEvent(results[1].Identity(), UrlEvent::DebugMessage, "Request is queued"));
	}
	for (auto& result : results) {
		// Not waited for: the destructor must have ended both requests, with their messages
		// delivered, before it returns.
		EXPECT_EQ(observer.CountCompletions(result.Identity()), 1u);
		EXPECT_THAT(ErrorText(observer.Messages(result.Identity())).String(),
			HasSubstr("Network request was canceled"));
		EXPECT_THROW(result.Body(), BNetworkRequestError);
	}
}


// The parameter chooses where the request hangs. False leaves it in a connect that nobody accepts;
// true gives it an accepted connection, but the peer stays silent during the TLS handshake.
class HttpSessionSilentPeerTest : public ::testing::TestWithParam<bool> {};


TEST_P(HttpSessionSilentPeerTest, DestroyingTheSessionReturnsPromptly)
{
	const bool tlsToAPlainPeer = GetParam();
	ScriptedServer::Options options;
	options.acceptNothing = !tlsToAPlainPeer;
	ScriptedServer server(options);
	server.SetDefaultScript(ConnectionScript().NeverAnswer());

	Observer observer;
	std::string url = tlsToAPlainPeer ? "https://127.0.0.1:" + std::to_string(server.Port()) + "/"
		: server.BaseUrl();
	std::optional<BHttpResult> result;
	auto session = std::make_unique<BHttpSession>();
	result.emplace(session->Execute(Get(url), nullptr, observer.Messenger()));
	ASSERT_TRUE(observer.WaitForEvent(result->Identity(), UrlEvent::HostNameResolved));
	// In the TLS case the connection must have been accepted first, so that the session is
	// destroyed within the handshake and not within the connect. In the other case there is no
	// such event to wait for.
	if (tlsToAPlainPeer) {
		ASSERT_TRUE(server.WaitForConnectionCount(1));
	}

	auto start = std::chrono::steady_clock::now();
	session.reset();
	auto took = std::chrono::steady_clock::now() - start;
	// Neither the connect nor the handshake would end by itself in this time, so the destructor
	// must interrupt them. The completion is then counted without waiting.
	EXPECT_LT(took, 1s);
	EXPECT_EQ(observer.CountCompletions(result->Identity()), 1u);
	EXPECT_THROW(result->Status(), BNetworkRequestError);
}


INSTANTIATE_TEST_SUITE_P(Peers, HttpSessionSilentPeerTest, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) {
		return std::string(info.param ? "AcceptsButNeverSpeaksTls" : "NeverAccepts");
	});


TEST_F(HttpSessionTest, AnUnexpectedEventEndsOnlyThatRequest)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().ReadRequest().NeverAnswer());
	server.AddScript(ConnectionScript::Respond(Ok("still here")));

	auto stuck = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	// The request must be with the data thread when the fault is set, since the fault concerns a
	// socket that this thread is watching.
	server.WaitForRequest(0);
	fSession.InjectFaultForTesting(BHttpSession::InjectedFault::UnexpectedEvent);
	auto messages = fObserver.WaitForCompletion(stuck.Identity());

	// Two debug messages are expected: a first one that names the event, and then the error that
	// ends the request. Find() with index 1 picks the second.
	EXPECT_THAT(Observer::NamesOf(messages, false),
		ElementsAre("HostNameResolved", "ConnectionOpened", "DebugMessage", "DebugMessage", "RequestCompleted"));
	EXPECT_STREQ(Find(messages, UrlEvent::DebugMessage)->GetString(UrlEventData::DebugMessage, ""),
		"Unexpected event; socket deleted?");
	EXPECT_THAT(Find(messages, UrlEvent::DebugMessage, 1)->GetString(UrlEventData::DebugMessage, ""),
		HasSubstr("Socket was deleted at an unexpected time"));

	auto next = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	EXPECT_EQ(*next.Body().text, "still here");
}


TEST_F(HttpSessionTest, AFailingWaitEndsTheRequestsItWatchedAndTheSessionGoesOn)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().ReadRequest().NeverAnswer());
	server.AddScript(ConnectionScript::Respond(Ok("after")));

	auto stuck = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	server.WaitForRequest(0);
	// The fault lets the data thread's wait for its objects fail. The request that it was watching
	// ends with a BSystemError, and the next request must find a working thread, which shows that
	// the loop was not left.
	fSession.InjectFaultForTesting(BHttpSession::InjectedFault::DataWaitFails);
	auto messages = fObserver.WaitForCompletion(stuck.Identity());
	EXPECT_THAT(DebugText(messages).String(), StartsWith("[wait_for_objects()]"));
	EXPECT_THROW(stuck.Status(), BSystemError);

	auto next = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	EXPECT_EQ(*next.Body().text, "after");
}


TEST_F(HttpSessionTest, ALostControlSemaphoreFailsRequestsInsteadOfHanging)
{
	// Without its semaphore the control thread cannot be told of new requests. The loop below may
	// still get normal answers for some of its requests, until one is refused with the text about
	// the semaphore.
	fSession.InjectFaultForTesting(BHttpSession::InjectedFault::ControlSemDeleted);
	ScriptedServer server;
	// The control thread needs a moment to notice; every request after that fails
	// at once with the fault, none waits forever.
	bigtime_t deadline = system_time() + kWait;
	while (system_time() < deadline) {
		// The script list of this server is empty, so what it does with an early request is not
		// the point here. Each attempt has to come to an end, and WaitForCompletion() fails the
		// test if one does not.
		auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
		auto messages = fObserver.WaitForCompletion(result.Identity());
		if (DebugText(messages).FindFirst("controlQueueSem is deleted") >= 0) {
			EXPECT_THROW(result.Status(), BRuntimeError);
			return;
		}
	}
	FAIL() << "requests never reported the lost semaphore";
}


TEST_F(HttpSessionTest, ADisconnectGivesTheHostSlotBackAtOnce)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().ReadRequest().NeverAnswer());
	server.AddScript(ConnectionScript::Respond(Ok("next")));
	// The second request can start only when the first one's slot is given back. The first server
	// script never answers, so only the injected disconnect can bring that about.
	fSession.SetMaxConnectionsPerHost(1);

	auto first = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	server.WaitForRequest(0);
	auto second = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(fObserver.WaitForEvent(second.Identity(), UrlEvent::DebugMessage, "Request is queued"));

	fSession.InjectFaultForTesting(BHttpSession::InjectedFault::Disconnected);
	auto messages = fObserver.WaitForCompletion(first.Identity());
	EXPECT_EQ(DebugText(messages), BString("[") << kDataThreadOrigin << "] Network error during operation");
	// Nothing else happens in the session that could wake the control thread.
	EXPECT_EQ(*second.Body().text, "next");
}


TEST_F(HttpSessionTest, AStalledObserverNeverHoldsUpTheSession)
{
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript::Respond(Ok()));

	// An observer that blocks on its first message until released.
	class BlockingLooper : public BLooper {
	public:
		// Quits while fGate and this class's MessageReceived() still exist, for the same reason as
		// in ForwardingLooper.
		~BlockingLooper() override { Quit(); }
		void MessageReceived(BMessage*) override { fGate.wait(); }
		std::shared_future<void> fGate;
	};
	std::promise<void> gate;
	BlockingLooper looper;
	// Set before Run(), because the looper's thread reads fGate as soon as the first message
	// arrives. A shared future can be waited on again and again and returns at once after the gate
	// is open, so just the first message blocks.
	looper.fGate = gate.get_future().share();
	looper.Run();
	BMessenger stalled = looper.Messenger();

	// Twenty requests pile up their messages at an observer that takes none of them. Each body
	// must still arrive, so posting a message must not wait for the observer to handle it.
	for (int i = 0; i < 20; i++) {
		auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, stalled);
		EXPECT_EQ(*result.Body().text, "hello");
	}
	// Lets the looper's thread out of its wait. Its destructor quits it right after this, and the
	// thread could not end while it is still blocked.
	gate.set_value();
}


TEST_F(HttpSessionTest, AnInvalidObserverStillFillsTheResult)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(Ok("quiet")));
	// A default messenger has no target. The messages then go nowhere, and the result is the only
	// way to learn how the request ended.
	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, BMessenger());
	EXPECT_EQ(*result.Body().text, "quiet");
}


TEST_F(HttpSessionTest, ABodyTargetGetsTheBytesAndIsReturnedBeforeCompletion)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(Ok(std::string(50000, 'z'))));
	auto owner = make_exclusive_borrow<BMallocIO>();
	auto result = fSession.Execute(Get(server.BaseUrl()), BBorrow<BDataIO>(owner), fObserver.Messenger());
	fObserver.WaitForCompletion(result.Identity());
	// With a target there is no text in the result, since the bytes went elsewhere. Reaching the
	// object through its owner is refused while it is lent, so the length can be read only if the
	// session has given it back.
	EXPECT_FALSE(result.Body().text.has_value());
	// The owner can use its object as soon as completion is announced.
	EXPECT_EQ(owner->BufferLength(), 50000u);
}


namespace {

// A body target that holds its first write until the test lets it go, and counts
// what it is given.
class GatedTarget : public BDataIO {
public:
	ssize_t Write(const void*, size_t size) override
	{
		// The lock guards all three values below, as writes come from the session's thread and the
		// questions from the test. Waiting on the condition releases it, so Open() and Written()
		// can get in while a write is held.
		std::unique_lock lock(fLock);
		// Only the first write stops. Later ones find fEntered set and go straight on, which they
		// can do only after the first has returned, as the session writes the body in sequence.
		if (!fEntered) {
			fEntered = true;
			fChanged.notify_all();
			// The same condition variable serves both directions, so each side waits with a
			// predicate of its own and wakes with notify_all(). The size is added after the gate
			// opens, so Written() does not yet count a held write.
			fChanged.wait(lock, [this] { return fOpen; });
		}
		fWritten += size;
		return static_cast<ssize_t>(size);
	}

	bool WaitUntilEntered()
	{
		std::unique_lock lock(fLock);
		// A limit of 10 seconds turns a body that never arrives into a failed assertion instead of
		// a hang. If the write has begun already, the predicate is true and there is no wait.
		return fChanged.wait_for(lock, 10s, [this] { return fEntered; });
	}

	void Open()
	{
		std::scoped_lock lock(fLock);
		fOpen = true;
		fChanged.notify_all();
	}

	size_t Written()
	{
		std::scoped_lock lock(fLock);
		return fWritten;
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	bool fEntered = false;
	bool fOpen = false;
	size_t fWritten = 0;
};

} // namespace


// A request handed over while the data thread is busy in a turn (here: in a
// body target's write) is taken before that thread waits again, even though
// nothing wakes it for the hand-over.
TEST_F(HttpSessionTest, ARequestHandedOverWhileTheDataThreadIsBusyIsTaken)
{
	ScriptedServer busy;
	busy.SetDefaultScript(ConnectionScript().ReadRequest().Send(Ok("body")).Close());
	ScriptedServer other;
	other.SetDefaultScript(ConnectionScript().ReadRequest().Send(Ok()).Close());
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		// The plain pointer is kept for the test's own access while the object is lent; ownership
		// passes to the exclusive borrow in the next line, which deletes it at the end of the
		// round.
		auto* gate = new GatedTarget;
		BExclusiveBorrow<GatedTarget> target(gate);
		auto blocked = fSession.Execute(Get(busy.BaseUrl()), BBorrow<BDataIO>(target),
			fObserver.Messenger());
		ASSERT_TRUE(gate->WaitUntilEntered());

		auto handedOver = fSession.Execute(Get(other.BaseUrl()), nullptr, fObserver.Messenger());
		// The connection is opened even though the data thread sits in the held write, so this
		// part is done by the other thread. What is left is the hand-over, and it happens while
		// the data thread is busy.
		ASSERT_TRUE(fObserver.WaitForEvent(handedOver.Identity(), UrlEvent::ConnectionOpened));
		gate->Open();
		auto messages = fObserver.WaitForCompletion(handedOver.Identity());
		ASSERT_NE(Find(messages, UrlEvent::RequestCompleted), nullptr);
		EXPECT_EQ(*handedOver.Body().text, "hello");
		// The gate goes away with the round, and the blocked request still writes to it. Its end
		// has to be awaited before the next round creates a new one.
		fObserver.WaitForCompletion(blocked.Identity());
	}
}


// Nothing is read faster than the body target takes it: while the target holds a
// write, the session reads no further, so the peer's sends stall once the
// kernel's buffers are full instead of the body piling up in memory.
// The window cancels and lets go of the result at once. While the data thread is
// busy with the body, both happen before it looks at its cancel list again: the
// request must still end as cancelled, not silently as a dropped one.
TEST_F(HttpSessionTest, ACancelledRequestLetGoOfMidBodyStillEndsAsCancelled)
{
	ScriptedServer server;
	// The 100000 bytes are the 40000 sent now and the 60000 kept back by Hold(). The body is
	// therefore incomplete throughout, and the request cannot finish normally before the
	// cancellation is noticed.
	const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
	server.AddScript(ConnectionScript().ReadRequest().Send(head + std::string(40000, 'a')).Hold()
		.Send(std::string(60000, 'b')).Close());
	auto* gate = new GatedTarget;
	BExclusiveBorrow<GatedTarget> target(gate);
	int32 id;
	{
		auto result = fSession.Execute(Get(server.BaseUrl()), BBorrow<BDataIO>(target),
			fObserver.Messenger());
		id = result.Identity();
		ASSERT_TRUE(gate->WaitUntilEntered()) << "the body never reached the target";
		// The cancellation is noted while the data thread is stuck in the target's write, and the
		// block then ends and drops the result. When the gate opens, both facts are waiting, and
		// the cancellation has to win.
		fSession.Cancel(id);
	}
	gate->Open();
	auto messages = fObserver.WaitForCompletion(id);
	EXPECT_EQ(DebugText(messages), BString("[") << kDataThreadOrigin << "] Network request was canceled");
	EXPECT_EQ(fObserver.CountCompletions(id), 1u);
	server.Release(0);
}


TEST_F(HttpSessionTest, ASlowBodyTargetSlowsTheReading)
{
	// 64 MiB is far more than the kernel's socket buffers are expected to take. A session that
	// read on without limit would therefore show clearly in the number of bytes that could be
	// sent.
	constexpr size_t kBodySize = 64 * 1024 * 1024;
	// The test plays the server itself here, because it needs to send without blocking and to see
	// exactly how many bytes the connection takes.
	FileDescriptor listener = ListenOn("127.0.0.1", 0, 4);
	const std::string url = "http://127.0.0.1:" + std::to_string(LocalPort(listener.Get())) + "/";
	// The owner refuses access while the object is lent; the test reaches it
	// through a pointer taken before.
	auto* gate = new GatedTarget;
	BExclusiveBorrow<GatedTarget> target(gate);
	auto result = fSession.Execute(Get(url), BBorrow<BDataIO>(target), fObserver.Messenger());

	ASSERT_TRUE(WaitFor(listener.Get(), POLLIN, DeadlineIn(10s)));
	FileDescriptor peer(accept(listener.Get(), nullptr, nullptr));
	ASSERT_TRUE(peer);
	std::string request;
	char buffer[4096];
	while (request.find("\r\n\r\n") == std::string::npos) {
		ssize_t n = recv(peer.Get(), buffer, sizeof(buffer), 0);
		ASSERT_GT(n, 0);
		request.append(buffer, static_cast<size_t>(n));
	}
	const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
	ASSERT_EQ(send(peer.Get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
	const std::string chunk(64 * 1024, 'b');
	size_t sent = 0;
	// Sends at most one chunk and at most what is left of the declared length, and counts what was
	// taken. The result is passed on so that the caller can tell a full connection from a failure.
	auto sendSome = [&](int flags) {
		ssize_t n = send(peer.Get(), chunk.data(), std::min(chunk.size(), kBodySize - sent), flags);
		if (n > 0)
			sent += static_cast<size_t>(n);
		return n;
	};
	ASSERT_GT(sendSome(0), 0);
	// The first bytes have reached the target and are held there. From now on the session can take
	// nothing more from the data thread's side, and any further progress of the sender is
	// buffering.
	ASSERT_TRUE(gate->WaitUntilEntered()) << "the body never reached the target";

	// Push until the connection takes nothing for a while: with the target held,
	// only the kernel's buffers and the session's fixed ones can have taken bytes.
	while (sent < kBodySize) {
		if (sendSome(MSG_DONTWAIT) > 0)
			continue;
		// The only failure allowed is that there is no room at the moment. A closed or broken
		// connection would otherwise look like a stalled one and let the test pass for the wrong
		// reason.
		ASSERT_EQ(errno, EAGAIN);
		// Being full once is not enough, because the kernel may still be moving bytes to the other
		// side. The connection counts as stalled after 300 ms without room for more.
		if (!WaitFor(peer.Get(), POLLOUT, DeadlineIn(300ms)))
			break;
	}
	// Half of the body, 32 MiB, is a wide margin above what buffers should hold, so the exact
	// sizes the kernel chooses do not matter.
	EXPECT_LT(sent, kBodySize / 2) << "the session read on while its target was held";

	gate->Open();
	// These sends block when the connection is full, so the rest of the body goes out at the pace
	// at which the opened target takes it.
	while (sent < kBodySize)
		ASSERT_GT(sendSome(0), 0);
	auto messages = fObserver.WaitForCompletion(result.Identity());
	EXPECT_TRUE(messages.back().GetBool(UrlEventData::Success, false));
	// The owner may be used again, since the target was given back before the completion. All
	// bytes must have arrived, so slowing down has not lost any.
	EXPECT_EQ(target->Written(), kBodySize);
}


// A response cut in its body fails, and the result still tells what had come: the
// status, the fields and the bytes already in memory or in the target.
TEST_F(HttpSessionTest, AFailedResultKeepsWhatArrivedBeforeTheCut)
{
	const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Kept: yes\r\n\r\n";
	const std::string received = "0123456789abcdef";
	for (bool toTarget : {false, true}) {
		SCOPED_TRACE(toTarget ? "to a target" : "in memory");
		ScriptedServer server;
		server.AddScript(ConnectionScript().ReadRequest().Send(head + received).Close());
		auto owner = make_exclusive_borrow<BMallocIO>();
		// The same cut is tried with a lent target and with an empty borrow, which leaves the body
		// in memory. The partial size of 16 bytes is known in both cases, while the partial text
		// exists in the second only.
		BBorrow<BDataIO> target = toTarget ? BBorrow<BDataIO>(owner) : BBorrow<BDataIO>(nullptr);

		auto result = fSession.Execute(Get(server.BaseUrl()), std::move(target), fObserver.Messenger());
		auto messages = fObserver.WaitForCompletion(result.Identity());
		EXPECT_FALSE(messages.back().GetBool(UrlEventData::Success, true));
		// The regular accessors throw the error, also for the status, which did arrive whole. The
		// partial ones below return what is there and leave it to the caller to know that it may
		// be incomplete.
		EXPECT_THROW(result.Status(), BNetworkRequestError);
		EXPECT_THROW(result.Body(), BNetworkRequestError);

		std::optional<BHttpStatus> status = result.PartialStatus();
		ASSERT_TRUE(status.has_value());
		EXPECT_EQ(status->code, 200);
		EXPECT_STREQ(status->text.String(), "HTTP/1.1 200 OK");
		std::optional<BHttpFields> fields = result.PartialFields();
		ASSERT_TRUE(fields.has_value());
		auto kept = fields->FindField("X-Kept");
		ASSERT_NE(kept, fields->end());
		EXPECT_EQ(kept->Value(), "yes");
		EXPECT_EQ(result.PartialBodySize(), static_cast<off_t>(received.size()));
		if (toTarget) {
			EXPECT_FALSE(result.PartialBody().has_value());
			ASSERT_EQ(owner->BufferLength(), received.size());
			EXPECT_EQ(std::string(static_cast<const char*>(owner->Buffer()), owner->BufferLength()), received);
		} else {
			ASSERT_TRUE(result.PartialBody().has_value());
			EXPECT_EQ(result.PartialBody()->StdString(), received);
		}
	}
}


// --- Progress of the body, step by step ---------------------------------------------

namespace {

// What one receive step that reached the body reports: the DownloadProgress counts
// and the BytesWritten count that follows it; -1 for a field or message left out.
struct BodyStep {
	int64 numBytes;
	int64 totalBytes;
	int64 written;
};


// A server script together with the steps it must produce. The number of steps depends on what
// arrives together, so the scripts send either everything at once or with a pause between the
// parts.
struct BodyStepCase {
	const char* name;
	ConnectionScript script;
	std::vector<BodyStep> steps;
	std::string body;
};


void
PrintTo(const BodyStepCase& test, std::ostream* stream)
{
	*stream << test.name;
}


class HttpSessionBodyStepTest : public HttpSessionTest, public ::testing::WithParamInterface<BodyStepCase> {};

} // namespace


TEST_P(HttpSessionBodyStepTest, ReportsEachStep)
{
	const BodyStepCase& test = GetParam();
	ScriptedServer server;
	server.AddScript(test.script);

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	// Rebuilds the steps from the messages: a DownloadProgress opens a step with written at -1,
	// and the BytesWritten after it fills that in. A step without one keeps the -1.
	std::vector<BodyStep> steps;
	for (const auto& message : messages) {
		if (message.what == UrlEvent::DownloadProgress) {
			// A missing total gives -1, as for a chunked body whose length is not known in
			// advance. A field that is there but cannot be read as this type gives -2, which
			// matches no expected value.
			steps.push_back({message.GetInt64(UrlEventData::NumBytes, -1),
				message.HasField(UrlEventData::TotalBytes) ? message.GetInt64(UrlEventData::TotalBytes, -2) : -1,
				-1});
		} else if (message.what == UrlEvent::BytesWritten) {
			ASSERT_FALSE(steps.empty()) << "BytesWritten before any DownloadProgress";
			// Each step may have at most one BytesWritten. The check works because a value already
			// filled in is no longer -1.
			ASSERT_EQ(steps.back().written, -1) << "two BytesWritten in one step";
			steps.back().written = message.GetInt64(UrlEventData::NumBytes, -2);
		}
	}
	// Fatal, because the loop below uses one index for both lists. The unfolded names are printed
	// to show where a step is missing or was split.
	ASSERT_EQ(steps.size(), test.steps.size()) << testing::PrintToString(Observer::NamesOf(messages, false));
	for (size_t i = 0; i < steps.size(); i++) {
		EXPECT_EQ(steps[i].numBytes, test.steps[i].numBytes) << "step " << i;
		EXPECT_EQ(steps[i].totalBytes, test.steps[i].totalBytes) << "step " << i;
		EXPECT_EQ(steps[i].written, test.steps[i].written) << "step " << i;
	}
	EXPECT_EQ(*result.Body().text, BString(test.body.c_str()));
}


// In the chunked case the chunks of 5 and 3 bytes arrive in one read: the progress is their sum,
// 8, and the last write alone, 3, is reported as written. In the case with a pause, the first step
// shows 0 of 5 and has no write, and the second shows 5 of 5.
INSTANTIATE_TEST_SUITE_P(Bodies, HttpSessionBodyStepTest,
	::testing::Values(
		BodyStepCase{"IdentityInOneStep",
			ConnectionScript::Respond(HttpResponse(200, "OK", {}, std::string(200, 'a'))),
			{{200, 200, 200}}, std::string(200, 'a')},
		// Chunk framing is not counted, and the last write of the step is what
		// BytesWritten carries.
		BodyStepCase{"ChunkedInOneStep",
			ConnectionScript::Respond(
				"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n"),
			{{8, -1, 3}}, "helloabc"},
		// The header section ends exactly where the first read ends: that step still
		// reports, with nothing written.
		BodyStepCase{"HeaderEndsWithTheRead",
			ConnectionScript().ReadRequest()
				.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
				.Pause(200ms)
				.Send("hello")
				.Close(),
			{{0, 5, -1}, {5, 5, 5}}, "hello"}),
	[](const ::testing::TestParamInfo<BodyStepCase>& info) { return std::string(info.param.name); });


TEST_F(HttpSessionTest, StatusCodeIsPostedAsReceivedEvenWhenUnknown)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(299, "Odd", {}, "x")));
	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	const BMessage* status = Find(messages, UrlEvent::HttpStatus);
	ASSERT_NE(status, nullptr);
	int16 code = 0;
	// FindInt16() also checks the type of the field, so a code posted as another integer type
	// would fail here, which the default of a getter would hide less clearly.
	EXPECT_EQ(status->FindInt16(UrlEventData::HttpStatusCode, &code), B_OK);
	EXPECT_EQ(code, 299);
	EXPECT_EQ(result.Status().code, 299);
	// 299 is not among the known codes, so the typed accessor gives 0 while the number itself
	// stays available in the code member.
	EXPECT_EQ(result.Status().StatusCode(), 0);
	EXPECT_EQ(*result.Body().text, "x");
}


TEST_F(HttpSessionTest, HeadAnsweredByFoundStaysHead)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/next"}})));
	// As for a direct HEAD, 100 bytes are announced and none are sent while the connection is
	// held. If the redirect had turned the method into a GET, the request would wait for them.
	server.AddScript(ConnectionScript().ReadRequest().Send(
		"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n").Hold());

	auto request = Get(server.BaseUrl() + "/first");
	request.SetMethod(BHttpMethod::Head);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity());

	EXPECT_THAT(server.WaitForRequest(1), StartsWith("HEAD /next HTTP/1.1\r\n"));
	EXPECT_EQ(Find(messages, UrlEvent::DownloadProgress), nullptr);
	EXPECT_EQ(result.Status().code, 200);
	EXPECT_EQ(*result.Body().text, "");
	server.Release(1);
}


namespace {

// A body stream that can be read forward but never put back.
class ForwardOnlyIO : public BMallocIO {
public:
	off_t Seek(off_t position, uint32 seekMode) override
	{
		// Only a step back from the current position is refused. Other calls go on to the base
		// class, so the stream looks positionable until someone tries to rewind it.
		if (seekMode == SEEK_SET && position < Position())
			return B_NOT_ALLOWED;
		return BMallocIO::Seek(position, seekMode);
	}
};


// A body stream that cannot seek at all, like a pipe.
class PipeIO : public BDataIO {
public:
	ssize_t Read(void* buffer, size_t size) override
	{
		// Gives what is left, and 0 when all of it has been read, which means the end of the
		// stream. As the class derives from BDataIO alone, there is no position to ask for or to
		// restore.
		size_t count = std::min(size, fLeft.size());
		memcpy(buffer, fLeft.data(), count);
		fLeft.erase(0, count);
		return static_cast<ssize_t>(count);
	}

private:
	std::string fLeft = "payload";
};

} // namespace


TEST_F(HttpSessionTest, TemporaryRedirectWithABodyThatCannotBeRewoundIsFinal)
{
	// Each entry makes its stream when it is called, because the request takes ownership of it.
	const std::vector<std::pair<const char*, std::function<std::unique_ptr<BDataIO>()>>> bodies = {
		{"seek back refused", [] {
			auto input = std::make_unique<ForwardOnlyIO>();
			input->Write("payload", 7);
			// Writing moved the position to 7, and this class's own Seek() would refuse to go back
			// to 0. The call names the base class to get around that while the stream is being set
			// up.
			input->BMallocIO::Seek(0, SEEK_SET);
			return std::unique_ptr<BDataIO>(std::move(input));
		}},
		{"not positionable", [] { return std::unique_ptr<BDataIO>(std::make_unique<PipeIO>()); }},
	};
	for (const auto& [name, makeBody] : bodies) {
		SCOPED_TRACE(name);
		ScriptedServer server;
		server.AddScript(ConnectionScript::Respond(HttpResponse(307, "Temporary", {{"Location", "/again"}}, "stay")));

		auto request = Get(server.BaseUrl() + "/doc");
		request.SetMethod(BHttpMethod::Put);
		request.SetRequestBody(makeBody(), "text/plain", 7);
		auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
		auto messages = fObserver.WaitForCompletion(result.Identity());

		// The body has been sent once and its stream is used up, so a 307, which would require
		// sending it again, cannot be followed. The redirect becomes the final response, with its
		// status and its body, and is not announced as a redirect.
		EXPECT_THAT(server.WaitForRequest(0), ::testing::EndsWith("\r\n\r\npayload"));
		EXPECT_EQ(Find(messages, UrlEvent::HttpRedirect), nullptr);
		EXPECT_NE(Find(messages, UrlEvent::HttpStatus), nullptr);
		EXPECT_EQ(result.Status().code, 307);
		EXPECT_EQ(*result.Body().text, "stay");
		EXPECT_EQ(server.ConnectionCount(), 1u);
	}
}


TEST_F(HttpSessionTest, TwoHundredRedirectsAreAllowedByAMaximumOf200)
{
	// 200 is more than 127, so a maximum or a counter kept in a signed 8-bit type would fail here.
	constexpr int kHops = 200;
	ScriptedServer server;
	for (int i = 0; i < kHops; i++)
		server.AddScript(ConnectionScript::Respond(
			HttpResponse(302, "Found", {{"Location", "/hop" + std::to_string(i + 1)}})));
	server.AddScript(ConnectionScript::Respond(Ok("arrived")));

	auto request = Get(server.BaseUrl() + "/hop0");
	request.SetMaxRedirections(kHops);
	auto result = fSession.Execute(std::move(request), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(result.Identity(), 60'000'000);

	// Find() counts from 0, so index 199 is the two hundredth redirect and must exist, and index
	// 200 must not. The requests are numbered in the same way: connection 200 is the one that asks
	// for /hop200.
	EXPECT_NE(Find(messages, UrlEvent::HttpRedirect, kHops - 1), nullptr);
	EXPECT_EQ(Find(messages, UrlEvent::HttpRedirect, kHops), nullptr);
	EXPECT_EQ(result.Status().code, 200);
	EXPECT_EQ(*result.Body().text, "arrived");
	EXPECT_THAT(server.WaitForRequest(kHops), StartsWith("GET /hop200 HTTP/1.1\r\n"));
}


TEST_F(HttpSessionTest, ARedirectSuccessorCountsAgainstItsNewHost)
{
	ScriptedServer from;
	ScriptedServer to;
	from.SetDefaultScript(ConnectionScript::Respond(Ok("from")));
	// The scripted response serves the first connection and the default the ones after it, so the
	// first request to this server is redirected and the later one gets a normal answer.
	from.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", to.BaseUrl() + "/x"}})));
	to.SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok("to")).Close());
	fSession.SetMaxConnectionsPerHost(1);

	auto busy = fSession.Execute(Get(to.BaseUrl()), nullptr, fObserver.Messenger());
	// The only slot at the target host must be taken before the redirect arrives there. The
	// successor is then held back like a new request, and the first connection to that host stays
	// the only one.
	ASSERT_TRUE(to.WaitForConnectionCount(1));
	auto redirected = fSession.Execute(Get(from.BaseUrl()), nullptr, fObserver.Messenger());
	ASSERT_TRUE(fObserver.WaitForEvent(redirected.Identity(), UrlEvent::DebugMessage,
		"Request is queued: too many active connections for host"));
	EXPECT_EQ(to.ConnectionCount(), 1u);

	// The predecessor gave its slot at the first host back.
	auto again = fSession.Execute(Get(from.BaseUrl()), nullptr, fObserver.Messenger());
	EXPECT_EQ(*again.Body().text, "from");

	// Connection 1 does not exist yet at this moment. Its release is given in advance, so the
	// script will not stop at its hold when the redirected request gets there.
	to.Release(0);
	to.Release(1);
	EXPECT_EQ(*redirected.Body().text, "to");
	EXPECT_EQ(*busy.Body().text, "to");
}


TEST_F(HttpSessionTest, TheFirstRequestOfAProcessHasIdentifierOne)
{
	// A fresh process, so that no request drew an identifier before.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The statement runs in a child process, and the results come back through its exit code: 0 if
	// the result and all of its messages have identifier 1 and a redirect took place. std::_Exit()
	// leaves without running destructors, so ending the session does not influence the outcome.
	EXPECT_EXIT(
		{
			ScriptedServer server;
			server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/next"}})));
			server.AddScript(ConnectionScript::Respond(Ok()));
			BHttpSession session;
			Observer observer;
			auto result = session.Execute(Get(server.BaseUrl()), nullptr, observer.Messenger());
			auto messages = observer.WaitForCompletion(result.Identity());
			bool allOne = !messages.empty();
			for (const auto& message : messages)
				allOne = allOne && message.GetInt32(UrlEventData::Id, -1) == 1;
			std::_Exit(result.Identity() == 1 && allOne && Find(messages, UrlEvent::HttpRedirect) != nullptr
				? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}


TEST(HttpSessionHandleTest, CopiesAndMovesShareOneSession)
{
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript().ReadRequest().Hold().Send(Ok("shared")).Close());
	Observer observer;

	// Held in an optional so that the first handle can be destroyed in the middle of the test. The
	// limit is set through it before any other handle exists.
	std::optional<BHttpSession> original(std::in_place);
	original->SetMaxConnectionsPerHost(1);
	BHttpSession copy(*original);
	// This moves from the handle inside the optional, not from the optional itself, so the
	// optional still holds a handle, which reset() then destroys.
	BHttpSession moved(std::move(*original));
	std::vector<BHttpSession> handles;
	handles.push_back(std::move(copy));
	BHttpSession assigned;
	assigned = std::move(moved);
	original.reset();

	// One implementation behind every handle, living on after the first handle: the
	// limit set through it holds back a request made through another.
	auto first = handles[0].Execute(Get(server.BaseUrl()), nullptr, observer.Messenger());
	ASSERT_TRUE(server.WaitForConnectionCount(1));
	auto second = assigned.Execute(Get(server.BaseUrl()), nullptr, observer.Messenger());
	ASSERT_TRUE(observer.WaitForEvent(second.Identity(), UrlEvent::DebugMessage,
		"Request is queued: too many active connections for host"));
	server.Release(0);
	server.Release(1);
	EXPECT_EQ(*first.Body().text, "shared");
	EXPECT_EQ(*second.Body().text, "shared");

	// Released before the third request is made, so its connection passes the hold without
	// stopping.
	server.Release(2);
	// The handle was moved from above and is used again on purpose: the test demands that it still
	// refers to the shared session, not that it is empty.
	auto third = moved.Execute(Get(server.BaseUrl()), nullptr, observer.Messenger());
	EXPECT_EQ(*third.Body().text, "shared");
}


namespace {

// An observer port that keeps the sender of one kind of message waiting until the
// test opens the gate, so that a call can be made at that very point of a request.
class GatePort : public MessageQueuePort {
public:
	// The members are initialised in the order of their declaration, so fOpen exists when its
	// future is taken. Moving fOpened above fOpen would break this.
	explicit GatePort(uint32 gated) : fGated(gated), fOpened(fOpen.get_future().share()) {}

	status_t Post(BMessage&& message) override
	{
		// The flag is changed only for a message of the gated kind, since && stops before
		// exchange() otherwise. The first such message finds false and is held; later ones find
		// true and pass.
		bool gated = message.what == fGated && !fPassed.exchange(true);
		// The message is posted before the sender is stopped, so the test can see it in the port
		// while the session's thread waits here. The session is thus held just after this message
		// and before its next step.
		status_t status = MessageQueuePort::Post(std::move(message));
		if (gated) {
			fReached.set_value();
			fOpened.wait();
		}
		return status;
	}

	// A promise gives out its future once, so this may be called one time per port; a second call
	// would throw. The same is true of Open(), as the promise can be set only once.
	bool WaitUntilReached() { return fReached.get_future().wait_for(10s) == std::future_status::ready; }
	void Open() { fOpen.set_value(); }

private:
	const uint32 fGated;
	std::atomic<bool> fPassed{false};
	std::promise<void> fReached;
	std::promise<void> fOpen;
	std::shared_future<void> fOpened;
};

} // namespace


TEST_F(HttpSessionTest, CancelWhileARedirectIsFollowedEndsTheChain)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/next"}})));
	server.SetDefaultScript(ConnectionScript::Respond(Ok("not wanted")));
	auto port = std::make_shared<GatePort>(UrlEvent::HttpRedirect);

	// The data thread is between reading the redirect and queueing its successor
	// when the cancellation comes.
	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, BMessenger(port));
	ASSERT_TRUE(port->WaitUntilReached());
	// The redirect has been read and posted, but its successor is not yet queued, so the
	// cancellation must be remembered along the chain. If it were tied to the finished hop only,
	// the successor would start and fetch the next response.
	fSession.Cancel(result.Identity());
	port->Open();

	try {
		result.Status();
		FAIL() << "a cancelled chain must not deliver a response";
	} catch (const BNetworkRequestError& error) {
		EXPECT_EQ(error.Type(), BNetworkRequestError::Canceled);
	}
	EXPECT_TRUE(port->WaitFor(UrlEvent::RequestCompleted, kWait).has_value());
	// One connection shows that the successor never got as far as the server.
	EXPECT_EQ(server.ConnectionCount(), 1u);
}


namespace {

// An observer port that looks at the result and the body target the moment each
// message is posted, on the session's thread, before anything else can change.
class ProbePort : public MessageQueuePort {
public:
	// What the result and the target looked like when a message was posted. It is taken on the
	// posting thread, so it shows the order of the session's steps and not what the test happens
	// to see later.
	struct Seen {
		uint32 what;
		bool hasStatus;
		bool hasFields;
		bool hasBody;
		bool targetFree;
	};

	status_t Post(BMessage&& message) override
	{
		// Null until Watch() has been called, so messages posted before that are passed on
		// unrecorded. The events of interest must therefore come later, which the test ensures by
		// holding the response.
		if (const BHttpResult* result = fResult.load()) {
			bool targetFree = true;
			// Asking for the position is just a way to touch the object through its owner. While
			// it is lent, the owner throws BBorrowError, and that is how the probe learns whether
			// the target has been given back.
			try {
				(*fOwner)->Position();
			} catch (const BBorrowError&) {
				targetFree = false;
			}
			std::scoped_lock lock(fSeenLock);
			fSeen.push_back({message.what, result->HasStatus(), result->HasFields(), result->HasBody(),
				targetFree});
		}
		return MessageQueuePort::Post(std::move(message));
	}

	void Watch(const BHttpResult* result, BExclusiveBorrow<BMallocIO>* owner)
	{
		// The plain pointer is written before the atomic one. A posting thread that sees the
		// result pointer is thus sure to see the owner as well.
		fOwner = owner;
		fResult.store(result);
	}

	std::optional<Seen> SeenAt(uint32 what) const
	{
		std::scoped_lock lock(fSeenLock);
		for (const Seen& seen : fSeen) {
			if (seen.what == what)
				return seen;
		}
		return std::nullopt;
	}

private:
	std::atomic<const BHttpResult*> fResult{nullptr};
	BExclusiveBorrow<BMallocIO>* fOwner = nullptr;
	mutable std::mutex fSeenLock;
	std::vector<Seen> fSeen;
};

} // namespace


TEST_F(HttpSessionTest, ResultIsUpdatedAroundEachMessageInItsOrder)
{
	for (bool fails : {false, true}) {
		SCOPED_TRACE(fails ? "body cut off" : "complete");
		ScriptedServer server;
		std::string response = fails ? "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello" : Ok("hello");
		// The hold keeps the status, and all that follows it, back until the port is watching. The
		// response is the complete one or one that declares 10 bytes and brings 5.
		server.AddScript(ConnectionScript().ReadRequest().Hold().Send(response).Close());
		auto port = std::make_shared<ProbePort>();
		auto owner = make_exclusive_borrow<BMallocIO>();

		auto result = fSession.Execute(Get(server.BaseUrl()), BBorrow<BDataIO>(owner), BMessenger(port));
		port->Watch(&result, &owner);
		server.Release(0);
		ASSERT_TRUE(port->WaitFor(UrlEvent::RequestCompleted, kWait).has_value());

		// The status is posted before it is stored; the fields are stored before.
		auto status = port->SeenAt(UrlEvent::HttpStatus);
		ASSERT_TRUE(status.has_value());
		EXPECT_FALSE(status->hasStatus);
		auto fields = port->SeenAt(UrlEvent::HttpFields);
		ASSERT_TRUE(fields.has_value());
		EXPECT_TRUE(fields->hasFields);
		EXPECT_FALSE(fields->targetFree) << "still lent while the body is read";

		// The body, or the error, is stored and the target given back before either is
		// announced.
		uint32 announcing = fails ? UrlEvent::DebugMessage : UrlEvent::RequestCompleted;
		// The message that first announces the end: the error text if the request failed,
		// RequestCompleted if not. At that moment the result must be settled, so that an observer
		// which reacts to the message can read it without waiting.
		auto end = port->SeenAt(announcing);
		ASSERT_TRUE(end.has_value());
		// Also true for the failed request: hasBody tells that the outcome is stored, be it a body
		// or an error.
		EXPECT_TRUE(end->hasBody);
		EXPECT_TRUE(end->targetFree);
		EXPECT_EQ(owner->BufferLength(), 5u);
	}
}


TEST_F(HttpSessionTest, ALostDataSemaphoreEndsEveryRequestAlsoOneBeingHandedOver)
{
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript().ReadRequest().NeverAnswer());

	// Gated on the debug message, this port will stop the data thread while it is reporting the
	// error of this request, in the middle of ending what it held.
	auto runningPort = std::make_shared<GatePort>(UrlEvent::DebugMessage);
	auto running = fSession.Execute(Get(server.BaseUrl()), nullptr, BMessenger(runningPort));
	server.WaitForRequest(0);
	// The control thread is about to hand this one over when the data thread goes.
	auto handedPort = std::make_shared<GatePort>(UrlEvent::ConnectionOpened);
	auto handed = fSession.Execute(Get(server.BaseUrl()), nullptr, BMessenger(handedPort));
	// The second request has been connected and its sender is stopped just before the hand-over.
	// Both threads can now be let go one after the other, in the order that the test needs.
	ASSERT_TRUE(handedPort->WaitUntilReached());

	fSession.InjectFaultForTesting(BHttpSession::InjectedFault::DataSemDeleted);
	// The data thread is ending what it held; the hand-over happens meanwhile.
	ASSERT_TRUE(runningPort->WaitUntilReached());
	// The control thread goes on and hands its request to a data thread that is already ending.
	// The pause of 200000 microseconds, a fifth of a second, gives it time to do so before the
	// data thread is released to finish.
	handedPort->Open();
	snooze(200000);
	runningPort->Open();

	EXPECT_TRUE(runningPort->WaitFor(UrlEvent::RequestCompleted, kWait).has_value());
	EXPECT_TRUE(handedPort->WaitFor(UrlEvent::RequestCompleted, kWait).has_value())
		<< "a request handed over to a data thread that is gone must still end";
	EXPECT_THROW(running.Status(), BRuntimeError);
	EXPECT_THROW(handed.Status(), BRuntimeError);

	// A request made after the loss has to fail as well, and its error names the semaphore that is
	// gone.
	auto later = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	auto messages = fObserver.WaitForCompletion(later.Identity());
	EXPECT_THAT(ErrorText(messages).String(), HasSubstr("Unknown reason that the dataQueueSem is deleted"));
}


TEST_F(HttpSessionTest, ARedirectAfterTheControlThreadIsLostEndsTheChain)
{
	ScriptedServer server;
	// The redirect is held back until the control thread is gone. The data thread is not affected
	// by this fault and can still read the response.
	server.AddScript(ConnectionScript().ReadRequest().Hold()
		.Send(HttpResponse(302, "Found", {{"Location", "/next"}})).Close());
	server.SetDefaultScript(ConnectionScript::Respond(Ok()));
	auto redirected = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	server.WaitForRequest(0);

	fSession.InjectFaultForTesting(BHttpSession::InjectedFault::ControlSemDeleted);
	bigtime_t deadline = system_time() + kWait;
	bool lost = false;
	// The loss is noticed with some delay, so requests are made until one is refused because of
	// it. Only then is it certain that nothing will take the successor from the queue.
	while (!lost && system_time() < deadline) {
		auto probe = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
		lost = ErrorText(fObserver.WaitForCompletion(probe.Identity())).FindFirst("controlQueueSem") >= 0;
	}
	ASSERT_TRUE(lost);

	// Nobody is left to admit the successor: the chain must end, not wait forever.
	server.Release(0);
	auto messages = fObserver.WaitForCompletion(redirected.Identity());
	EXPECT_NE(Find(messages, UrlEvent::HttpRedirect), nullptr);
	EXPECT_THAT(ErrorText(messages).String(), HasSubstr("Unknown reason that the controlQueueSem is deleted"));
	// The chain ends once, although two requests were part of it: the one that was redirected and
	// the one that could not be queued.
	EXPECT_EQ(fObserver.CountCompletions(redirected.Identity()), 1u);
}


// --- Over TLS -----------------------------------------------------------------------

namespace {

class HttpSessionTlsTest : public HttpSessionTest {
protected:
	// OpenSSL takes its default trusted certificates from this variable, so the session accepts
	// the test server's certificate without an option of its own. It is set for the whole process
	// and stays set after the test.
	void SetUp() override { setenv("SSL_CERT_FILE", TestCertificates::Get().CaFile().c_str(), 1); }

	static ScriptedServer::Options TlsOptions()
	{
		ScriptedServer::Options options;
		options.tls = TestCertificates::Get().Server();
		return options;
	}
};

} // namespace


// A body framed by the end of the connection is whole only when TLS says so: a
// close without close_notify (a crashed peer, or a FIN injected on the way) is a
// cut. Framing by length or by chunks tells a cut on its own and stays as it is.
TEST_F(HttpSessionTlsTest, ABodyUntilCloseCutBeforeTheTlsCloseFails)
{
	// 24 bytes, which is 18 in hexadecimal: that is the chunk size written in the chunked case
	// below. A change of the length has to be made there too.
	const std::string body(24, 'b');
	const std::string untilClose = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
	struct Case {
		const char* name;
		std::string bytes;
		bool closeNotify;
		const char* error;	// nullptr: a success with `body`
	};
	// Only the first case depends on how TLS was closed. The third is whole by its length and
	// succeeds without the close message; the last two lack 6 bytes and the closing chunk, and
	// keep the errors they have without TLS.
	const Case cases[] = {
		{"until close, cut", untilClose, false, "The connection was cut before the TLS close"},
		{"until close, closed", untilClose, true, nullptr},
		{"length, whole, cut after", Ok(body), false, nullptr},
		{"length, cut", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n" + body, false,
			"Message body is incomplete; less data received than expected"},
		{"chunked, cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n18\r\n" + body + "\r\n", false,
			"Unexpected end of data: more data was expected"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ScriptedServer server(TlsOptions());
		ConnectionScript script;
		script.ReadRequest().Send(c.bytes);
		if (c.closeNotify)
			script.Close();
		else
			script.CloseWithoutNotify();
		server.AddScript(script);

		auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
		auto messages = fObserver.WaitForCompletion(result.Identity());
		if (c.error == nullptr) {
			EXPECT_TRUE(messages.back().GetBool(UrlEventData::Success, false)) << ErrorText(messages).String();
			ASSERT_TRUE(result.Body().text.has_value());
			EXPECT_EQ(result.Body().text->StdString(), body);
			continue;
		}
		EXPECT_FALSE(messages.back().GetBool(UrlEventData::Success, true));
		EXPECT_THAT(ErrorText(messages).String(), HasSubstr(c.error));
		// In all the failing cases the 24 bytes arrived before the cut, so the partial body is the
		// same even though the errors differ.
		EXPECT_EQ(result.PartialBody().value_or(BString()).StdString(), body) << "what came stays readable";
		if (std::string_view(c.name) == "until close, cut") {
			try {
				result.Body();
				ADD_FAILURE() << "a cut body must not read as a success";
			} catch (const BNetworkRequestError& error) {
				EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
			}
		}
	}
}


namespace {

// This process' socket whose peer is 127.0.0.1:port: the session's connection
// to a scripted server, which a test may then tune.
int
SocketConnectedTo(uint16_t port)
{
	// Goes through all open descriptors of the process. Those that are not connected sockets make
	// getpeername() fail and are passed over. The server's own end does not match either, as its
	// peer is the client's port. The descriptor still belongs to the session and must not be
	// closed by the caller.
	for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
		int fd = std::atoi(entry.path().filename().c_str());
		sockaddr_in peer = {};
		socklen_t length = sizeof(peer);
		if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0
			&& peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
			return fd;
	}
	return -1;
}

// This process' connected socket whose own port is the given one: the server's
// end of a connection to a scripted server.
int
SocketOf(uint16_t port)
{
	for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
		int fd = std::atoi(entry.path().filename().c_str());
		sockaddr_in local = {};
		socklen_t length = sizeof(local);
		sockaddr_in peer = {};
		socklen_t peerLength = sizeof(peer);
		// The listening socket has the same local port, so the port alone is not enough. It has no
		// peer, so getpeername() fails for it, and only the accepted connection is left.
		if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0
			&& local.sin_family == AF_INET && ntohs(local.sin_port) == port
			&& getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
			return fd;
	}
	return -1;
}


// The scheduler state ('R', 'S' ...) of this process' thread with that name.
char
ThreadState(const std::string& name)
{
	// Looks for the first thread whose name is equal to the given one. '?' is returned if there is
	// none or if its state cannot be read, for example because it has just ended.
	for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
		std::ifstream comm(task.path() / "comm");
		std::string taskName;
		std::getline(comm, taskName);
		if (taskName != name)
			continue;
		std::ifstream stat(task.path() / "stat");
		std::string line;
		std::getline(stat, line);
		// The name stands in parentheses and may itself contain spaces or a closing parenthesis,
		// so the last one in the line is used. In "12 (http:data) S 1" the state is the character
		// two places after it, S.
		size_t end = line.rfind(')');
		return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
	}
	return '?';
}

} // namespace


// A TLS 1.3 server asks for a key update in the middle of the body while the
// client's send buffer is full. OpenSSL keeps the answer for the next write, so
// the read goes on at once: the body must arrive whole while the server still
// reads nothing, with no wait for room to write and no spin.
TEST_F(HttpSessionTlsTest, AKeyUpdateAskedForWhileTheSendBufferIsFullHoldsNothingUp)
{
	ScriptedServer::Options options = TlsOptions();
	// A small receive buffer lets the server's window close after few bytes, so the client's send
	// buffer can be filled quickly.
	options.receiveBuffer = 4096;
	ScriptedServer server(options);
	const std::string first(1000, 'a');
	const std::string second(1000, 'b');
	// The script stops twice: after the request, so that the test can fill the send buffer first,
	// and after the second part, so that the server goes on reading nothing until the request has
	// ended. The filler is not TLS data, hence the raw wait for the close.
	server.AddScript(ConnectionScript().ReadRequest().Hold()
		.Send("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + first).KeyUpdate().Send(second)
		.Hold().WaitForCloseRaw());

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	server.WaitForRequest(0);
	const int client = SocketConnectedTo(server.Port());
	// The socket is looked up only after the server has read the request, when the connection
	// surely exists and the handshake is over.
	ASSERT_GE(client, 0);

	// The server reads nothing more: fill its small window and a small send
	// buffer of ours with bytes it will throw away below TLS.
	ASSERT_GT(FillSendBuffer(client, DeadlineIn(kDefaultTimeout)), 0u) << "the window never closed";

	// The first half, the update and the second half; the server's window stays
	// closed, so the update's answer could not go out now.
	server.Release(0);
	// The completion must come before the second release. If the session waited for room to send
	// the answer to the update, it would wait for a server that is not reading.
	auto messages = fObserver.WaitForCompletion(result.Identity());
	EXPECT_TRUE(messages.back().GetBool(UrlEventData::Success, false)) << ErrorText(messages).String();
	server.Release(0);
	ASSERT_TRUE(result.Body().text.has_value());
	EXPECT_EQ(result.Body().text->StdString(), first + second);
}


// A TLS 1.2 server renegotiates in the middle of the body, as servers do to ask
// for a client certificate, while the client's send buffer is full: the
// ClientHello cannot go out, and the read waits for room to write. The server
// reads on and sends nothing more until the new handshake is done: the request
// must go on once there is room, which it cannot while the data thread waits for
// data only.
TEST_F(HttpSessionTlsTest, RenegotiationWhileTheSendBufferIsFullGoesOnOnceThereIsRoom)
{
	ScriptedServer::Options options = TlsOptions();
	options.receiveBuffer = 4096;
	options.tls12 = true;
	ScriptedServer server(options);
	const std::string first(1000, 'a');
	const std::string second(1000, 'b');
	// After the request for a new handshake the server first throws away the raw filler bytes and
	// only then goes on with the handshake. The second half of the body is sent after that, so it
	// can arrive only if the client managed to send its part.
	server.AddScript(ConnectionScript().ReadRequest().Hold()
		.Send("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + first).Renegotiate()
		.DiscardRaw().FinishHandshake().Send(second).Close());

	auto result = fSession.Execute(Get(server.BaseUrl()), nullptr, fObserver.Messenger());
	server.WaitForRequest(0);
	const int client = SocketConnectedTo(server.Port());
	const int peer = SocketOf(server.Port());
	ASSERT_GE(client, 0);
	ASSERT_GE(peer, 0);
	size_t filled = FillSendBuffer(client, DeadlineIn(kDefaultTimeout));
	// The number of filler bytes is kept, because the server must later discard exactly as many.
	// One more or one less would leave it out of step with the TLS records that follow.
	ASSERT_GT(filled, 0u) << "the window never closed";

	// The first half and the HelloRequest. Once it has all been sent and taken
	// from our socket and the data thread sleeps, the ClientHello has met the
	// full buffer.
	server.Release(0);
	bool waiting = false;
	for (auto deadline = DeadlineIn(kDefaultTimeout); !waiting && Clock::now() < deadline;) {
		// Both start at -1, so a failed ioctl() does not look like an empty queue. TIOCOUTQ tells
		// what the server's socket still has to deliver, FIONREAD what lies unread in the
		// client's.
		int unsent = -1;
		int unread = -1;
		ioctl(peer, TIOCOUTQ, &unsent);
		ioctl(client, FIONREAD, &unread);
		// All four have to hold at the same time: the request for a handshake was sent, nothing is
		// on its way, nothing is unread, and the data thread sleeps. If it were still running, it
		// might not have tried to write yet.
		waiting = server.Connection(0).helloRequests == 1 && unsent == 0 && unread == 0
			&& ThreadState("http:data") == 'S';
		if (!waiting)
			std::this_thread::sleep_for(1ms);
	}
	ASSERT_TRUE(waiting) << "the HelloRequest was not taken";

	// The server drops the filler below TLS: room to write, and nothing to read
	// until the new handshake is done.
	server.Discard(0, filled);
	auto messages = fObserver.WaitForCompletion(result.Identity());
	EXPECT_TRUE(messages.back().GetBool(UrlEventData::Success, false)) << ErrorText(messages).String();
	ASSERT_TRUE(result.HasBody());
	EXPECT_EQ(result.PartialBodySize(), 2000);
	// The server side must have come through the second handshake and the close without a TLS
	// error, which the client's complete body alone would not show.
	EXPECT_EQ(server.WaitForConnectionEnd(0).tlsError, "");
}
