// Message ports bound to widgets: delivery on the widget's thread in posting
// order, from any thread, and a clean refusal once the widget is gone.
#include "ViewTestSupport.h"

#include <MessageTarget.h>
#include <QtMessagePort.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

class RecordingWidget : public QWidget, public MessageTarget {
public:
	explicit RecordingWidget(QWidget* parent = nullptr)
		:
		QWidget(parent),
		MessageTarget(this)
	{
	}

	void MessageReceived(BMessage* message) override
	{
		received.push_back(message->GetInt32("n", -1));
		onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
	}

	std::vector<int32> received;
	bool onGuiThread = true;

protected:
	bool event(QEvent* event) override
	{
		if (DispatchMessageEvent(event))
			return true;
		return QWidget::event(event);
	}
};


BMessage
numbered(int32 n)
{
	BMessage message(0x74657374);	// 'test'
	message.AddInt32("n", n);
	return message;
}


TEST(QtMessagePortTest, DeliversThroughTheEventLoopInOrder)
{
	RecordingWidget widget;
	const BMessenger messenger = widget.Messenger();
	for (int32 n = 0; n < 5; n++)
		EXPECT_EQ(messenger.SendMessage(numbered(n)), B_OK);
	EXPECT_TRUE(widget.received.empty()) << "posting does not deliver synchronously";

	process_events();
	EXPECT_EQ(widget.received, (std::vector<int32>{0, 1, 2, 3, 4}));
}


TEST(QtMessagePortTest, PostsFromOtherThreadsArriveOnTheGuiThread)
{
	RecordingWidget widget;
	const BMessenger messenger = widget.Messenger();
	constexpr int kThreads = 4;
	constexpr int kPerThread = 500;
	std::atomic<int> failures = 0;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&, t]() {
			for (int i = 0; i < kPerThread; i++) {
				if (messenger.SendMessage(numbered(t * kPerThread + i)) != B_OK)
					failures++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	process_events();

	EXPECT_EQ(failures, 0);
	ASSERT_EQ(widget.received.size(), static_cast<size_t>(kThreads * kPerThread));
	EXPECT_TRUE(widget.onGuiThread);
	// Each thread's messages keep their order.
	std::vector<int> last(kThreads, -1);
	for (int32 n : widget.received) {
		EXPECT_GT(n % kPerThread, last[n / kPerThread]);
		last[n / kPerThread] = n % kPerThread;
	}
}


// Takes 50 microseconds over each message, so that a flood outlasts a turn.
class SlowWidget : public RecordingWidget {
public:
	void MessageReceived(BMessage* message) override
	{
		QElapsedTimer spin;
		spin.start();
		while (spin.nsecsElapsed() < 50000) {
		}
		RecordingWidget::MessageReceived(message);
	}
};


// A flood is handed over in turns of a few milliseconds: the event loop gets its
// turn between them (a zero timer fires long before the last message), and the
// order of the messages survives the pauses, batches included.
TEST(QtMessagePortTest, AFloodYieldsToTheEventLoopAndKeepsItsOrder)
{
	SlowWidget widget;
	const BMessenger messenger = widget.Messenger();
	constexpr int32 kCount = 2000;
	std::vector<BMessage> batch;
	for (int32 n = 0; n < kCount; n++) {
		if (n % 2 == 0) {
			ASSERT_EQ(messenger.SendMessage(numbered(n)), B_OK);
			continue;
		}
		batch.push_back(numbered(n));
		ASSERT_EQ(messenger.SendMessages(batch.data(), batch.size()), B_OK);
		batch.clear();
	}
	size_t receivedWhenTheTimerFired = kCount;
	QTimer::singleShot(0, [&]() { receivedWhenTheTimerFired = widget.received.size(); });

	ASSERT_TRUE(wait_until([&]() { return widget.received.size() == kCount; }, 60000));
	EXPECT_LT(receivedWhenTheTimerFired, static_cast<size_t>(kCount) / 2);
	for (int32 n = 0; n < kCount; n++)
		ASSERT_EQ(widget.received[static_cast<size_t>(n)], n);
}


// A timer that falls due during a turn is served when the turn ends, before the
// next turn, and not only every other turn. Events the handler posts mark where
// the turns end: the event loop takes them up between two turns.
TEST(QtMessagePortTest, ATimerDueDuringATurnComesBeforeTheNextTurn)
{
	class MarkingWidget : public SlowWidget {
	public:
		void MessageReceived(BMessage* message) override
		{
			SlowWidget::MessageReceived(message);
			QCoreApplication::postEvent(this, new QEvent(QEvent::User));
		}

		// How many messages had come when a turn ended.
		std::vector<size_t> turnEnds;

	protected:
		bool event(QEvent* event) override
		{
			if (event->type() == QEvent::User) {
				if (turnEnds.empty() || turnEnds.back() != received.size())
					turnEnds.push_back(received.size());
				return true;
			}
			return RecordingWidget::event(event);
		}
	};

	MarkingWidget widget;
	const BMessenger messenger = widget.Messenger();
	constexpr int32 kCount = 2000;
	for (int32 n = 0; n < kCount; n++)
		ASSERT_EQ(messenger.SendMessage(numbered(n)), B_OK);
	// A turn lasts longer than the timer's period: the timer is due whenever one
	// ends.
	std::vector<size_t> ticks;
	QTimer timer;
	timer.setTimerType(Qt::PreciseTimer);
	QObject::connect(&timer, &QTimer::timeout, [&]() { ticks.push_back(widget.received.size()); });
	timer.start(1);

	ASSERT_TRUE(wait_until([&]() { return widget.received.size() == kCount; }, 60000));
	timer.stop();
	ASSERT_GE(widget.turnEnds.size(), 3u);
	for (size_t i = 1; i < ticks.size() && ticks[i] < static_cast<size_t>(kCount); i++) {
		const auto turnsBetween = std::count_if(widget.turnEnds.begin(), widget.turnEnds.end(),
			[&](size_t end) { return end > ticks[i - 1] && end <= ticks[i]; });
		EXPECT_LE(turnsBetween, 1) << "between ticks " << i - 1 << " and " << i;
	}
	for (int32 n = 0; n < kCount; n++)
		ASSERT_EQ(widget.received[static_cast<size_t>(n)], n);
}


// A thread that holds its wake-ups back queues its messages at once; the event
// that delivers them follows when its batch ends.
TEST(QtMessagePortTest, MessagesOfAWakeUpBatchFollowWhenItEnds)
{
	RecordingWidget widget;
	const BMessenger messenger = widget.Messenger();
	std::thread poster([&]() {
		BMessageWakeUpBatch wakeUps;
		for (int32 n = 0; n < 10; n++)
			messenger.SendMessage(numbered(n));
	});
	poster.join();
	ASSERT_TRUE(wait_until([&]() { return widget.received.size() == 10; }));
	EXPECT_EQ(widget.received, (std::vector<int32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}


TEST(QtMessagePortTest, PortOfADestroyedWidgetRefusesMessages)
{
	BMessenger messenger;
	{
		RecordingWidget widget;
		messenger = widget.Messenger();
		EXPECT_TRUE(messenger.IsValid());
		// Queued but never delivered: dropped with the widget.
		messenger.SendMessage(numbered(1));
	}
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage(numbered(2)), B_BAD_PORT_ID);
	process_events();
}


TEST(QtMessagePortTest, PortOfAPlainObjectNoticesItsDestruction)
{
	auto* object = new QObject();
	QtMessagePort port(object);
	EXPECT_TRUE(port.IsValid());
	delete object;
	EXPECT_FALSE(port.IsValid());
	EXPECT_EQ(port.Post(numbered(1)), B_BAD_PORT_ID);
}


TEST(QtMessagePortTest, WindowMessengerIsTheTopLevelTarget)
{
	RecordingWidget window;
	QWidget* middle = new QWidget(&window);
	RecordingWidget* inner = new RecordingWidget(middle);

	EXPECT_EQ(MessageTarget::WindowMessenger(inner), window.Messenger());
	EXPECT_EQ(MessageTarget::WindowMessenger(middle), window.Messenger());

	QWidget plain;
	QWidget* child = new QWidget(&plain);
	EXPECT_FALSE(MessageTarget::WindowMessenger(child).IsValid());
	EXPECT_EQ(MessageTarget::WindowMessenger(child).SendMessage(numbered(1)), B_BAD_PORT_ID);
}

} // namespace
