// Reading the process's own figures from /proc/self.
#include "ProcessProbe.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace {

int
CountEntries(const char* path)
{
	DIR* directory = opendir(path);
	if (directory == nullptr)
		return -1;
	int count = 0;
	while (struct dirent* entry = readdir(directory)) {
		if (entry->d_name[0] != '.')
			count++;
	}
	closedir(directory);
	// The directory stream of /proc/self/fd is itself one of the descriptors it
	// lists while it is open.
	if (strcmp(path, "/proc/self/fd") == 0)
		count--;
	return count;
}

} // namespace


/*static*/ ProcessSnapshot
ProcessProbe::Take()
{
	ProcessSnapshot snapshot;
	if (FILE* status = fopen("/proc/self/status", "r")) {
		char line[256];
		while (fgets(line, sizeof(line), status) != nullptr) {
			if (strncmp(line, "VmRSS:", 6) == 0)
				snapshot.residentKiB = strtoll(line + 6, nullptr, 10);
			else if (strncmp(line, "VmHWM:", 6) == 0)
				snapshot.peakResidentKiB = strtoll(line + 6, nullptr, 10);
		}
		fclose(status);
	}
	snapshot.descriptors = CountEntries("/proc/self/fd");
	snapshot.threads = CountEntries("/proc/self/task");
	return snapshot;
}


/*static*/ bool
ProcessProbe::ResetPeak()
{
	FILE* refs = fopen("/proc/self/clear_refs", "w");
	if (refs == nullptr)
		return false;
	bool written = fputs("5", refs) >= 0;
	return fclose(refs) == 0 && written;
}
