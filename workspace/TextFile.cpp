/*
 * Reads a whole file in chunks, and replaces one by filling a temporary sibling and renaming it
 * over the target. Both paths hold their descriptor in a guard that closes it on a throw, and
 * report errno through one helper. A write goes in a fixed order of mode, bytes, fsync, close and
 * rename, so the target's name keeps its old contents until the last step.
 */
#include "TextFile.h"

#include <ErrorsExt.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {
namespace Workspace {

namespace {

// Closes a descriptor when it goes.
class Descriptor {
public:
	explicit Descriptor(int fd) : fFd(fd) {}
	~Descriptor() { Close(); }
	Descriptor(const Descriptor&) = delete;
	Descriptor& operator=(const Descriptor&) = delete;

	int Get() const { return fFd; }
	int Close()
	{
		const int result = fFd >= 0 ? ::close(fFd) : 0;
		// Once cleared, a second call returns 0 and cannot close a number that a later open has
		// reused.
		fFd = -1;
		return result;
	}

private:
	int fFd;
};


[[noreturn]] void
fail(const char* call)
{
	throw Network::BSystemError(call, status_from_errno(errno));
}

} // namespace


std::optional<std::string>
read_file(const BString& path)
{
	Descriptor file(::open(path.String(), O_RDONLY | O_CLOEXEC));
	if (file.Get() < 0) {
		if (errno == ENOENT)
			return std::nullopt;
		fail("open()");
	}
	std::string contents;
	char buffer[65536];
	while (true) {
		const ssize_t count = ::read(file.Get(), buffer, sizeof(buffer));
		if (count < 0) {
			if (errno == EINTR)
				continue;
			fail("read()");
		}
		if (count == 0)
			return contents;
		contents.append(buffer, static_cast<size_t>(count));
	}
}


void
write_file(const BString& path, std::string_view bytes)
{
	static std::atomic<unsigned> sCounter{0};
	BString temporary(path);
	temporary << ".tmp-" << static_cast<long>(::getpid()) << "-" << sCounter++;

	struct stat existing;
	const bool replaces = ::stat(path.String(), &existing) == 0;

	Descriptor file(::open(temporary.String(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
	if (file.Get() < 0)
		fail("open()");
	auto discard = [&]() {
		// close() and unlink() may change errno, which fail() reads afterwards, so the first error
		// is carried across them.
		const int error = errno;
		file.Close();
		::unlink(temporary.String());
		errno = error;
	};
	if (replaces && ::fchmod(file.Get(), existing.st_mode & 07777) != 0) {
		discard();
		fail("fchmod()");
	}
	for (size_t written = 0; written < bytes.size();) {
		const ssize_t count = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
		if (count < 0) {
			if (errno == EINTR)
				continue;
			discard();
			fail("write()");
		}
		// write() may take less than asked: 10 of 25 bytes leaves 15 for the next pass.
		written += static_cast<size_t>(count);
	}
	if (::fsync(file.Get()) != 0) {
		discard();
		fail("fsync()");
	}
	if (file.Close() != 0) {
		discard();
		fail("close()");
	}
	if (::rename(temporary.String(), path.String()) != 0) {
		discard();
		fail("rename()");
	}
}

} // namespace Workspace
} // namespace BPrivate
