// Byte streams: the plain stream, the positionable stream and one in memory.
// Read and Write return the byte count or a negative status (B_WOULD_BLOCK,
// B_INTERRUPTED, -errno ...); 0 from Read is the end of the data.
#pragma once

#include <Support/SupportDefs.h>

#include <cstdio>
#include <vector>

class BDataIO {
public:
	BDataIO() = default;
	BDataIO(const BDataIO&) = delete;
	BDataIO& operator=(const BDataIO&) = delete;
	virtual ~BDataIO();

	virtual ssize_t Read(void* buffer, size_t size);
	virtual ssize_t Write(const void* buffer, size_t size);
	virtual status_t Flush();

	// Loop until all bytes are moved. A read that ends early gives B_PARTIAL_READ,
	// a write that takes 0 bytes B_PARTIAL_WRITE; errors are returned as they are.
	// The count moved so far is stored in *bytesRead / *bytesWritten when given.
	status_t ReadExactly(void* buffer, size_t size, size_t* bytesRead = nullptr);
	status_t WriteExactly(const void* buffer, size_t size, size_t* bytesWritten = nullptr);
};


class BPositionIO : public BDataIO {
public:
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;

	virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
	virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;

	// seekMode is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or a
	// negative status.
	virtual off_t Seek(off_t position, uint32 seekMode) = 0;
	virtual off_t Position() const = 0;

	virtual status_t SetSize(off_t size);
	virtual status_t GetSize(off_t* size) const;
};


// A stream in memory that grows as it is written. Buffer() gives the bytes from
// the start, BufferLength() their count, whatever the position.
class BMallocIO : public BPositionIO {
public:
	BMallocIO() = default;

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override { return fPosition; }
	status_t SetSize(off_t size) override;

	const void* Buffer() const { return fData.data(); }
	size_t BufferLength() const { return fLength; }

private:
	std::vector<char> fData;
	size_t fLength = 0;
	off_t fPosition = 0;
};


// A read-only stream over memory that the caller keeps alive.
class BMemoryIO : public BPositionIO {
public:
	BMemoryIO(const void* data, size_t length);

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override { return fPosition; }
	status_t GetSize(off_t* size) const override;

private:
	const char* fData;
	size_t fLength;
	off_t fPosition = 0;
};
