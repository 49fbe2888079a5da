/*
 * Keeps one owner per descriptor: a moved-from or released object holds -1, which Reset() and so
 * the destructor do not close.
 */
#include "FileDescriptor.h"

#include <unistd.h>

#include <utility>

namespace TestServers {

FileDescriptor::~FileDescriptor()
{
	Reset();
}


FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
	:
	fFd(std::exchange(other.fFd, -1))
{
}


FileDescriptor&
FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
	if (this != &other)
		Reset(std::exchange(other.fFd, -1));
	return *this;
}


int
FileDescriptor::Release()
{
	return std::exchange(fFd, -1);
}


void
FileDescriptor::Reset(int fd)
{
	if (fFd >= 0)
		::close(fFd);
	fFd = fd;
}

}	// namespace TestServers
