// A body stream with a bounded memory part and a temporary file for the rest.
#include "SpillingBodyTarget.h"

#include "BodyFiles.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr off_t kMaxOffset = std::numeric_limits<off_t>::max();


// Writes all of it at position; B_OK or the failure.
status_t
write_all_at(BFile& file, off_t position, const char* data, size_t size)
{
	while (size > 0) {
		ssize_t written = file.WriteAt(position, data, size);
		if (written < 0)
			return static_cast<status_t>(written);
		if (written == 0)
			return B_PARTIAL_WRITE;
		position += written;
		data += written;
		size -= static_cast<size_t>(written);
	}
	return B_OK;
}

} // namespace


SpillingBodyTarget::SpillingBodyTarget(size_t memoryLimit, size_t keptWithFile)
	:
	fMemoryLimit(memoryLimit),
	fKeptWithFile(std::min(keptWithFile, memoryLimit))
{
}


SpillingBodyTarget::~SpillingBodyTarget()
{
	_RemoveFile();
}


ssize_t
SpillingBodyTarget::ReadAt(off_t position, void* buffer, size_t size)
{
	if (position < 0)
		return B_BAD_VALUE;
	if (position >= fSize || size == 0)
		return 0;
	size = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), fSize - position));
	if (position < static_cast<off_t>(fMemory.size())) {
		size = std::min(size, fMemory.size() - static_cast<size_t>(position));
		memcpy(buffer, fMemory.data() + position, size);
		return static_cast<ssize_t>(size);
	}
	if (!HasFile())
		return B_NO_INIT;
	return fFile.ReadAt(position, buffer, size);
}


ssize_t
SpillingBodyTarget::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (position < 0 || static_cast<off_t>(size) > kMaxOffset - position)
		return B_BAD_VALUE;
	if (size == 0)
		return 0;
	const char* data = static_cast<const char*>(buffer);
	const off_t end = position + static_cast<off_t>(size);

	if (end > static_cast<off_t>(fMemoryLimit) && !HasFile()) {
		status_t status = _MakeFile();
		if (status != B_OK)
			return status;
	}
	if (HasFile()) {
		status_t status = write_all_at(fFile, position, data, size);
		if (status != B_OK)
			return status;
	}

	// Memory holds the body up to its end, a gap a write left as zero bytes; the
	// part of this write below it goes there too, where the body view reads it.
	const size_t memoryEnd = static_cast<size_t>(std::min<off_t>(end,
		static_cast<off_t>(_MemoryEnd())));
	if (memoryEnd > fMemory.size()) {
		if (memoryEnd > fMemory.capacity()) {
			// Geometric growth, but never past the end.
			fMemory.reserve(std::min(_MemoryEnd(), std::max(memoryEnd, fMemory.capacity() * 2)));
		}
		fMemory.resize(memoryEnd);
	}
	if (position < static_cast<off_t>(memoryEnd))
		memcpy(fMemory.data() + position, data, memoryEnd - static_cast<size_t>(position));
	fSize = std::max(fSize, end);
	return static_cast<ssize_t>(size);
}


off_t
SpillingBodyTarget::Seek(off_t position, uint32 seekMode)
{
	off_t base;
	switch (seekMode) {
		case SEEK_SET:
			base = 0;
			break;
		case SEEK_CUR:
			base = fPosition;
			break;
		case SEEK_END:
			base = fSize;
			break;
		default:
			return B_BAD_VALUE;
	}
	if ((position > 0 && position > kMaxOffset - base) || base + position < 0)
		return B_BAD_VALUE;
	fPosition = base + position;
	return fPosition;
}


status_t
SpillingBodyTarget::GetSize(off_t* size) const
{
	if (size == nullptr)
		return B_BAD_VALUE;
	*size = fSize;
	return B_OK;
}


status_t
SpillingBodyTarget::SpillAll()
{
	if (!HasFile()) {
		if (fSize > static_cast<off_t>(fMemory.size()))
			return B_NO_INIT;
		status_t status = _MakeFile();
		if (status != B_OK)
			return status;
	}
	return fFile.Sync();
}


BPath
SpillingBodyTarget::TakeFile()
{
	BPath path = fPath;
	fFile.Unset();
	fPath.Unset();
	return path;
}


status_t
SpillingBodyTarget::_MakeFile()
{
	BPath path;
	BFile file;
	status_t status = create_body_file(&path, &file);
	if (status != B_OK)
		return status;
	status = write_all_at(file, 0, fMemory.data(), fMemory.size());
	if (status != B_OK) {
		file.Unset();
		BEntry(path.Path()).Remove();
		return status;
	}
	fPath = path;
	fFile = std::move(file);
	fSpilled = true;
	if (fMemory.size() > fKeptWithFile) {
		// The file has the rest: a copy of the start alone, and the large block
		// goes back.
		std::vector<char>(fMemory.begin(), fMemory.begin() + static_cast<ptrdiff_t>(fKeptWithFile))
			.swap(fMemory);
	}
	return B_OK;
}


void
SpillingBodyTarget::_RemoveFile()
{
	if (!HasFile())
		return;
	fFile.Unset();
	BEntry(fPath.Path()).Remove();
	fPath.Unset();
}
