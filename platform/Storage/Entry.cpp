/*
 * Gives access to file system entries, directories and paths by name, on top of POSIX calls whose
 * errno becomes a status. BEntry::SetTo() cleans its path through BPath, which resolves the
 * directory part and keeps the last name. MoveTo() tries a rename and turns to copy_across() when
 * the target is on another file system. The classes store path text and the status of the last
 * SetTo(), not an open descriptor, so Exists(), GetStat() and Remove() ask the disk anew and an
 * entry can vanish between two calls.
 */
#include "Entry.h"

#include <Storage/File.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr size_t kCopyBufferSize = 64 * 1024;


// The view points into path, which must outlive it. "/tmp/a" gives "a", "a" gives itself, and "/"
// gives an empty leaf.
std::string_view
leaf_of(std::string_view path)
{
	size_t slash = path.rfind('/');
	return slash == std::string_view::npos ? path : path.substr(slash + 1);
}


// "/tmp/a" gives "/tmp", "/a" gives "/", and a bare "a" gives ".", so the result can always be
// handed to realpath().
std::string
parent_of(std::string_view path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string_view::npos)
		return ".";
	if (slash == 0)
		return "/";
	return std::string(path.substr(0, slash));
}


std::string
join(std::string_view directory, std::string_view leaf)
{
	std::string path(directory);
	if (path.empty() || path.back() != '/')
		path += '/';
	path += leaf;
	return path;
}


// Whether a path has a part that only normalization removes: "//", ".", ".."
// or a trailing "/".
bool
needs_normalization(std::string_view path)
{
	if (path.size() > 1 && path.back() == '/')
		return true;
	// Walks the parts between slashes. In "/a//b" the empty part at index 3 is found; the empty
	// one before the leading slash is let through by start > 0, and the one after the slash of a
	// plain "/" by end < path.size().
	size_t start = 0;
	while (start <= path.size()) {
		size_t end = path.find('/', start);
		if (end == std::string_view::npos)
			end = path.size();
		std::string_view part = path.substr(start, end - start);
		if ((part.empty() && start > 0 && end < path.size()) || part == "." || part == "..")
			return true;
		start = end + 1;
	}
	return false;
}


status_t
real_path(const std::string& path, std::string* resolved)
{
	// With a null buffer realpath() allocates the result, freed below. It fails when a part of the
	// path does not exist.
	char* real = realpath(path.c_str(), nullptr);
	if (real == nullptr)
		return status_from_errno(errno);
	*resolved = real;
	free(real);
	return B_OK;
}


// An absolute path whose directory part is resolved as realpath() does; the leaf
// is kept as it is and need not exist.
status_t
normalize(std::string path, std::string* normalized)
{
	// Drops trailing slashes so that the leaf is a real name, but keeps "/" itself.
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	if (path == "/") {
		*normalized = path;
		return B_OK;
	}
	std::string leaf(leaf_of(path));
	// "." and ".." are not names that can be kept, so the whole path is resolved and must exist.
	if (leaf == "." || leaf == "..")
		return real_path(path, normalized);
	std::string directory;
	// The directory must exist even though the leaf need not. For "/a/b/../c" it is "/a/b/..",
	// which resolves to "/a" when b is no link, giving "/a/c".
	status_t status = real_path(parent_of(path), &directory);
	if (status != B_OK)
		return status;
	*normalized = join(directory, leaf);
	return B_OK;
}


status_t
rename_no_replace(const char* from, const char* to)
{
	// The kernel tests for the target and renames in one step, so an existing target gives EEXIST
	// and is left alone.
	if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
		return B_OK;
	// EINVAL and ENOSYS mean the flag or the call is not supported. Other errors go back to the
	// caller, among them EXDEV, which MoveTo() waits for.
	if (errno != EINVAL && errno != ENOSYS)
		return status_from_errno(errno);
	// A file system without RENAME_NOREPLACE: check, then rename.
	struct stat st;
	// lstat() makes a dangling link at the target count as existing.
	if (lstat(to, &st) == 0)
		return status_from_errno(EEXIST);
	return rename(from, to) == 0 ? B_OK : status_from_errno(errno);
}


status_t
write_all(BFile& file, const char* data, size_t size)
{
	// A write may take part of the data: of 65536 bytes with 40000 written, 25536 remain for the
	// next round. A write of 0 ends with an error, as the loop would otherwise never finish.
	while (size > 0) {
		ssize_t written = file.Write(data, size);
		if (written < 0)
			return static_cast<status_t>(written);
		if (written == 0)
			return B_PARTIAL_WRITE;
		data += written;
		size -= static_cast<size_t>(written);
	}
	return B_OK;
}


// The move across file systems: the data goes into a fresh file beside the
// target, which is then renamed into place, so a reader never sees half a file
// and a link planted at the target is replaced rather than followed.
status_t
copy_across(const std::string& from, const std::string& to, bool clobber)
{
	BFile source;
	status_t status = source.SetTo(from.c_str(), B_READ_ONLY | O_NOFOLLOW);
	// O_NOFOLLOW makes a symbolic link fail with ELOOP. It is reported as EXDEV, like the
	// directories and devices below: this copies regular files and nothing else.
	if (status == status_from_errno(ELOOP))
		return status_from_errno(EXDEV);
	if (status != B_OK)
		return status;
	struct stat st;
	if (fstat(source.Descriptor(), &st) < 0)
		return status_from_errno(errno);
	if (!S_ISREG(st.st_mode))
		return status_from_errno(EXDEV);

	// Appended piece by piece: GCC 12 misreads a chain of operator+ here as an
	// overlapping copy (-Wrestrict) in optimised builds.
	std::string name(".");
	name.append(leaf_of(to));
	name.append("-XXXXXX");
	// The temporary file sits in the target's directory because the final rename must stay within
	// one file system. For "/mnt/a" the pattern is "/mnt/.a-XXXXXX", and mkostemp() writes the
	// chosen name back into the string.
	std::string temporary = join(parent_of(to), name);
	int fd = mkostemp(temporary.data(), O_CLOEXEC);
	if (fd < 0)
		return status_from_errno(errno);
	BFile target;
	target.SetTo(fd);

	std::string buffer(kCopyBufferSize, '\0');
	for (;;) {
		ssize_t read = source.Read(buffer.data(), buffer.size());
		// Zero marks the end of the file and becomes B_OK; a negative count is the error itself.
		if (read <= 0) {
			status = static_cast<status_t>(read);
			break;
		}
		status = write_all(target, buffer.data(), static_cast<size_t>(read));
		if (status != B_OK)
			break;
	}
	// mkostemp() creates the file for its owner alone, so the source's permissions are put on
	// here. The mask drops setuid, setgid and sticky: 04755 becomes 0755.
	if (status == B_OK && fchmod(target.Descriptor(), st.st_mode & 0777) < 0)
		status = status_from_errno(errno);
	// Syncing comes before the rename and before the source is removed, so an error reported here
	// still leaves the original in place.
	if (status == B_OK)
		status = target.Sync();
	target.Unset();
	if (status == B_OK) {
		if (clobber)
			status = rename(temporary.c_str(), to.c_str()) == 0 ? B_OK : status_from_errno(errno);
		else
			status = rename_no_replace(temporary.c_str(), to.c_str());
	}
	// Any failure up to here removes the temporary file and leaves the source untouched.
	if (status != B_OK) {
		unlink(temporary.c_str());
		return status;
	}
	// The source goes last. If that fails, the new file stays beside the old one and the error is
	// returned.
	return unlink(from.c_str()) == 0 ? B_OK : status_from_errno(errno);
}

} // namespace


// --- BEntry ---------------------------------------------------------------------

BEntry::BEntry(const char* path, bool traverse)
{
	SetTo(path, traverse);
}


BEntry::BEntry(const entry_ref* ref, bool traverse)
{
	if (ref == nullptr)
		fStatus = B_BAD_VALUE;
	else
		SetTo(ref->path.String(), traverse);
}


status_t
BEntry::SetTo(const char* path, bool traverse)
{
	fPath.MakeEmpty();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	// Links in the directory part are resolved, but a link as the last part stays the entry. The
	// parent must exist, the entry need not.
	BPath normalized(path, nullptr, true);
	if (normalized.InitCheck() != B_OK)
		return fStatus = normalized.InitCheck();
	std::string resolved = normalized.Path();
	if (traverse) {
		// A dangling link stays the entry itself.
		std::string target;
		if (real_path(resolved, &target) == B_OK)
			resolved = target;
	}
	fPath = resolved;
	return fStatus = B_OK;
}


// Looks at the entry itself, so a dangling link exists. Any failure of lstat(), such as a
// directory that may not be searched, counts as false.
bool
BEntry::Exists() const
{
	struct stat st;
	return fStatus == B_OK && lstat(fPath.String(), &st) == 0;
}


status_t
BEntry::GetName(BString* name) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (name == nullptr)
		return B_BAD_VALUE;
	*name = leaf_of(fPath);
	return B_OK;
}


status_t
BEntry::GetPath(BString* path) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (path == nullptr)
		return B_BAD_VALUE;
	*path = fPath;
	return B_OK;
}


status_t
BEntry::GetRef(entry_ref* ref) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (ref == nullptr)
		return B_BAD_VALUE;
	*ref = entry_ref(fPath);
	return B_OK;
}


status_t
BEntry::GetStat(struct stat* st) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (st == nullptr)
		return B_BAD_VALUE;
	return lstat(fPath.String(), st) == 0 ? B_OK : status_from_errno(errno);
}


status_t
BEntry::Remove()
{
	if (fStatus != B_OK)
		return fStatus;
	struct stat st;
	if (lstat(fPath.String(), &st) < 0)
		return status_from_errno(errno);
	// rmdir() removes a directory only when it is empty; its contents are never deleted for the
	// caller. A link to a directory is not S_ISDIR under lstat(), so the link is unlinked.
	int result = S_ISDIR(st.st_mode) ? rmdir(fPath.String()) : unlink(fPath.String());
	return result == 0 ? B_OK : status_from_errno(errno);
}


status_t
BEntry::MoveTo(const BDirectory* directory, const char* name, bool clobber)
{
	if (fStatus != B_OK)
		return fStatus;
	// Without a directory the entry stays in its own, which makes this a plain rename.
	std::string targetDirectory;
	if (directory != nullptr) {
		if (directory->InitCheck() != B_OK)
			return directory->InitCheck();
		targetDirectory = directory->Path().String();
	} else
		targetDirectory = parent_of(fPath);

	std::string leaf(name != nullptr ? std::string_view(name) : leaf_of(fPath));
	// The new name must be a single part: "sub/a" or ".." would lead out of the target directory.
	if (leaf.empty() || leaf.find('/') != std::string::npos || leaf == "." || leaf == "..")
		return B_BAD_VALUE;
	const std::string from(fPath.String());
	const std::string to = join(targetDirectory, leaf);
	// Moving an entry onto itself succeeds here; without clobber the rename below would fail with
	// EEXIST.
	if (from == to)
		return B_OK;

	status_t status;
	if (clobber)
		status = rename(from.c_str(), to.c_str()) == 0 ? B_OK : status_from_errno(errno);
	else
		status = rename_no_replace(from.c_str(), to.c_str());
	if (status == status_from_errno(EXDEV))
		status = copy_across(from, to, clobber);
	// The object follows the entry to its new place, and on failure keeps the old path.
	if (status == B_OK)
		fPath = to;
	return status;
}

// --- BDirectory -----------------------------------------------------------------

BDirectory::BDirectory(const char* path)
{
	SetTo(path);
}


BDirectory::BDirectory(const entry_ref* ref)
{
	if (ref == nullptr)
		fStatus = B_BAD_VALUE;
	else
		SetTo(ref->path.String());
}


status_t
BDirectory::SetTo(const char* path)
{
	fPath.MakeEmpty();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	std::string resolved;
	// Resolves the whole path, a link in the last part included, unlike BEntry. The path is stored
	// only once it proves to be a directory, so after a failure it is empty.
	status_t status = real_path(path, &resolved);
	if (status != B_OK)
		return fStatus = status;
	struct stat st;
	if (stat(resolved.c_str(), &st) < 0)
		return fStatus = status_from_errno(errno);
	if (!S_ISDIR(st.st_mode))
		return fStatus = status_from_errno(ENOTDIR);
	fPath = resolved;
	return fStatus = B_OK;
}

// --- BPath ----------------------------------------------------------------------

BPath::BPath(const char* path, const char* leaf, bool normalize)
{
	SetTo(path, leaf, normalize);
}


BPath::BPath(const entry_ref* ref)
{
	if (ref == nullptr)
		fStatus = B_BAD_VALUE;
	else
		SetTo(ref->path.String());
}


status_t
BPath::SetTo(const char* path, const char* leaf, bool normalizePath)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	std::string full(path);
	if (leaf != nullptr && leaf[0] != '\0') {
		// An absolute leaf is refused, since joining "/a" and "/b" would quietly give a path below
		// "/a".
		if (leaf[0] == '/')
			return fStatus = B_BAD_VALUE;
		full = join(full, leaf);
	}
	// A relative path is put behind the current directory: "docs/a" in "/home" becomes
	// "/home/docs/a". It is then normalized whatever the caller asked, so its directory must
	// exist.
	if (full[0] != '/') {
		char* current = getcwd(nullptr, 0);
		if (current == nullptr)
			return fStatus = status_from_errno(errno);
		full = join(current, full);
		free(current);
		normalizePath = true;
	}
	// A clean absolute path is kept as it is unless normalization is asked for.
	if (normalizePath || needs_normalization(full)) {
		std::string normalized;
		status_t status = normalize(full, &normalized);
		if (status != B_OK)
			return fStatus = status;
		full = normalized;
	}
	fPath = full;
	return fStatus = B_OK;
}


const char*
BPath::Leaf() const
{
	if (fStatus != B_OK)
		return nullptr;
	// The pointer lies inside fPath and holds until the path changes. A stored path is absolute,
	// so there is a slash to find: in "/tmp/a" it is at 4 and the leaf starts at 5. For "/" the
	// leaf is empty.
	return fPath.String() + fPath.FindLast('/') + 1;
}

// --- Temporary files ------------------------------------------------------------

status_t
create_temporary_file(const char* prefix, BPath* path, BFile* file)
{
	if (path == nullptr || file == nullptr)
		return B_BAD_VALUE;
	std::string_view name(prefix != nullptr && prefix[0] != '\0' ? prefix : "brevan");
	// A slash in the prefix would place the file outside the temporary directory.
	if (name.find('/') != std::string_view::npos)
		return B_BAD_VALUE;

	std::string pattern = join(temporary_directory().String(), std::string(name) + "-XXXXXX");
	// mkostemp picks an unpredictable name and creates it with O_EXCL, so nobody
	// can have prepared the file or a link in its place.
	int fd = mkostemp(pattern.data(), O_CLOEXEC);
	if (fd < 0)
		return status_from_errno(errno);
	// The umask can take bits away from the mode mkostemp() asks for; this sets exactly 0600.
	if (fchmod(fd, 0600) < 0) {
		status_t status = status_from_errno(errno);
		close(fd);
		unlink(pattern.c_str());
		return status;
	}
	// Normalizing resolves links in the temporary directory's path, so *path may differ from
	// pattern while naming the same file.
	status_t status = path->SetTo(pattern.c_str(), nullptr, true);
	if (status == B_OK)
		status = file->SetTo(fd);
	if (status != B_OK) {
		close(fd);
		unlink(pattern.c_str());
		path->Unset();
	}
	return status;
}


BString
temporary_directory()
{
	// A variable that is set but empty counts as unset.
	const char* directory = getenv("TMPDIR");
	return BString(directory == nullptr || directory[0] == '\0' ? "/tmp" : directory);
}
