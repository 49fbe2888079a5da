// Open modes of files and the reference to a file system entry.
#pragma once

#include <Support/String.h>

#include <fcntl.h>

enum : uint32 {
	B_READ_ONLY = O_RDONLY,
	B_WRITE_ONLY = O_WRONLY,
	B_READ_WRITE = O_RDWR,
	B_FAIL_IF_EXISTS = O_EXCL,
	B_CREATE_FILE = O_CREAT,
	B_ERASE_FILE = O_TRUNC,
	B_OPEN_AT_END = O_APPEND,
};

// A reference to an entry by its path. An empty path is an unset reference.
struct entry_ref {
	entry_ref() = default;
	explicit entry_ref(const char* path) : path(path) {}
	explicit entry_ref(const BString& path) : path(path) {}

	bool operator==(const entry_ref& other) const { return path == other.path; }
	bool operator!=(const entry_ref& other) const { return !(path == other.path); }

	BString path;
};
