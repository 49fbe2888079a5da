/*
 * Wraps one POSIX file descriptor, with each stream call mapped to the matching system call and
 * its errno turned into a status. A SetTo overload first releases what was held, then sets
 * descriptor, mode and status together; the I/O methods check the descriptor and return B_NO_INIT
 * without one. Their failures go to the caller and leave fStatus alone, so InitCheck() speaks of
 * opening only. Read and Write use the kernel's file offset, which Seek moves, while ReadAt and
 * WriteAt leave it where it is.
 */
#include "File.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Reads errno, so it must be called straight after the failed call, before anything else can
// overwrite it.
status_t
io_error()
{
	return errno == EAGAIN ? B_WOULD_BLOCK : status_from_errno(errno);
}

} // namespace


BFile::BFile()
{
}


BFile::BFile(const char* path, uint32 openMode)
{
	SetTo(path, openMode);
}


BFile::BFile(const entry_ref* ref, uint32 openMode)
{
	SetTo(ref, openMode);
}


// The source is left as if default constructed; with -1 in its fFd, its destructor doesn't close
// the descriptor now owned here.
BFile::BFile(BFile&& other) noexcept
	:
	fFd(std::exchange(other.fFd, -1)),
	fMode(std::exchange(other.fMode, 0)),
	fStatus(std::exchange(other.fStatus, B_NO_INIT))
{
}


BFile&
BFile::operator=(BFile&& other) noexcept
{
	// Without this test, self-assignment would close the descriptor in Unset() and then keep
	// nothing.
	if (this != &other) {
		Unset();
		fFd = std::exchange(other.fFd, -1);
		fMode = std::exchange(other.fMode, 0);
		fStatus = std::exchange(other.fStatus, B_NO_INIT);
	}
	return *this;
}


BFile::~BFile()
{
	Unset();
}


status_t
BFile::SetTo(const char* path, uint32 openMode, mode_t permissions)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	int fd;
	// A signal can interrupt open() before it has a descriptor, so EINTR means try again.
	// O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
	do {
		fd = open(path, static_cast<int>(openMode) | O_CLOEXEC, permissions);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return fStatus = status_from_errno(errno);
	fFd = fd;
	fMode = openMode;
	return fStatus = B_OK;
}


status_t
BFile::SetTo(const entry_ref* ref, uint32 openMode)
{
	// The path overload is not reached for a null reference, so the old file is closed here. An
	// empty path goes on to it and gives B_BAD_VALUE there.
	if (ref == nullptr) {
		Unset();
		return fStatus = B_BAD_VALUE;
	}
	return SetTo(ref->path.String(), openMode);
}


status_t
BFile::SetTo(int fd)
{
	Unset();
	if (fd < 0)
		return fStatus = B_BAD_VALUE;
	// Asking for the flags both proves the descriptor is open and supplies the access mode for
	// IsReadable() and IsWritable(). On failure fFd stays -1, so the descriptor remains the
	// caller's to close.
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0)
		return fStatus = status_from_errno(errno);
	fFd = fd;
	fMode = static_cast<uint32>(flags);
	return fStatus = B_OK;
}


void
BFile::Unset()
{
	if (fFd >= 0)
		close(fFd);
	fFd = -1;
	fMode = 0;
	fStatus = B_NO_INIT;
}


ssize_t
BFile::Read(void* buffer, size_t size)
{
	if (fFd < 0)
		return B_NO_INIT;
	ssize_t result;
	// Only an interrupted call is repeated. A short count is returned as it is; ReadExactly()
	// loops when the full size is needed.
	do {
		result = read(fFd, buffer, size);
	} while (result < 0 && errno == EINTR);
	return result < 0 ? io_error() : result;
}


ssize_t
BFile::Write(const void* buffer, size_t size)
{
	if (fFd < 0)
		return B_NO_INIT;
	ssize_t result;
	do {
		result = write(fFd, buffer, size);
	} while (result < 0 && errno == EINTR);
	return result < 0 ? io_error() : result;
}


ssize_t
BFile::ReadAt(off_t position, void* buffer, size_t size)
{
	if (fFd < 0)
		return B_NO_INIT;
	if (position < 0)
		return B_BAD_VALUE;
	ssize_t result;
	do {
		result = pread(fFd, buffer, size, position);
	} while (result < 0 && errno == EINTR);
	return result < 0 ? io_error() : result;
}


ssize_t
BFile::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fFd < 0)
		return B_NO_INIT;
	if (position < 0)
		return B_BAD_VALUE;
	ssize_t result;
	do {
		result = pwrite(fFd, buffer, size, position);
	} while (result < 0 && errno == EINTR);
	return result < 0 ? io_error() : result;
}


off_t
BFile::Seek(off_t position, uint32 seekMode)
{
	if (fFd < 0)
		return B_NO_INIT;
	off_t result = lseek(fFd, position, static_cast<int>(seekMode));
	return result < 0 ? status_from_errno(errno) : result;
}


off_t
BFile::Position() const
{
	if (fFd < 0)
		return B_NO_INIT;
	// Moving by 0 from the current offset changes nothing and returns that offset.
	off_t result = lseek(fFd, 0, SEEK_CUR);
	return result < 0 ? status_from_errno(errno) : result;
}


status_t
BFile::SetSize(off_t size)
{
	if (fFd < 0)
		return B_NO_INIT;
	if (size < 0)
		return B_BAD_VALUE;
	int result;
	do {
		result = ftruncate(fFd, size);
	} while (result < 0 && errno == EINTR);
	return result < 0 ? status_from_errno(errno) : B_OK;
}


status_t
BFile::GetSize(off_t* size) const
{
	if (fFd < 0)
		return B_NO_INIT;
	if (size == nullptr)
		return B_BAD_VALUE;
	struct stat st;
	if (fstat(fFd, &st) < 0)
		return status_from_errno(errno);
	*size = st.st_size;
	return B_OK;
}


status_t
BFile::Sync()
{
	if (fFd < 0)
		return B_NO_INIT;
	return fsync(fFd) < 0 ? status_from_errno(errno) : B_OK;
}


bool
BFile::IsReadable() const
{
	// The access mode is a field to be masked and compared, not a set of bits: O_RDONLY is 0 on
	// Linux and can't be tested with &. O_RDWR | O_CREAT masks to O_RDWR, so it passes both this
	// test and the one in IsWritable().
	return fFd >= 0 && (fMode & O_ACCMODE) != O_WRONLY;
}


bool
BFile::IsWritable() const
{
	return fFd >= 0 && (fMode & O_ACCMODE) != O_RDONLY;
}
