// A move-only owner of one POSIX descriptor: the servers' sockets, eventfds and
// pidfds are closed whatever way their owner goes.
#pragma once

namespace TestServers {

class FileDescriptor {
public:
	FileDescriptor() = default;
	explicit FileDescriptor(int fd) : fFd(fd) {}
	~FileDescriptor();

	FileDescriptor(FileDescriptor&& other) noexcept;
	FileDescriptor& operator=(FileDescriptor&& other) noexcept;
	FileDescriptor(const FileDescriptor&) = delete;
	FileDescriptor& operator=(const FileDescriptor&) = delete;

	int Get() const { return fFd; }
	explicit operator bool() const { return fFd >= 0; }

	// Gives the descriptor up without closing it.
	int Release();
	// Closes the held descriptor (if any) and takes fd.
	void Reset(int fd = -1);

private:
	int fFd = -1;
};

}	// namespace TestServers
