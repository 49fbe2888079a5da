/*
 * Implements the stream classes in layers. The base class builds the exact transfers on the
 * virtual Read and Write; the positionable class builds Read and Write on ReadAt, WriteAt,
 * Position and Seek, so a subclass need supply only those four. The two memory streams share the
 * seek and read helpers and differ in storage: one owns a growing buffer, the other borrows fixed
 * memory. A position may lie past the end, where reads give 0.
 */
#include "DataIO.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The new position of a seek in a memory stream of `length` bytes, which is also
// stored in `current`; B_BAD_VALUE for a mode it does not know or a position
// before the start.
off_t
seek_in_memory(off_t& current, size_t length, off_t position, uint32 seekMode)
{
	off_t base = 0;
	switch (seekMode) {
		case SEEK_SET:
			break;
		case SEEK_CUR:
			base = current;
			break;
		case SEEK_END:
			base = static_cast<off_t>(length);
			break;
		default:
			return B_BAD_VALUE;
	}
	// Both bounds are checked before adding: the base is never negative, so only
	// a positive offset can overflow.
	if (position < 0 ? position < -base : position > std::numeric_limits<off_t>::max() - base)
		return B_BAD_VALUE;
	// Stored only after the checks, so a refused seek leaves the position as it was. With length
	// 10, SEEK_END and -3 give 7, while -11 is below -10 and is refused. There is no upper limit
	// at the length.
	current = base + position;
	return current;
}


ssize_t
read_from_memory(const char* data, size_t length, off_t position, void* buffer, size_t size)
{
	if (position < 0)
		return B_BAD_VALUE;
	if (static_cast<size_t>(position) >= length)
		return 0;
	// Subtracting from the length avoids the sum position + size, which could overflow. With
	// length 10, position 8 and size 5, the count is 2.
	size_t count = std::min(size, length - static_cast<size_t>(position));
	memcpy(buffer, data + position, count);
	return static_cast<ssize_t>(count);
}

} // namespace


BDataIO::~BDataIO() = default;


ssize_t
BDataIO::Read(void*, size_t)
{
	return B_NOT_SUPPORTED;
}


ssize_t
BDataIO::Write(const void*, size_t)
{
	return B_NOT_SUPPORTED;
}


// Nothing is buffered at this level, so there is nothing to do; a stream that holds data back must
// override this.
status_t
BDataIO::Flush()
{
	return B_OK;
}


status_t
BDataIO::ReadExactly(void* buffer, size_t size, size_t* bytesRead)
{
	char* out = static_cast<char*>(buffer);
	size_t total = 0;
	status_t status = B_OK;
	// A size of 0 makes no call and gives B_OK. B_WOULD_BLOCK ends the loop like other errors, and
	// the stored count tells the caller where to resume. For 10 bytes arriving as 4, 3 and then 0,
	// the count is 7 with B_PARTIAL_READ.
	while (total < size) {
		ssize_t read = Read(out + total, size - total);
		if (read == B_INTERRUPTED)
			continue;
		if (read < 0) {
			status = static_cast<status_t>(read);
			break;
		}
		if (read == 0) {
			status = B_PARTIAL_READ;
			break;
		}
		total += static_cast<size_t>(read);
	}
	if (bytesRead != nullptr)
		*bytesRead = total;
	return status;
}


status_t
BDataIO::WriteExactly(const void* buffer, size_t size, size_t* bytesWritten)
{
	const char* in = static_cast<const char*>(buffer);
	size_t total = 0;
	status_t status = B_OK;
	while (total < size) {
		ssize_t written = Write(in + total, size - total);
		if (written == B_INTERRUPTED)
			continue;
		if (written < 0) {
			status = static_cast<status_t>(written);
			break;
		}
		if (written == 0) {
			status = B_PARTIAL_WRITE;
			break;
		}
		total += static_cast<size_t>(written);
	}
	if (bytesWritten != nullptr)
		*bytesWritten = total;
	return status;
}


ssize_t
BPositionIO::Read(void* buffer, size_t size)
{
	off_t position = Position();
	ssize_t read = ReadAt(position, buffer, size);
	// Advances by the bytes actually read, not by the size asked for; at the end or on an error
	// the position stays.
	if (read > 0)
		Seek(position + read, SEEK_SET);
	return read;
}


ssize_t
BPositionIO::Write(const void* buffer, size_t size)
{
	off_t position = Position();
	ssize_t written = WriteAt(position, buffer, size);
	if (written > 0)
		Seek(position + written, SEEK_SET);
	return written;
}


status_t
BPositionIO::SetSize(off_t)
{
	return B_NOT_SUPPORTED;
}


status_t
BPositionIO::GetSize(off_t* size) const
{
	// The end is found by seeking there and back; the position is restored.
	BPositionIO* self = const_cast<BPositionIO*>(this);
	// The position must be taken before the seek to the end, or there would be nothing to go back
	// to.
	off_t position = Position();
	off_t end = self->Seek(0, SEEK_END);
	self->Seek(position, SEEK_SET);
	if (end < 0)
		return static_cast<status_t>(end);
	*size = end;
	return B_OK;
}


ssize_t
BMallocIO::ReadAt(off_t position, void* buffer, size_t size)
{
	return read_from_memory(fData.data(), fLength, position, buffer, size);
}


ssize_t
BMallocIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (position < 0)
		return B_BAD_VALUE;
	// Writing nothing past the end must not extend the stream, so this comes before the buffer and
	// length are touched.
	if (size == 0)
		return 0;
	size_t end = static_cast<size_t>(position) + size;
	// fData.size() is the room available and fLength the bytes in use. Doubling keeps a run of
	// small writes from reallocating each time: with 8 bytes of room, 3 bytes at position 10 end
	// at 13, and the buffer becomes 16.
	if (end > fData.size())
		fData.resize(std::max(end, fData.size() * 2));
	// The gap between the old end and the position must read as zeros. Resizing alone doesn't
	// ensure that, as bytes left from before a SetSize() that shrank the stream may still be
	// there.
	if (static_cast<size_t>(position) > fLength)
		memset(fData.data() + fLength, 0, static_cast<size_t>(position) - fLength);
	memcpy(fData.data() + position, buffer, size);
	fLength = std::max(fLength, end);
	return static_cast<ssize_t>(size);
}


off_t
BMallocIO::Seek(off_t position, uint32 seekMode)
{
	return seek_in_memory(fPosition, fLength, position, seekMode);
}


status_t
BMallocIO::SetSize(off_t size)
{
	if (size < 0)
		return B_BAD_VALUE;
	size_t newLength = static_cast<size_t>(size);
	// Grows to the exact size; shrinking keeps the buffer and lowers only fLength. The position is
	// not moved, so it can end up past the new end.
	if (newLength > fData.size())
		fData.resize(newLength);
	if (newLength > fLength)
		memset(fData.data() + fLength, 0, newLength - fLength);
	fLength = newLength;
	return B_OK;
}


BMemoryIO::BMemoryIO(const void* data, size_t length)
	: fData(static_cast<const char*>(data)), fLength(length)
{
}


ssize_t
BMemoryIO::ReadAt(off_t position, void* buffer, size_t size)
{
	return read_from_memory(fData, fLength, position, buffer, size);
}


ssize_t
BMemoryIO::WriteAt(off_t, const void*, size_t)
{
	return B_NOT_ALLOWED;
}


off_t
BMemoryIO::Seek(off_t position, uint32 seekMode)
{
	return seek_in_memory(fPosition, fLength, position, seekMode);
}


status_t
BMemoryIO::GetSize(off_t* size) const
{
	*size = static_cast<off_t>(fLength);
	return B_OK;
}
