// What the process holds at one moment, read from /proc/self: resident memory,
// its peak since the last reset, open descriptors and threads. Compared before
// and after a run, it shows what a run leaves behind.
#pragma once

#include <cstdint>

struct ProcessSnapshot {
	int64_t residentKiB = -1;
	int64_t peakResidentKiB = -1;
	int descriptors = -1;
	int threads = -1;
};


class ProcessProbe {
public:
	static ProcessSnapshot Take();
	// Starts the peak resident figure (VmHWM) afresh from the current one.
	static bool ResetPeak();
};
