// The temporary files that hold response bodies, and the removal of those that a
// run left behind. Each file is named after the process that made it,
// "brevan-body-<pid>-<start>-XXXXXX" in the temporary directory, where <start>
// is the process's start time since boot, so that a later run can tell a file of
// a process that is gone from one of a process that still runs (a recycled pid
// has another start time).
#pragma once

#include <Storage/Entry.h>
#include <Storage/File.h>
#include <Support/String.h>

#include <sys/types.h>

// "brevan-body-<pid>-<start>" for this process.
BString body_file_prefix();

// A fresh body file, made by create_temporary_file (exclusive, mode 0600) under
// this process's prefix: its path in *path, open for reading and writing in *file.
status_t create_body_file(BPath* path, BFile* file);

// Removes the body files in the temporary directory whose process is gone: only
// regular files of this user, and only names of the form above. Files of a
// running process, this one included, stay. Returns how many were removed.
size_t remove_stale_body_files();

// The start time of a running process, in clock ticks since boot; -1 when there
// is no such process.
long long process_start_time(pid_t pid);
