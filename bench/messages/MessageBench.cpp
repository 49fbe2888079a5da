// What an observer message costs: building the messages a receive step posts
// (DownloadProgress with three fields, BytesWritten with two), and handing them
// from a posting thread to a handler of a BLooper, which reads their fields as
// the window does. "Port to port" is a message from the moment it is built on the
// sender's thread until the handler has read it on the looper's thread.
#include <NetworkMisc.h>

#include <Application/Handler.h>
#include <Application/Looper.h>
#include <Application/Messenger.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace BPrivate::Network;

namespace {

BMessage
DownloadProgress(int64 numBytes)
{
	BMessage message(UrlEvent::DownloadProgress);
	message.AddInt32(UrlEventData::Id, 1);
	message.AddInt64(UrlEventData::NumBytes, numBytes);
	message.AddInt64(UrlEventData::TotalBytes, 1LL << 30);
	return message;
}


BMessage
BytesWritten(int64 numBytes)
{
	BMessage message(UrlEvent::BytesWritten);
	message.AddInt32(UrlEventData::Id, 1);
	message.AddInt64(UrlEventData::NumBytes, numBytes);
	return message;
}


void
BM_Build(benchmark::State& state)
{
	int64 sum = 0;
	for (auto _ : state) {
		BMessage progress = DownloadProgress(8192);
		BMessage written = BytesWritten(8192);
		sum += progress.GetInt64(UrlEventData::NumBytes, 0) + written.GetInt64(UrlEventData::NumBytes, 0);
		benchmark::DoNotOptimize(progress);
		benchmark::DoNotOptimize(written);
	}
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed(state.iterations() * 2);
}


// Reads what the window reads and counts what it has seen.
class CountingHandler : public BHandler {
public:
	void MessageReceived(BMessage* message) override
	{
		fBytes += message->GetInt64(UrlEventData::NumBytes, 0);
		fId += message->GetInt32(UrlEventData::Id, 0);
		fSeen.fetch_add(1, std::memory_order_release);
	}

	uint64 Seen() const { return fSeen.load(std::memory_order_acquire); }

private:
	std::atomic<uint64> fSeen{0};
	int64 fBytes = 0;
	int64 fId = 0;
};


class CountingLooper : public BLooper {
public:
	CountingLooper() : BLooper("bench-observer") { AddHandler(&fHandler); }
	~CountingLooper() override { Quit(); }

	CountingHandler fHandler;
};


// Each iteration posts the two messages of one receive step. The handler is never
// let fall more than kLag messages behind, so the figure is that of the slower of
// the two threads, not of an ever longer queue.
void
BM_PortToPort(benchmark::State& state)
{
	constexpr uint64 kLag = 1024;
	CountingLooper looper;
	looper.Run();
	BMessenger messenger(&looper.fHandler);
	uint64 posted = 0;
	for (auto _ : state) {
		messenger.SendMessage(DownloadProgress(8192));
		messenger.SendMessage(BytesWritten(8192));
		posted += 2;
		if (posted % kLag == 0) {
			while (looper.fHandler.Seen() + kLag < posted)
				std::this_thread::yield();
		}
	}
	while (looper.fHandler.Seen() < posted)
		std::this_thread::yield();
	state.SetItemsProcessed(static_cast<int64_t>(posted));
}


// As the session's data thread posts: a turn of 64 receive steps, its 128
// messages handed over at once, with one wake-up of the looper at the end of the
// turn (when it sleeps).
void
BM_PortToPortByTurn(benchmark::State& state)
{
	constexpr int kStepsPerTurn = 64;
	constexpr uint64 kLag = 1024;
	CountingLooper looper;
	looper.Run();
	BMessenger messenger(&looper.fHandler);
	std::vector<BMessage> turn;
	turn.reserve(2 * kStepsPerTurn);
	uint64 posted = 0;
	for (auto _ : state) {
		{
			BMessageWakeUpBatch wakeUps;
			for (int step = 0; step < kStepsPerTurn; step++) {
				turn.push_back(DownloadProgress(8192));
				turn.push_back(BytesWritten(8192));
			}
			messenger.SendMessages(turn.data(), turn.size());
		}
		posted += turn.size();
		turn.clear();
		while (looper.fHandler.Seen() + kLag < posted)
			std::this_thread::yield();
	}
	while (looper.fHandler.Seen() < posted)
		std::this_thread::yield();
	state.SetItemsProcessed(static_cast<int64_t>(posted));
}

} // namespace

BENCHMARK(BM_Build)->Name("messages/build");
BENCHMARK(BM_PortToPort)->Name("messages/port-to-port")->UseRealTime();
BENCHMARK(BM_PortToPortByTurn)->Name("messages/port-to-port-by-turn")->UseRealTime();
