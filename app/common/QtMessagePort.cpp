// A message port bound to a Qt object, delivering through the object's event loop
// in batches bounded by time.
#include "QtMessagePort.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimerEvent>

#include <sys/mman.h>

#include <new>
#include <utility>
#include <vector>


namespace {

// Messages taken from the queue at a time: the lock is held that briefly.
constexpr size_t kTakenAtOnce = 256;
// Messages delivered between two looks at the clock.
constexpr int kMessagesPerClockCheck = 32;


QEvent::Type
drain_event_type()
{
	static const QEvent::Type sType = static_cast<QEvent::Type>(QEvent::registerEventType());
	return sType;
}


// Lives on the target's thread as the target's child, so Qt deletes it with the
// target; the events that start a delivery are posted to it. (The port is
// therefore made on the target's thread.)
class Deliverer : public QObject {
public:
	Deliverer(QObject* target, std::shared_ptr<QtMessagePort::Queue> queue)
		:
		QObject(target),
		fQueue(std::move(queue))
	{
	}

	bool event(QEvent* event) override;

private:
	void _Deliver();

	std::shared_ptr<QtMessagePort::Queue> fQueue;
	// Taken from the queue but not yet delivered when the budget ran out; they
	// come before anything queued since.
	std::vector<BMessage> fInHand;
	size_t fNext = 0;
	// A handler that spins an event loop of its own may bring the next delivery
	// event while this one runs; the running one goes on with the queue.
	bool fDelivering = false;
	// Brings the rest of a delivery that ran out of time in the event loop's
	// next turn. A zero timer comes after the timers that fell due meanwhile; a
	// posted event would run the next delivery ahead of them, so that a timer
	// waited two deliveries instead of one.
	QBasicTimer fGoOn;
};

// The messages waiting for delivery, first in first out, in blocks mapped from
// the system one by one. A flood of a million messages may wait here for a while;
// the blocks go back to the system as soon as they are delivered, so the memory
// they held does not stay with the process once the flood is over.
class MessageFifo {
public:
	MessageFifo() = default;
	MessageFifo(const MessageFifo&) = delete;
	MessageFifo& operator=(const MessageFifo&) = delete;
	~MessageFifo()
	{
		while (fHead != nullptr) {
			Block* next = fHead->next;
			_Release(fHead);
			fHead = next;
		}
	}

	bool empty() const { return fSize == 0; }
	size_t size() const { return fSize; }

	void push_back(BMessage&& message)
	{
		if (fTail == nullptr || fTail->end == kPerBlock) {
			Block* block = _Map();
			if (fTail != nullptr)
				fTail->next = block;
			else
				fHead = block;
			fTail = block;
		}
		new (&fTail->cells[fTail->end]) BMessage(std::move(message));
		fTail->end++;
		fSize++;
	}

	BMessage pop_front()
	{
		BMessage* slot = reinterpret_cast<BMessage*>(&fHead->cells[fHead->start]);
		BMessage message(std::move(*slot));
		slot->~BMessage();
		fHead->start++;
		fSize--;
		if (fHead->start == fHead->end && (fHead->end == kPerBlock || fSize == 0)) {
			Block* next = fHead->next;
			_Release(fHead);
			fHead = next;
			if (fHead == nullptr)
				fTail = nullptr;
		}
		return message;
	}

	void swap(MessageFifo& other) noexcept
	{
		std::swap(fHead, other.fHead);
		std::swap(fTail, other.fTail);
		std::swap(fSize, other.fSize);
	}

private:
	static constexpr size_t kPerBlock = 2048;
	struct Block {
		Block* next = nullptr;
		size_t start = 0;
		size_t end = 0;
		alignas(BMessage) unsigned char cells[kPerBlock][sizeof(BMessage)];
	};

	static Block* _Map()
	{
		void* memory = mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (memory == MAP_FAILED)
			throw std::bad_alloc();
		return new (memory) Block;
	}

	static void _Release(Block* block)
	{
		for (size_t i = block->start; i < block->end; i++)
			reinterpret_cast<BMessage*>(&block->cells[i])->~BMessage();
		block->~Block();
		munmap(block, sizeof(Block));
	}

	Block* fHead = nullptr;
	Block* fTail = nullptr;
	size_t fSize = 0;
};

} // namespace


struct QtMessagePort::Queue {
	std::mutex lock;
	QPointer<QObject> target;
	QPointer<QObject> deliverer;
	MessageFifo messages;
	// A delivery event is on its way or running; a post then needs no new one.
	bool deliveryPending = false;
};


bool
Deliverer::event(QEvent* event)
{
	if (event->type() == QEvent::Timer
		&& static_cast<QTimerEvent*>(event)->timerId() == fGoOn.timerId()) {
		fGoOn.stop();
		_Deliver();
		return true;
	}
	if (event->type() != drain_event_type())
		return QObject::event(event);
	_Deliver();
	return true;
}


void
Deliverer::_Deliver()
{
	// A delivery is running (and goes on with the queue) or will go on.
	if (fDelivering || fGoOn.isActive())
		return;
	fDelivering = true;
	struct Done {
		bool& flag;
		~Done() { flag = false; }
	} done{fDelivering};

	QElapsedTimer clock;
	clock.start();
	int sinceCheck = 0;
	while (true) {
		if (fNext == fInHand.size()) {
			fInHand.clear();
			fNext = 0;
			std::scoped_lock lock(fQueue->lock);
			if (fQueue->messages.empty()) {
				fQueue->deliveryPending = false;
				return;
			}
			const size_t count = std::min(kTakenAtOnce, fQueue->messages.size());
			for (size_t i = 0; i < count; i++)
				fInHand.push_back(fQueue->messages.pop_front());
		}

		QObject* target;
		{
			std::scoped_lock lock(fQueue->lock);
			target = fQueue->target.data();
		}
		// Detached: the target is going, and its messages with it.
		if (target == nullptr)
			return;
		QtMessagePort::Event carrier(std::move(fInHand[fNext++]));
		QCoreApplication::sendEvent(target, &carrier);

		if (++sinceCheck == kMessagesPerClockCheck) {
			sinceCheck = 0;
			if (clock.elapsed() >= QtMessagePort::kDeliveryBudgetMsecs) {
				// The rest comes in a later turn of the event loop, after what
				// waits there now, timers included.
				fGoOn.start(0, this);
				return;
			}
		}
	}
}


QtMessagePort::Event::Event(BMessage&& message)
	:
	QEvent(Type()),
	fMessage(std::move(message))
{
}


QtMessagePort::Event::~Event() = default;


QEvent::Type
QtMessagePort::Event::Type()
{
	static const QEvent::Type sType = static_cast<QEvent::Type>(QEvent::registerEventType());
	return sType;
}


QtMessagePort::QtMessagePort(QObject* target)
	:
	fQueue(std::make_shared<Queue>())
{
	fQueue->target = target;
	if (target != nullptr)
		fQueue->deliverer = new Deliverer(target, fQueue);
}


QtMessagePort::~QtMessagePort() = default;


status_t
QtMessagePort::Post(BMessage&& message)
{
	return PostMany(&message, 1);
}


status_t
QtMessagePort::PostMany(BMessage* messages, size_t count)
{
	// The lock is held across postEvent so that Detach() cannot return, and the
	// object cannot start to be destroyed, while an event is being queued for it.
	std::scoped_lock lock(fQueue->lock);
	if (fQueue->target.isNull() || fQueue->deliverer.isNull())
		return B_BAD_PORT_ID;
	for (size_t i = 0; i < count; i++)
		fQueue->messages.push_back(std::move(messages[i]));
	if (!fQueue->deliveryPending) {
		fQueue->deliveryPending = true;
		auto post = [queue = fQueue]() {
			std::scoped_lock lock(queue->lock);
			if (!queue->deliverer.isNull() && !queue->target.isNull())
				QCoreApplication::postEvent(queue->deliverer.data(), new QEvent(drain_event_type()));
		};
		// The posting thread may hold its wake-ups back; the event follows then.
		if (!BMessageWakeUpBatch::Defer(post))
			QCoreApplication::postEvent(fQueue->deliverer.data(), new QEvent(drain_event_type()));
	}
	return B_OK;
}


bool
QtMessagePort::IsValid() const
{
	std::scoped_lock lock(fQueue->lock);
	return !fQueue->target.isNull();
}


void
QtMessagePort::Detach()
{
	MessageFifo dropped;
	{
		std::scoped_lock lock(fQueue->lock);
		fQueue->target.clear();
		dropped.swap(fQueue->messages);
	}
}
