// Where the window collects a response body that it keeps for display: the first
// bytes (64 MiB) in memory, for the body view, and once a body grows past that,
// the whole body in a temporary body file as well, so that a body of any size
// neither exhausts memory nor needs a second download to be saved. Memory holds
// at most the limit whatever the body's size.
//
// The session writes it while it is lent; the window reads it after completion.
// The file goes with the object unless it was handed over with TakeFile().
#pragma once

#include <Storage/Entry.h>
#include <Storage/File.h>
#include <Support/DataIO.h>

#include <string_view>
#include <vector>

class SpillingBodyTarget : public BPositionIO {
public:
	static constexpr size_t kMemoryLimit = 64 * 1024 * 1024;

	explicit SpillingBodyTarget(size_t memoryLimit = kMemoryLimit);
	~SpillingBodyTarget() override;

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	// A write that reaches past the memory limit first makes the file and copies
	// what memory holds into it. A failure (no file, a full disk) is returned as
	// the negative status and leaves the object as it was before that write.
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override { return fPosition; }
	status_t GetSize(off_t* size) const override;

	off_t Size() const { return fSize; }
	// The first min(Size(), memory limit) bytes.
	std::string_view Memory() const { return {fMemory.data(), fMemory.size()}; }
	bool HasFile() const { return fPath.InitCheck() == B_OK; }

	// Makes sure the file holds the whole body, writing a body that stayed in
	// memory out to a fresh file, and flushes it; B_OK or the failure. After
	// TakeFile() of a body larger than memory the rest is gone: B_NO_INIT.
	status_t SpillAll();
	// The path of the file; null when there is none.
	const char* FilePath() const { return fPath.Path(); }
	// Closes the file and hands it over: from now on the caller removes it. The
	// object then holds the memory part alone; an unset path when there is none.
	BPath TakeFile();

private:
	status_t _MakeFile();
	void _RemoveFile();

	const size_t fMemoryLimit;
	std::vector<char> fMemory;
	off_t fSize = 0;
	off_t fPosition = 0;
	BPath fPath;
	BFile fFile;
};
