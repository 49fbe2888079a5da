// Entries of the file system by path: inspection, removal and moving.
#pragma once

#include <Storage/StorageDefs.h>

#include <sys/stat.h>

class BDirectory;

class BEntry {
public:
	BEntry() = default;
	// traverse: follow a symbolic link to what it points at.
	explicit BEntry(const char* path, bool traverse = false);
	explicit BEntry(const entry_ref* ref, bool traverse = false);

	status_t SetTo(const char* path, bool traverse = false);
	status_t InitCheck() const { return fStatus; }
	bool Exists() const;

	status_t GetName(BString* name) const;
	status_t GetPath(BString* path) const;
	status_t GetRef(entry_ref* ref) const;
	status_t GetStat(struct stat* st) const;

	// Removes the entry itself (a link, not what it points at).
	status_t Remove();
	// Moves the entry into the directory under `name` (its own name when null),
	// replacing an existing file when clobber is true. Across file systems the
	// file is copied and the original removed.
	status_t MoveTo(const BDirectory* directory, const char* name = nullptr, bool clobber = false);

private:
	BString fPath;
	status_t fStatus = B_NO_INIT;
};


class BDirectory {
public:
	BDirectory() = default;
	explicit BDirectory(const char* path);
	explicit BDirectory(const entry_ref* ref);

	status_t SetTo(const char* path);
	status_t InitCheck() const { return fStatus; }
	const BString& Path() const { return fPath; }

private:
	BString fPath;
	status_t fStatus = B_NO_INIT;
};


// A normalized absolute path.
class BPath {
public:
	BPath() = default;
	explicit BPath(const char* path, const char* leaf = nullptr, bool normalize = false);
	explicit BPath(const entry_ref* ref);

	status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
	void Unset() { fPath.MakeEmpty(); fStatus = B_NO_INIT; }
	status_t InitCheck() const { return fStatus; }

	// Null when unset.
	const char* Path() const { return fStatus == B_OK ? fPath.String() : nullptr; }
	const char* Leaf() const;

private:
	BString fPath;
	status_t fStatus = B_NO_INIT;
};

// Creates a new file that no other user can have prepared: a fresh unpredictable
// name in the temporary directory, created exclusively with mode 0600. On success
// the path is stored in *path and the file is open in *file for writing.
class BFile;
status_t create_temporary_file(const char* prefix, BPath* path, BFile* file);
// Where create_temporary_file makes its files: $TMPDIR, else /tmp.
BString temporary_directory();
