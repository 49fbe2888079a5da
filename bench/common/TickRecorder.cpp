/*
 * Records how late a 1 ms timer fires and sums the delays up as a largest value and a 99th
 * percentile.
 */
#include "TickRecorder.h"

#include <algorithm>
#include <utility>

namespace {

constexpr qint64 kTickNsecs = 1000000;

} // namespace


TickRecorder::TickRecorder(std::function<void(qint64 now)> onTick)
	:
	fOnTick(std::move(onTick))
{
	fTimer.setTimerType(Qt::PreciseTimer);
	fTimer.setInterval(1);
	QObject::connect(&fTimer, &QTimer::timeout, [this]() {
		const qint64 now = fClock.nsecsElapsed();
		// A tick 3.5 ms after the last one is 2.5 ms late; an early one counts as 0.
		_Record(now, std::max<qint64>(0, now - fLastTick - kTickNsecs));
		if (fOnTick)
			fOnTick(now);
	});
}


void
TickRecorder::Start()
{
	fClock.start();
	fLastTick = 0;
	fTimer.start();
}


void
TickRecorder::AddHeld(qint64 nsecs)
{
	// _Record also moves fLastTick, so the next tick does not count the held time again.
	_Record(fClock.nsecsElapsed(), std::max<qint64>(0, nsecs - kTickNsecs));
}


TickRecorder::Summary
TickRecorder::Summarize() const
{
	Summary summary;
	summary.ticks = fDelays.size();
	if (fDelays.empty())
		return summary;
	std::vector<qint64> sorted = fDelays;
	std::sort(sorted.begin(), sorted.end());
	summary.largest = sorted.back();
	summary.largestAt = fLargestAt;
	// With 200 delays this is index 198; the index stays below the size.
	summary.p99 = sorted[(sorted.size() * 99) / 100];
	return summary;
}


void
TickRecorder::_Record(qint64 now, qint64 delay)
{
	fDelays.push_back(delay);
	if (delay > fLargest) {
		fLargest = delay;
		fLargestAt = now;
	}
	fLastTick = now;
}
