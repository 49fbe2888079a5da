// The request serializer against targets that take everything, a byte at a time,
// or alternate blocking and partial writes, and against body streams that run
// long, run short, stall or fail.
#include "HttpSerializer.h"

#include "HttpRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

using namespace BPrivate::Network;

namespace {

constexpr const char* kSerializeOrigin
	= "size_t BPrivate::Network::HttpSerializer::Serialize(BPrivate::Network::HttpBuffer&, "
	  "BDataIO*)";
constexpr const char* kWriteToTargetOrigin
	= "BPrivate::Network::HttpSerializer::_WriteToTarget(BPrivate::Network::HttpBuffer&, "
	  "BDataIO*) const::<lambda(const std::byte*, size_t)>";

// Upper bound on Serialize calls in any test: a serializer that stops making
// progress fails the test instead of hanging it.
constexpr int kMaxCalls = 1000000;


// Decides, call by call, how much of an offered write it takes or which status it
// answers; keeps every byte it took.
class ScriptedTarget : public BDataIO {
public:
	// Given the offered size and the number of the call (from 0), returns the
	// bytes taken (at most the offer) or a status.
	using Policy = std::function<ssize_t(size_t size, int call)>;

	explicit ScriptedTarget(Policy policy) : fPolicy(std::move(policy)) {}

	ssize_t Write(const void* buffer, size_t size) override
	{
		ssize_t result = fPolicy(size, fCalls++);
		if (result > 0)
			fReceived.append(static_cast<const char*>(buffer), static_cast<size_t>(result));
		return result;
	}

	std::string fReceived;
	int fCalls = 0;

private:
	Policy fPolicy;
};


ssize_t
TakeAll(size_t size, int)
{
	return static_cast<ssize_t>(size);
}


// A body stream over a string that can be told to stall or fail on given reads.
class ScriptedBody : public BDataIO {
public:
	explicit ScriptedBody(std::string content) : fContent(std::move(content)) {}

	ssize_t Read(void* buffer, size_t size) override
	{
		int call = fCalls++;
		if (fAnswer) {
			ssize_t answer = fAnswer(call);
			if (answer < 0)
				return answer;
		}
		size_t count = std::min(size, fContent.size() - fPosition);
		std::memcpy(buffer, fContent.data() + fPosition, count);
		fPosition += count;
		return static_cast<ssize_t>(count);
	}

	// Returns a status to answer with, or 0 to read normally.
	std::function<ssize_t(int call)> fAnswer;
	size_t fPosition = 0;
	int fCalls = 0;

private:
	std::string fContent;
};


std::string
Pattern(size_t size)
{
	std::string bytes(size, '\0');
	for (size_t i = 0; i < size; i++)
		bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
	return bytes;
}


BHttpRequest
Upload(std::unique_ptr<BDataIO> body, std::optional<off_t> size)
{
	BHttpRequest request(BUrl("http://127.0.0.1:8080/upload"));
	request.SetMethod(BHttpMethod::Post);
	if (body)
		request.SetRequestBody(std::move(body), "application/octet-stream", size);
	return request;
}


// Calls Serialize until the serializer is complete and checks what every call
// reports: nothing while the header is still going out, and in all exactly the
// body bytes the target took.
void
DriveToCompletion(HttpSerializer& serializer, HttpBuffer& buffer, ScriptedTarget& target,
	size_t headerSize)
{
	size_t reported = 0;
	int calls = 0;
	while (!serializer.Complete()) {
		ASSERT_LT(++calls, kMaxCalls) << "no progress";
		const size_t before = target.fReceived.size();
		size_t written = serializer.Serialize(buffer, &target);
		const size_t after = target.fReceived.size();
		// Only the bytes past the header count.
		const size_t bodyBytes = after > headerSize ? after - std::max(before, headerSize) : 0;
		ASSERT_EQ(written, bodyBytes);
		reported += written;
		ASSERT_EQ(static_cast<off_t>(reported), serializer.BodyBytesTransferred());
	}
	EXPECT_EQ(reported + headerSize, target.fReceived.size());
}

} // namespace


TEST(HttpSerializerTest, LargeBodyArrivesIntactThroughTargetsOfEveryPace)
{
	const std::string body = Pattern(100 * 1024);
	struct Case {
		const char* name;
		ScriptedTarget::Policy policy;
	};
	const Case cases[] = {
		{"takes everything", TakeAll},
		{"one byte per call", [](size_t, int) -> ssize_t { return 1; }},
		{"would block, then part", [](size_t size, int call) -> ssize_t {
			if (call % 2 == 0)
				return B_WOULD_BLOCK;
			return static_cast<ssize_t>(std::min<size_t>(size, 1 + call % 3000));
		}},
		{"interrupted, then half", [](size_t size, int call) -> ssize_t {
			if (call % 3 == 0)
				return B_INTERRUPTED;
			return static_cast<ssize_t>(size / 2 + 1);
		}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		BHttpRequest request = Upload(std::make_unique<ScriptedBody>(body), body.size());
		const std::string header = request.HeaderToString().StdString();

		HttpBuffer buffer;
		HttpSerializer serializer;
		serializer.SetTo(buffer, request);
		EXPECT_TRUE(serializer.IsInitialized());
		EXPECT_EQ(serializer.BodyBytesTotal(), std::optional<off_t>(body.size()));

		ScriptedTarget target(c.policy);
		DriveToCompletion(serializer, buffer, target, header.size());
		ASSERT_EQ(target.fReceived.size(), header.size() + body.size());
		EXPECT_TRUE(target.fReceived.compare(0, header.size(), header) == 0);
		EXPECT_TRUE(target.fReceived.compare(header.size(), body.size(), body) == 0);
		EXPECT_EQ(serializer.BodyBytesTransferred(), static_cast<off_t>(body.size()));

		// Once done, further calls write nothing.
		const size_t received = target.fReceived.size();
		EXPECT_EQ(serializer.Serialize(buffer, &target), 0u);
		EXPECT_EQ(target.fReceived.size(), received);
	}
}


TEST(HttpSerializerTest, TargetTakingEverythingGetsTheWholeRequestInOneCall)
{
	const std::string body = Pattern(3 * kHttpBufferSize + 17);
	BHttpRequest request = Upload(std::make_unique<ScriptedBody>(body), body.size());
	HttpBuffer buffer;
	HttpSerializer serializer;
	serializer.SetTo(buffer, request);
	ScriptedTarget target(TakeAll);

	EXPECT_EQ(serializer.Serialize(buffer, &target), body.size());
	EXPECT_TRUE(serializer.Complete());
	EXPECT_EQ(serializer.BodyBytesTransferred(), *serializer.BodyBytesTotal());
	EXPECT_EQ(target.fReceived, request.HeaderToString().StdString() + body);
}


TEST(HttpSerializerTest, RequestsWithoutBodyOrWithAnEmptyOne)
{
	// No body: done within the call that gets the header out, which returns 0.
	BHttpRequest plain(BUrl("http://127.0.0.1/"));
	HttpBuffer buffer;
	HttpSerializer serializer;
	serializer.SetTo(buffer, plain);
	EXPECT_FALSE(serializer.BodyBytesTotal().has_value());
	ScriptedTarget target(TakeAll);
	EXPECT_EQ(serializer.Serialize(buffer, &target), 0u);
	EXPECT_TRUE(serializer.Complete());
	EXPECT_EQ(target.fReceived, plain.HeaderToString().StdString());

	// A declared size of 0: done in the same call, nothing read from the body.
	auto stream = std::make_unique<ScriptedBody>("never sent");
	ScriptedBody* body = stream.get();
	BHttpRequest empty = Upload(std::move(stream), 0);
	HttpSerializer emptySerializer;
	emptySerializer.SetTo(buffer, empty);
	ScriptedTarget emptyTarget(TakeAll);
	EXPECT_EQ(emptySerializer.Serialize(buffer, &emptyTarget), 0u);
	EXPECT_TRUE(emptySerializer.Complete());
	EXPECT_EQ(emptyTarget.fReceived, empty.HeaderToString().StdString());
	EXPECT_EQ(body->fPosition, 0u);
}


TEST(HttpSerializerTest, PartlyTakenHeaderContinuesWhereTheTargetStopped)
{
	BHttpRequest request = Upload(std::make_unique<ScriptedBody>("abc"), 3);
	const std::string header = request.HeaderToString().StdString();
	HttpBuffer buffer;
	HttpSerializer serializer;
	serializer.SetTo(buffer, request);

	int allowed = 10;
	ScriptedTarget target([&](size_t size, int) -> ssize_t {
		if (allowed == 0)
			return B_WOULD_BLOCK;
		ssize_t taken = std::min<ssize_t>(allowed, static_cast<ssize_t>(size));
		allowed -= static_cast<int>(taken);
		return taken;
	});
	EXPECT_EQ(serializer.Serialize(buffer, &target), 0u);
	EXPECT_FALSE(serializer.Complete());
	EXPECT_EQ(target.fReceived, header.substr(0, 10));

	allowed = 1000;
	EXPECT_EQ(serializer.Serialize(buffer, &target), 3u);
	EXPECT_TRUE(serializer.Complete());
	EXPECT_EQ(target.fReceived, header + "abc");
}


TEST(HttpSerializerTest, StreamLongerThanDeclaredSendsExactlyTheDeclaredBytes)
{
	const std::string content = Pattern(3 * kHttpBufferSize);
	const size_t declared = kHttpBufferSize + 100;
	struct Case {
		const char* name;
		ScriptedTarget::Policy policy;
	};
	const Case cases[] = {
		{"takes everything", TakeAll},
		{"small pieces", [](size_t size, int call) -> ssize_t {
			return call % 2 ? static_cast<ssize_t>(B_WOULD_BLOCK) : static_cast<ssize_t>(std::min<size_t>(size, 700));
		}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto stream = std::make_unique<ScriptedBody>(content);
		ScriptedBody* body = stream.get();
		BHttpRequest request = Upload(std::move(stream), declared);
		const std::string header = request.HeaderToString().StdString();
		HttpBuffer buffer;
		HttpSerializer serializer;
		serializer.SetTo(buffer, request);
		ScriptedTarget target(c.policy);
		DriveToCompletion(serializer, buffer, target, header.size());

		EXPECT_EQ(target.fReceived, header + content.substr(0, declared));
		// Nothing past the declared size was even taken from the stream.
		EXPECT_EQ(body->fPosition, declared);
	}
}


TEST(HttpSerializerTest, TargetWriteFailuresAreNetworkErrors)
{
	struct Case {
		const char* name;
		ssize_t failure;
		int failingCall;
	};
	const Case cases[] = {
		{"0 during the header", 0, 0},
		{"0 during the body", 0, 2},
		{"broken pipe", -EPIPE, 0},
		{"I/O error during the body", B_IO_ERROR, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string body = Pattern(2 * kHttpBufferSize);
		BHttpRequest request = Upload(std::make_unique<ScriptedBody>(body), body.size());
		const size_t headerSize = request.HeaderToString().Size();
		HttpBuffer buffer;
		HttpSerializer serializer;
		serializer.SetTo(buffer, request);
		// The header goes out in the first write, body pieces in the later ones.
		ScriptedTarget target([&](size_t size, int call) -> ssize_t {
			if (call == c.failingCall)
				return c.failure;
			return static_cast<ssize_t>(size);
		});
		try {
			for (int calls = 0; calls < 10; calls++)
				serializer.Serialize(buffer, &target);
			FAIL() << "the failed write went unnoticed";
		} catch (const BNetworkRequestError& error) {
			EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
			EXPECT_EQ(error.ErrorCode(), c.failure);
			EXPECT_STREQ(error.Origin(), kWriteToTargetOrigin);
			EXPECT_STREQ(error.CustomMessage(), "");
		}
		EXPECT_FALSE(serializer.Complete());
		if (c.failingCall == 0)
			EXPECT_EQ(target.fReceived.size(), 0u);
		else
			EXPECT_GT(target.fReceived.size(), headerSize);
	}
}


TEST(HttpSerializerTest, BodyEndingBeforeItsDeclaredSizeIsAnErrorNotASpin)
{
	struct Case {
		const char* name;
		size_t available;
		size_t declared;
		ScriptedTarget::Policy policy;
	};
	const Case cases[] = {
		{"empty stream", 0, 5, TakeAll},
		{"short stream, target takes all", 5000, 20000, TakeAll},
		{"short stream across buffers", 2 * kHttpBufferSize + 3, 3 * kHttpBufferSize, TakeAll},
		{"short stream, slow target", 5000, 20000, [](size_t size, int call) -> ssize_t {
			return call % 2 ? static_cast<ssize_t>(B_WOULD_BLOCK) : static_cast<ssize_t>(std::min<size_t>(size, 999));
		}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string content = Pattern(c.available);
		BHttpRequest request = Upload(std::make_unique<ScriptedBody>(content), c.declared);
		const std::string header = request.HeaderToString().StdString();
		HttpBuffer buffer;
		HttpSerializer serializer;
		serializer.SetTo(buffer, request);
		ScriptedTarget target(c.policy);

		int calls = 0;
		try {
			while (!serializer.Complete()) {
				ASSERT_LT(++calls, kMaxCalls) << "no progress";
				serializer.Serialize(buffer, &target);
			}
			FAIL() << "a short body was reported as sent";
		} catch (const BNetworkRequestError& error) {
			EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
			EXPECT_EQ(error.ErrorCode(), 0);
			EXPECT_STREQ(error.Origin(), kSerializeOrigin);
			EXPECT_EQ(BString(error.CustomMessage()),
				BString("Request body ended after ") << c.available << " of " << c.declared
					<< " bytes");
		}
		EXPECT_FALSE(serializer.Complete());
		// What was sent before the end was noticed is a prefix of the request.
		EXPECT_TRUE((header + content).compare(0, target.fReceived.size(), target.fReceived) == 0);
	}
}


TEST(HttpSerializerTest, BodyStreamFailuresAndStalls)
{
	const std::string content = Pattern(2 * kHttpBufferSize);

	// A failing read is the stream's error, passed on from the buffer.
	{
		auto stream = std::make_unique<ScriptedBody>(content);
		stream->fAnswer = [](int call) -> ssize_t { return call == 1 ? B_IO_ERROR : 0; };
		BHttpRequest request = Upload(std::move(stream), content.size());
		HttpBuffer buffer;
		HttpSerializer serializer;
		serializer.SetTo(buffer, request);
		ScriptedTarget target(TakeAll);
		try {
			serializer.Serialize(buffer, &target);
			FAIL() << "the failed read went unnoticed";
		} catch (const BNetworkRequestError& error) {
			EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
			EXPECT_EQ(error.ErrorCode(), B_IO_ERROR);
			EXPECT_STREQ(error.Origin(), "BDataIO::Read()");
		}
	}

	// A stream with nothing to give right now makes the call return; later calls
	// pick the body up where it stalled.
	{
		auto stream = std::make_unique<ScriptedBody>(content);
		stream->fAnswer = [](int call) -> ssize_t { return call % 3 == 0 ? B_WOULD_BLOCK : 0; };
		BHttpRequest request = Upload(std::move(stream), content.size());
		const std::string header = request.HeaderToString().StdString();
		HttpBuffer buffer;
		HttpSerializer serializer;
		serializer.SetTo(buffer, request);
		ScriptedTarget target(TakeAll);
		DriveToCompletion(serializer, buffer, target, header.size());
		EXPECT_EQ(target.fReceived, header + content);
	}
}


TEST(HttpSerializerTest, MisuseAndRefusedHeaders)
{
	HttpBuffer buffer;
	ScriptedTarget target(TakeAll);

	HttpSerializer unset;
	EXPECT_FALSE(unset.IsInitialized());
	try {
		unset.Serialize(buffer, &target);
		FAIL() << "an uninitialized serializer wrote";
	} catch (const BRuntimeError& error) {
		EXPECT_STREQ(error.Origin(), kSerializeOrigin);
		EXPECT_STREQ(error.Message(), "Invalid state: Uninitialized");
	}

	// A header the request refuses leaves the serializer uninitialized.
	BHttpRequest sizeless = Upload(std::make_unique<ScriptedBody>("abc"), std::nullopt);
	HttpSerializer serializer;
	EXPECT_THROW(serializer.SetTo(buffer, sizeless), BRuntimeError);
	EXPECT_FALSE(serializer.IsInitialized());
	EXPECT_THROW(serializer.Serialize(buffer, &target), BRuntimeError);
	EXPECT_TRUE(target.fReceived.empty());

	// SetTo starts from an empty buffer, whatever it held before.
	buffer.Clear();
	buffer << "left over from an earlier request";
	BHttpRequest request(BUrl("http://127.0.0.1/"));
	serializer.SetTo(buffer, request);
	serializer.Serialize(buffer, &target);
	EXPECT_EQ(target.fReceived, request.HeaderToString().StdString());
}
