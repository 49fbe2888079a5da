// How long a thread is held from its event loop: a 1 ms precise timer on the
// thread that records how late each of its ticks comes.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <vector>

class TickRecorder {
public:
	// Nanoseconds; -1 while no tick has come.
	struct Summary {
		qint64 largest = -1;
		qint64 largestAt = -1;	// when the largest delay ended, since Start
		qint64 p99 = -1;
		size_t ticks = 0;
	};

	// `onTick` runs after each tick is recorded, with the time since Start.
	explicit TickRecorder(std::function<void(qint64 now)> onTick = {});

	// Room for that many ticks up front, so that no tick waits for the record
	// to grow.
	void Reserve(size_t ticks) { fDelays.reserve(ticks); }

	// Starts the clock and the timer.
	void Start();
	void Stop() { fTimer.stop(); }

	// Nanoseconds since Start; any thread may ask.
	qint64 Elapsed() const { return fClock.nsecsElapsed(); }

	// Counts a call that held the thread for `nsecs` as one late tick, and the
	// next tick as due a millisecond from now.
	void AddHeld(qint64 nsecs);

	Summary Summarize() const;

private:
	void _Record(qint64 now, qint64 delay);

	std::function<void(qint64)> fOnTick;
	QElapsedTimer fClock;
	QTimer fTimer;
	std::vector<qint64> fDelays;
	qint64 fLastTick = 0;
	qint64 fLargest = -1;
	qint64 fLargestAt = -1;
};
