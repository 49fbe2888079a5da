// A file opened on a path, read and written through the positionable stream.
// The descriptor is owned and closed with the object.
#pragma once

#include <Storage/StorageDefs.h>
#include <Support/DataIO.h>

class BFile : public BPositionIO {
public:
	BFile();
	// openMode: B_READ_ONLY, B_WRITE_ONLY or B_READ_WRITE, with B_CREATE_FILE,
	// B_ERASE_FILE, B_FAIL_IF_EXISTS, B_OPEN_AT_END. New files get mode 0644
	// (before the umask) unless SetTo is given another mode.
	BFile(const char* path, uint32 openMode);
	BFile(const entry_ref* ref, uint32 openMode);
	BFile(BFile&& other) noexcept;
	BFile& operator=(BFile&& other) noexcept;
	~BFile() override;

	status_t SetTo(const char* path, uint32 openMode, mode_t permissions = 0644);
	status_t SetTo(const entry_ref* ref, uint32 openMode);
	// Takes over an open descriptor.
	status_t SetTo(int fd);
	void Unset();
	// B_OK when open, else the failure of the last SetTo (B_NO_INIT before any).
	status_t InitCheck() const { return fStatus; }

	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override;
	status_t SetSize(off_t size) override;
	status_t GetSize(off_t* size) const override;

	status_t Sync();
	bool IsReadable() const;
	bool IsWritable() const;
	int Descriptor() const { return fFd; }

private:
	int fFd = -1;
	uint32 fMode = 0;
	status_t fStatus = B_NO_INIT;
};
