// Messengers, the looper and the waitable queue port: delivery in order from many
// threads, sends that never block, and targets that are gone.
#include <Application/Handler.h>
#include <Application/Looper.h>
#include <Application/MessageQueuePort.h>
#include <Application/Messenger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr uint32 kWork = 0x574F524B;    // 'WORK'
constexpr uint32 kDone = 0x444F4E45;    // 'DONE'
constexpr uint32 kBlock = 0x424C434B;   // 'BLCK'
constexpr bigtime_t kPatience = 10000000; // a deadline only a fault reaches


// Hands every message on to a queue port, with the thread that received it.
class ForwardingHandler : public BHandler {
public:
	explicit ForwardingHandler(BMessenger target) : fTarget(std::move(target)) {}

	void MessageReceived(BMessage* message) override
	{
		BMessage copy(*message);
		copy.AddBool("on looper thread", Looper() != nullptr && Looper()->IsLooperThread());
		fTarget.SendMessage(std::move(copy));
	}

private:
	BMessenger fTarget;
};


// A looper whose own messages are forwarded, and which can be held inside a
// delivery until the test lets it go.
class TestLooper : public BLooper {
public:
	explicit TestLooper(BMessenger target) : BLooper("test looper"), fTarget(std::move(target)) {}
	~TestLooper() override { Quit(); }

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kBlock) {
			std::unique_lock lock(fLock);
			fBlocked = true;
			fCondition.notify_all();
			fCondition.wait(lock, [this] { return fReleased; });
		}
		BMessage copy(*message);
		copy.AddBool("on looper thread", IsLooperThread());
		fTarget.SendMessage(std::move(copy));
	}

	bool QuitRequested() override { return fAllowQuit; }

	void WaitUntilBlocked()
	{
		std::unique_lock lock(fLock);
		fCondition.wait(lock, [this] { return fBlocked; });
	}

	void Release()
	{
		std::scoped_lock lock(fLock);
		fReleased = true;
		fCondition.notify_all();
	}

	std::atomic<bool> fAllowQuit{true};

private:
	BMessenger fTarget;
	std::mutex fLock;
	std::condition_variable fCondition;
	bool fBlocked = false;
	bool fReleased = false;
};


TEST(MessengerTest, MessengerWithoutPortIsInvalidAndFailsAtOnce)
{
	BMessenger messenger;
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_PORT_ID);
	BMessage message(kWork);
	EXPECT_EQ(messenger.SendMessage(&message), B_BAD_PORT_ID);
	EXPECT_EQ(messenger.SendMessage(nullptr), B_BAD_VALUE);
}


TEST(MessengerTest, QueuePortRecordsInOrderAndReadsWithCursor)
{
	auto [port, messenger] = MessageQueuePort::Create();
	EXPECT_TRUE(messenger.IsValid());
	for (int32 i = 0; i < 5; i++) {
		BMessage message(i == 3 ? kDone : kWork);
		message.AddInt32("i", i);
		ASSERT_EQ(messenger.SendMessage(&message), B_OK);
	}
	// The copy sent is independent of the caller's message.
	std::optional<BMessage> first = port->Wait(0);
	ASSERT_TRUE(first);
	EXPECT_EQ(first->GetInt32("i", -1), 0);

	std::optional<BMessage> done = port->WaitFor(kDone, 0);
	ASSERT_TRUE(done);
	EXPECT_EQ(done->GetInt32("i", -1), 3);
	EXPECT_EQ(port->CountUnread(), 1u);
	EXPECT_EQ(port->Wait(0)->GetInt32("i", -1), 4);
	EXPECT_FALSE(port->Wait(0));
	EXPECT_FALSE(port->WaitFor(kDone, 0));

	// Everything stays in the history, read or passed over.
	std::vector<uint32> expected = {kWork, kWork, kWork, kDone, kWork};
	EXPECT_EQ(port->Codes(), expected);
	ASSERT_EQ(port->History().size(), 5u);
	EXPECT_EQ(port->History()[2].GetInt32("i", -1), 2);
}


TEST(MessengerTest, QueuePortWaitHonoursItsDeadlineAndWakesOnPost)
{
	auto [port, messenger] = MessageQueuePort::Create();

	auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(port->Wait(50000));
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(50000));

	// A message that is not the one asked for does not end WaitFor early.
	messenger.SendMessage(kWork);
	start = std::chrono::steady_clock::now();
	EXPECT_FALSE(port->WaitFor(kDone, 50000));
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(50000));

	std::thread poster([messenger = messenger] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		messenger.SendMessage(kDone);
	});
	std::optional<BMessage> message = port->WaitFor(kDone, kPatience);
	poster.join();
	ASSERT_TRUE(message);
	EXPECT_EQ(message->what, kDone);
}


TEST(MessengerTest, ClosedQueuePortRefusesPostsAndWakesWaiters)
{
	auto [port, messenger] = MessageQueuePort::Create();
	messenger.SendMessage(kWork);

	std::optional<BMessage> waited;
	std::thread waiter([&port = port, &waited] {
		port->WaitFor(kWork);
		waited = port->Wait(B_INFINITE_TIMEOUT); // ends only through Close()
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	port->Close();
	waiter.join();
	EXPECT_FALSE(waited);

	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_PORT_ID);
	EXPECT_EQ(port->Codes().size(), 1u);
}


TEST(MessengerTest, LooperDeliversEachSendersMessagesInOrder)
{
	auto [port, observer] = MessageQueuePort::Create();
	TestLooper looper(observer);
	ForwardingHandler handler(observer);
	looper.AddHandler(&handler);
	ASSERT_EQ(looper.Run(), B_OK);
	EXPECT_EQ(looper.Run(), B_BUSY);

	// Senders post to the handler through the looper, to the looper itself through
	// its messenger, or hand batches to either messenger at once; all paths share
	// one queue.
	constexpr int32 kSenders = 6;
	constexpr int32 kPerSender = 500;
	BMessenger messenger = looper.Messenger();
	BMessenger handlerMessenger(&handler);
	std::vector<std::thread> senders;
	for (int32 sender = 0; sender < kSenders; sender++) {
		senders.emplace_back([&looper, &handler, messenger, handlerMessenger, sender] {
			std::vector<BMessage> batch;
			for (int32 i = 0; i < kPerSender; i++) {
				BMessage message(kWork);
				message.AddInt32("sender", sender);
				message.AddInt32("i", i);
				if (sender >= 4) {
					batch.push_back(std::move(message));
					if (batch.size() == 7 || i == kPerSender - 1) {
						const BMessenger& target = sender == 4 ? handlerMessenger : messenger;
						ASSERT_EQ(target.SendMessages(batch.data(), batch.size()), B_OK);
						batch.clear();
					}
					continue;
				}
				status_t status = sender % 2 == 0
					? looper.PostMessage(std::move(message), &handler)
					: messenger.SendMessage(std::move(message));
				ASSERT_EQ(status, B_OK);
			}
		});
	}
	for (std::thread& sender : senders)
		sender.join();
	looper.PostMessage(kDone);
	ASSERT_TRUE(port->WaitFor(kDone, kPatience));

	std::vector<int32> next(kSenders, 0);
	int32 received = 0;
	for (const BMessage& message : port->History()) {
		if (message.what != kWork)
			continue;
		received++;
		EXPECT_TRUE(message.GetBool("on looper thread", false));
		int32 sender = message.GetInt32("sender", -1);
		ASSERT_GE(sender, 0);
		EXPECT_EQ(message.GetInt32("i", -1), next[sender]) << "sender " << sender;
		next[sender] = message.GetInt32("i", -1) + 1;
	}
	EXPECT_EQ(received, kSenders * kPerSender);
	looper.RemoveHandler(&handler);
}


// Inside a wake-up batch, posts are queued at once but the sleeping reader is
// woken only when the outermost batch ends; nothing may be lost on the way, in
// either port, and the order stays.
TEST(MessengerTest, MessagesPostedInAWakeUpBatchArriveInOrderWhenItEnds)
{
	auto [port, observer] = MessageQueuePort::Create();
	TestLooper looper(observer);
	ForwardingHandler handler(observer);
	looper.AddHandler(&handler);
	looper.Run();
	// Delivered, so the looper's thread goes back to sleep on its empty queue.
	looper.PostMessage(kDone);
	ASSERT_TRUE(port->WaitFor(kDone, kPatience));

	BMessenger toHandler(&handler);
	BMessenger toLooper = looper.Messenger();
	{
		BMessageWakeUpBatch outer;
		{
			BMessageWakeUpBatch inner;
			for (int32 i = 0; i < 50; i++) {
				BMessage message(kWork);
				message.AddInt32("i", i);
				ASSERT_EQ((i % 2 == 0 ? toHandler : toLooper).SendMessage(std::move(message)), B_OK);
			}
		}
		std::vector<BMessage> batch;
		for (int32 i = 50; i < 100; i++) {
			batch.push_back(BMessage(kWork));
			batch.back().AddInt32("i", i);
		}
		ASSERT_EQ(toHandler.SendMessages(batch.data(), batch.size()), B_OK);
	}

	int32 next = 0;
	while (next < 100) {
		std::optional<BMessage> message = port->WaitFor(kWork, kPatience);
		ASSERT_TRUE(message.has_value()) << "lost after message " << next;
		EXPECT_EQ(message->GetInt32("i", -1), next);
		next++;
	}
	looper.RemoveHandler(&handler);
}


TEST(MessengerTest, SendingNeverBlocksWhileTheLooperIsBusy)
{
	auto [port, observer] = MessageQueuePort::Create();
	TestLooper looper(observer);
	looper.Run();
	BMessenger messenger = looper.Messenger();
	ASSERT_EQ(messenger.SendMessage(kBlock), B_OK);
	looper.WaitUntilBlocked();

	// With the looper's thread held, a bounded or blocking queue would hang here.
	for (int32 i = 0; i < 100000; i++)
		ASSERT_EQ(messenger.SendMessage(kWork), B_OK);
	messenger.SendMessage(kDone);
	looper.Release();

	ASSERT_TRUE(port->WaitFor(kDone, kPatience));
	EXPECT_EQ(port->Codes().size(), 100002u);
}


TEST(MessengerTest, QuitDeliversWhatIsQueuedThenRefusesSends)
{
	auto [port, observer] = MessageQueuePort::Create();
	auto looper = std::make_unique<TestLooper>(observer);
	BMessenger messenger = looper->Messenger();
	// Messages posted before Run() wait for the thread.
	messenger.SendMessage(kBlock);
	messenger.SendMessage(kWork);
	messenger.SendMessage(kWork);
	looper->Run();
	looper->WaitUntilBlocked();

	std::thread quitter([&looper] { looper->Quit(); });
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// The port closes at once, although the thread is still busy.
	EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_PORT_ID);
	EXPECT_FALSE(messenger.IsValid());
	looper->Release();
	quitter.join();

	std::vector<uint32> expected = {kBlock, kWork, kWork};
	EXPECT_EQ(port->Codes(), expected);

	// Once the looper is gone, its messenger still fails at once.
	looper.reset();
	EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_PORT_ID);
	EXPECT_EQ(port->Codes().size(), 3u);
}


TEST(MessengerTest, QuitRequestedDecidesWhetherTheLooperEnds)
{
	auto [port, observer] = MessageQueuePort::Create();
	TestLooper looper(observer);
	looper.Run();
	BMessenger messenger = looper.Messenger();

	looper.fAllowQuit = false;
	messenger.SendMessage(B_QUIT_REQUESTED);
	messenger.SendMessage(kWork);
	ASSERT_TRUE(port->WaitFor(kWork, kPatience));
	EXPECT_TRUE(messenger.IsValid());

	// Allowed, it quits from its own thread: the port closes without a join.
	looper.fAllowQuit = true;
	messenger.SendMessage(B_QUIT_REQUESTED);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (messenger.IsValid() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_PORT_ID);
	// The quit message itself is never handed to MessageReceived.
	EXPECT_EQ(port->Codes(), std::vector<uint32>{kWork});
}


TEST(MessengerTest, MessagesForRemovedOrForeignHandlersAreNotDelivered)
{
	auto [port, observer] = MessageQueuePort::Create();
	TestLooper looper(observer);
	auto handler = std::make_unique<ForwardingHandler>(observer);
	ForwardingHandler foreign(observer);
	looper.AddHandler(handler.get());
	EXPECT_EQ(handler->Looper(), &looper);
	EXPECT_EQ(looper.CountHandlers(), 2);
	EXPECT_EQ(looper.PostMessage(BMessage(kWork), &foreign), B_BAD_HANDLER);

	// Queued for the handler, which is destroyed before the looper runs.
	ASSERT_EQ(looper.PostMessage(BMessage(kWork), handler.get()), B_OK);
	handler.reset();
	EXPECT_EQ(looper.CountHandlers(), 1);
	looper.PostMessage(kDone);
	looper.Run();

	ASSERT_TRUE(port->WaitFor(kDone, kPatience));
	EXPECT_EQ(port->Codes(), std::vector<uint32>{kDone});
}


// A handler deleted while a message for it waits, and a new one added at the very
// same address: the message belongs to the one that is gone. The sequence runs in
// a delivery on the looper's thread, as a window's code would do it.
TEST(MessengerTest, AMessageForADeletedHandlerNeverReachesItsSuccessor)
{
	constexpr uint32 kStale = 0x5354414C;   // 'STAL'
	constexpr uint32 kFresh = 0x46524553;   // 'FRES'
	auto [port, observer] = MessageQueuePort::Create();
	alignas(ForwardingHandler) unsigned char storage[sizeof(ForwardingHandler)];
	auto* first = new (storage) ForwardingHandler(observer);

	struct ReplacingLooper : BLooper {
		ReplacingLooper(BMessenger target, void* storage, BMessenger toFirst)
			: BLooper("replacing"), fTarget(std::move(target)), fStorage(storage),
			  fToFirst(std::move(toFirst))
		{
		}
		~ReplacingLooper() override
		{
			Quit();
			if (fSecond != nullptr)
				fSecond->~ForwardingHandler();
		}

		void MessageReceived(BMessage* message) override
		{
			if (message->what != kWork) {
				fTarget.SendMessage(BMessage(*message));
				return;
			}
			EXPECT_EQ(fToFirst.SendMessage(kStale), B_OK);
			static_cast<ForwardingHandler*>(fStorage)->~ForwardingHandler();
			fSecond = new (fStorage) ForwardingHandler(fTarget);
			AddHandler(fSecond);
			EXPECT_EQ(BMessenger(fSecond).SendMessage(kFresh), B_OK);
			PostMessage(kDone);
		}

		BMessenger fTarget;
		void* fStorage;
		BMessenger fToFirst;
		ForwardingHandler* fSecond = nullptr;
	};

	{
		// The messenger is made while the first handler belongs to the looper.
		auto looper = std::make_unique<ReplacingLooper>(observer, storage, BMessenger());
		looper->AddHandler(first);
		looper->fToFirst = BMessenger(first);
		ASSERT_TRUE(looper->fToFirst.IsValid());
		looper->Run();
		ASSERT_EQ(looper->PostMessage(kWork), B_OK);
		ASSERT_TRUE(port->WaitFor(kDone, kPatience));
		ASSERT_NE(looper->fSecond, nullptr);
		EXPECT_EQ(static_cast<void*>(looper->fSecond), static_cast<void*>(storage));
	}
	EXPECT_EQ(port->Codes(), (std::vector<uint32>{kFresh, kDone}));
}


TEST(MessengerTest, RemovingAHandlerWaitsForItsDelivery)
{
	auto [port, observer] = MessageQueuePort::Create();
	BLooper looper("remove");
	struct SlowHandler : BHandler {
		std::atomic<bool> inside{false};
		std::atomic<bool> finished{false};
		void MessageReceived(BMessage*) override
		{
			inside = true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			finished = true;
		}
	} handler;
	looper.AddHandler(&handler);
	looper.Run();
	looper.PostMessage(BMessage(kWork), &handler);
	while (!handler.inside)
		std::this_thread::yield();
	EXPECT_TRUE(looper.RemoveHandler(&handler));
	EXPECT_TRUE(handler.finished);
	EXPECT_EQ(handler.Looper(), nullptr);
	EXPECT_FALSE(looper.RemoveHandler(&handler));
}

} // namespace


TEST(MessengerTest, MessengerForAHandlerOrALooperDeliversToIt)
{
	auto [port, observer] = MessageQueuePort::Create();
	TestLooper looper(observer);
	TestLooper other(observer);
	struct MarkingHandler : ForwardingHandler {
		using ForwardingHandler::ForwardingHandler;
		void MessageReceived(BMessage* message) override
		{
			message->AddBool("by handler", true);
			ForwardingHandler::MessageReceived(message);
		}
	};
	MarkingHandler handler(observer);
	ForwardingHandler alone(observer);
	looper.AddHandler(&handler);

	status_t status = B_ERROR;
	BMessenger toHandler(&handler, nullptr, &status);
	EXPECT_EQ(status, B_OK);
	EXPECT_TRUE(toHandler.IsValid());
	BMessenger toLooper(nullptr, &looper, &status);
	EXPECT_EQ(status, B_OK);
	BMessenger sameLooper(&looper);
	EXPECT_EQ(sameLooper, looper.Messenger());

	struct Refused {
		const char* name;
		const BHandler* handler;
		const BLooper* looper;
		status_t status;
	};
	const Refused refused[] = {
		{"nothing", nullptr, nullptr, B_BAD_VALUE},
		{"a handler of no looper", &alone, nullptr, B_BAD_HANDLER},
		{"a handler of another looper", &handler, &other, B_MISMATCHED_VALUES},
	};
	for (const Refused& c : refused) {
		SCOPED_TRACE(c.name);
		BMessenger messenger(c.handler, c.looper, &status);
		EXPECT_EQ(status, c.status);
		EXPECT_FALSE(messenger.IsValid());
		EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_PORT_ID);
	}

	// The handler's message reaches the handler, the looper's the looper; both on
	// the looper's thread.
	looper.Run();
	ASSERT_EQ(toHandler.SendMessage(kWork), B_OK);
	ASSERT_EQ(toLooper.SendMessage(kDone), B_OK);
	auto forHandler = port->WaitFor(kWork, kPatience);
	auto forLooper = port->WaitFor(kDone, kPatience);
	ASSERT_TRUE(forHandler && forLooper);
	EXPECT_TRUE(forHandler->GetBool("by handler", false));
	EXPECT_FALSE(forLooper->GetBool("by handler", false));
	EXPECT_TRUE(forHandler->GetBool("on looper thread", false));
	EXPECT_TRUE(forLooper->GetBool("on looper thread", false));

	looper.Quit();
	EXPECT_FALSE(toHandler.IsValid());
	EXPECT_EQ(toHandler.SendMessage(kWork), B_BAD_PORT_ID);
}
