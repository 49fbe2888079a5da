// The transfer buffer: line splitting, capacity accounting and the read and write
// paths with sources and consumers that misbehave in the ways sockets do.
#include "HttpBuffer.h"

#include "ErrorsExt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

using namespace BPrivate::Network;

namespace {

constexpr const char* kWriteToOrigin
	= "size_t BPrivate::Network::HttpBuffer::WriteTo(BPrivate::Network::HttpTransferFunction, "
	  "std::optional<long unsigned int>)";
constexpr const char* kAppendOrigin
	= "BPrivate::Network::HttpBuffer& BPrivate::Network::HttpBuffer::operator<<(const "
	  "std::string_view&)";


// Answers each Read with the next scripted step: either bytes to deliver (cut to the
// size asked for) or a status. Records every size it was asked for.
class ScriptedSource : public BDataIO {
public:
	struct Step {
		std::string bytes;
		ssize_t status = 0;
	};

	void Deliver(std::string bytes) { fSteps.push_back({std::move(bytes), 0}); }
	void Answer(ssize_t status) { fSteps.push_back({std::string(), status}); }

	ssize_t Read(void* buffer, size_t size) override
	{
		fAsked.push_back(size);
		if (fSteps.empty())
			return 0;
		Step step = fSteps.front();
		fSteps.pop_front();
		if (step.bytes.empty())
			return step.status;
		size_t count = std::min(size, step.bytes.size());
		std::memcpy(buffer, step.bytes.data(), count);
		return static_cast<ssize_t>(count);
	}

	const std::vector<size_t>& Asked() const { return fAsked; }

private:
	std::deque<Step> fSteps;
	std::vector<size_t> fAsked;
};


std::string
Unread(const HttpBuffer& buffer)
{
	return std::string(buffer.Data());
}

} // namespace


TEST(HttpBufferTest, WriteToOnEmptyBufferNeverCallsTheFunction)
{
	HttpBuffer buffer(16);
	bool called = false;
	EXPECT_EQ(buffer.WriteTo([&](const std::byte*, size_t) {
		called = true;
		return size_t(0);
	}), 0u);
	EXPECT_FALSE(called);

	// Fully consumed is the same as empty.
	buffer << "ab";
	buffer.WriteTo([](const std::byte*, size_t size) { return size; });
	EXPECT_EQ(buffer.WriteTo([&](const std::byte*, size_t) {
		called = true;
		return size_t(0);
	}), 0u);
	EXPECT_FALSE(called);
}


TEST(HttpBufferTest, WriteToConsumesOnlyWhatTheFunctionTakes)
{
	HttpBuffer buffer(32);
	buffer << "0123456789";

	std::string seen;
	size_t offered = 0;
	EXPECT_EQ(buffer.WriteTo([&](const std::byte* data, size_t size) {
		offered = size;
		seen.assign(reinterpret_cast<const char*>(data), size);
		return size_t(3);
	}), 3u);
	EXPECT_EQ(offered, 10u);
	EXPECT_EQ(seen, "0123456789");
	EXPECT_EQ(buffer.RemainingBytes(), 7u);
	EXPECT_EQ(Unread(buffer), "3456789");

	// maxSize cuts the offer; the next offer starts where the last one stopped.
	EXPECT_EQ(buffer.WriteTo([&](const std::byte* data, size_t size) {
		offered = size;
		seen.assign(reinterpret_cast<const char*>(data), size);
		return size;
	}, 4), 4u);
	EXPECT_EQ(offered, 4u);
	EXPECT_EQ(seen, "3456");
	EXPECT_EQ(Unread(buffer), "789");

	// A maxSize above what is unread offers only the unread bytes.
	EXPECT_EQ(buffer.WriteTo([&](const std::byte*, size_t size) {
		offered = size;
		return size;
	}, 1000), 3u);
	EXPECT_EQ(offered, 3u);
	EXPECT_EQ(buffer.RemainingBytes(), 0u);
}


TEST(HttpBufferTest, WriteToRefusesAnOverReportAndKeepsTheBytes)
{
	HttpBuffer buffer(32);
	buffer << "0123456789";
	try {
		buffer.WriteTo([](const std::byte*, size_t size) { return size + 1; }, 5);
		FAIL() << "an over-report was accepted";
	} catch (const BRuntimeError& error) {
		EXPECT_STREQ(error.Origin(), kWriteToOrigin);
		EXPECT_STREQ(error.Message(), "More bytes written than were made available");
	}
	EXPECT_EQ(Unread(buffer), "0123456789");

	// A consumer's own exception passes through unchanged and consumes nothing.
	EXPECT_THROW(buffer.WriteTo([](const std::byte*, size_t) -> size_t {
		throw std::runtime_error("sink failed");
	}), std::runtime_error);
	EXPECT_EQ(Unread(buffer), "0123456789");
}


TEST(HttpBufferTest, GetNextLineTakesOnlyCompleteCrLfLines)
{
	struct Case {
		const char* name;
		std::string input;
		std::optional<std::string> line;
		std::string rest;
	};
	const Case cases[] = {
		{"line then more", "abc\r\ndef", "abc", "def"},
		{"lone LF is no line end", "abc\n", std::nullopt, "abc\n"},
		{"empty line is a value", "\r\n", "", ""},
		{"CR as last byte is no line end", "abc\r", std::nullopt, "abc\r"},
		{"CR inside the line stays", "a\rb\r\n", "a\rb", ""},
		{"CR right before the CR LF", "\r\r\nx", "\r", "x"},
		{"LF before CR", "a\n\r\nb", "a\n", "b"},
		{"zero byte inside the line", std::string("a\0b\r\n", 5), std::string("a\0b", 3), ""},
		{"nothing at all", "", std::nullopt, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		HttpBuffer buffer(64);
		buffer << c.input;
		std::optional<BString> line = buffer.GetNextLine();
		ASSERT_EQ(line.has_value(), c.line.has_value());
		if (line) {
			EXPECT_EQ(line->StdString(), *c.line);
		}
		EXPECT_EQ(Unread(buffer), c.rest);
	}
}


TEST(HttpBufferTest, GetNextLineWalksSuccessiveLinesAndWaitsForTheRest)
{
	HttpBuffer buffer(64);
	buffer << "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbo";
	EXPECT_EQ(buffer.GetNextLine()->StdString(), "HTTP/1.1 200 OK");
	EXPECT_EQ(buffer.GetNextLine()->StdString(), "A: 1");
	EXPECT_EQ(buffer.GetNextLine()->StdString(), "");
	EXPECT_FALSE(buffer.GetNextLine());
	EXPECT_EQ(Unread(buffer), "bo");

	// A line end split over two appends is found once both halves are there.
	HttpBuffer split(64);
	split << "abc\r";
	EXPECT_FALSE(split.GetNextLine());
	split << "\n";
	EXPECT_EQ(split.GetNextLine()->StdString(), "abc");
}


TEST(HttpBufferTest, AppendFillsExactlyToCapacityAndNeverCompacts)
{
	HttpBuffer buffer(8);
	buffer << "abc" << "defgh";
	EXPECT_EQ(buffer.RemainingBytes(), 8u);
	EXPECT_EQ(Unread(buffer), "abcdefgh");

	// Consume everything: the consumed bytes still count against the capacity.
	buffer.WriteTo([](const std::byte*, size_t size) { return size; });
	try {
		buffer << "x";
		FAIL() << "appended past the capacity";
	} catch (const BNetworkRequestError& error) {
		EXPECT_EQ(error.Type(), BNetworkRequestError::ProtocolError);
		EXPECT_EQ(error.ErrorCode(), 0);
		EXPECT_STREQ(error.Origin(), kAppendOrigin);
		EXPECT_STREQ(error.CustomMessage(), "No capacity left in buffer to append data.");
	}
	EXPECT_EQ(buffer.RemainingBytes(), 0u);

	// One byte over the free space appends none of it.
	HttpBuffer partial(8);
	partial << "abcde";
	EXPECT_THROW(partial << "fghi", BNetworkRequestError);
	EXPECT_EQ(Unread(partial), "abcde");
	partial << "fgh";
	EXPECT_EQ(Unread(partial), "abcdefgh");

	// Flush gives the consumed space back.
	partial.WriteTo([](const std::byte*, size_t) { return size_t(6); });
	partial.Flush();
	EXPECT_EQ(Unread(partial), "gh");
	partial << "123456";
	EXPECT_EQ(Unread(partial), "gh123456");
}


TEST(HttpBufferTest, ReadFromAsksForTheFreeSpaceAfterCompacting)
{
	HttpBuffer buffer(10);
	buffer << "abcdef";
	buffer.WriteTo([](const std::byte*, size_t) { return size_t(4); });

	ScriptedSource source;
	source.Deliver("0123456789");
	// "ef" is unread; compaction frees the four consumed bytes, so 8 are asked for.
	EXPECT_EQ(buffer.ReadFrom(&source), 8);
	EXPECT_EQ(source.Asked(), std::vector<size_t>({8}));
	EXPECT_EQ(Unread(buffer), "ef01234567");

	// maxSize below the free space cuts the request.
	buffer.Clear();
	source.Deliver("xyzxyzxyz");
	EXPECT_EQ(buffer.ReadFrom(&source, 3), 3);
	EXPECT_EQ(source.Asked().back(), 3u);
	EXPECT_EQ(Unread(buffer), "xyz");

	// maxSize above the free space asks for the free space only.
	source.Deliver("0123456789");
	EXPECT_EQ(buffer.ReadFrom(&source, 100), 7);
	EXPECT_EQ(source.Asked().back(), 7u);
	EXPECT_EQ(Unread(buffer), "xyz0123456");
}


TEST(HttpBufferTest, ReadFromIssuesAZeroSizedReadWhenNothingFits)
{
	// Unread bytes fill the whole capacity.
	HttpBuffer full(4);
	full << "abcd";
	ScriptedSource source;
	source.Answer(0);
	EXPECT_EQ(full.ReadFrom(&source), 0);
	EXPECT_EQ(source.Asked(), std::vector<size_t>({0}));
	EXPECT_EQ(Unread(full), "abcd");

	// maxSize 0 on an empty buffer.
	HttpBuffer empty(4);
	source.Answer(0);
	EXPECT_EQ(empty.ReadFrom(&source, 0), 0);
	EXPECT_EQ(source.Asked().back(), 0u);
	EXPECT_EQ(empty.RemainingBytes(), 0u);
}


TEST(HttpBufferTest, ReadFromPassesStatusesThroughAndRetriesInterrupts)
{
	HttpBuffer buffer(16);
	buffer << "ab";
	ScriptedSource source;

	source.Answer(B_WOULD_BLOCK);
	EXPECT_EQ(buffer.ReadFrom(&source), B_WOULD_BLOCK);
	EXPECT_EQ(Unread(buffer), "ab");

	source.Answer(0);
	EXPECT_EQ(buffer.ReadFrom(&source), 0);
	EXPECT_EQ(Unread(buffer), "ab");

	// Interrupted reads are repeated with the same size until a real answer comes.
	source.Answer(B_INTERRUPTED);
	source.Answer(B_INTERRUPTED);
	source.Deliver("cd");
	EXPECT_EQ(buffer.ReadFrom(&source), 2);
	EXPECT_EQ(Unread(buffer), "abcd");
	const std::vector<size_t>& asked = source.Asked();
	ASSERT_EQ(asked.size(), 5u);
	EXPECT_EQ(asked[2], 14u);
	EXPECT_EQ(asked[3], 14u);
	EXPECT_EQ(asked[4], 14u);

	source.Answer(B_INTERRUPTED);
	source.Answer(B_WOULD_BLOCK);
	EXPECT_EQ(buffer.ReadFrom(&source), B_WOULD_BLOCK);
}


TEST(HttpBufferTest, ReadFromFailureThrowsANetworkErrorAndStoresNothing)
{
	const ssize_t failures[] = {B_IO_ERROR, -ECONNRESET, B_ERROR};
	for (ssize_t failure : failures) {
		SCOPED_TRACE(failure);
		HttpBuffer buffer(16);
		buffer << "ab";
		ScriptedSource source;
		source.Answer(failure);
		try {
			buffer.ReadFrom(&source);
			FAIL() << "a failed read was not reported";
		} catch (const BNetworkRequestError& error) {
			EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
			EXPECT_EQ(error.ErrorCode(), failure);
			EXPECT_STREQ(error.Origin(), "BDataIO::Read()");
			EXPECT_STREQ(error.CustomMessage(), "");
		}
		EXPECT_EQ(Unread(buffer), "ab");
	}
}


TEST(HttpBufferTest, StorageStaysInPlaceThroughFillsAndCompactions)
{
	// Consumers keep pointers into the buffer between calls; the storage must never
	// move, however often it is filled, drained and compacted.
	HttpBuffer buffer(kHttpBufferSize);
	ScriptedSource source;
	source.Deliver(std::string(kHttpBufferSize, 'a'));
	ASSERT_EQ(buffer.ReadFrom(&source), static_cast<ssize_t>(kHttpBufferSize));
	const char* front = buffer.Data().data();

	for (int round = 0; round < 20; round++) {
		buffer.WriteTo([](const std::byte*, size_t size) { return size / 2 + 1; });
		source.Deliver(std::string(kHttpBufferSize, 'b'));
		buffer.ReadFrom(&source);
		EXPECT_EQ(buffer.RemainingBytes(), kHttpBufferSize);
		EXPECT_EQ(buffer.Data().data(), front);
	}
	buffer.Clear();
	buffer << std::string(kHttpBufferSize, 'c');
	EXPECT_EQ(buffer.Data().data(), front);
}


TEST(HttpBufferTest, EmptyViewsAndImpossibleCapacity)
{
	HttpBuffer buffer(8);
	EXPECT_TRUE(buffer.Data().empty());
	EXPECT_EQ(buffer.Data().data(), nullptr);

	buffer << "abc";
	buffer.WriteTo([](const std::byte*, size_t size) { return size; });
	EXPECT_EQ(buffer.Data().data(), nullptr);
	buffer.Flush();
	EXPECT_EQ(buffer.RemainingBytes(), 0u);

	EXPECT_THROW(HttpBuffer(static_cast<size_t>(-1)), std::length_error);
}


TEST(HttpBufferTest, MovedBufferKeepsItsBytesAndTheSourceHoldsNone)
{
	HttpBuffer buffer(8);
	buffer << "abc";
	HttpBuffer moved(std::move(buffer));
	EXPECT_EQ(Unread(moved), "abc");
	moved << "defgh";
	EXPECT_EQ(moved.RemainingBytes(), 8u);

	// The moved-from buffer has no capacity left: nothing can be stored in it.
	EXPECT_EQ(buffer.RemainingBytes(), 0u);
	EXPECT_THROW(buffer << "x", BNetworkRequestError);
}
