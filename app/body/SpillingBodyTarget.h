// Where the window collects a response body that it keeps for display: the body
// in memory up to 64 MiB, and once it grows past that, the whole body in a
// temporary body file, so that a body of any size neither exhausts memory nor
// needs a second download to be saved. Once the file holds the whole body,
// memory keeps only its first mebibyte, what the body view shows of it: memory
// stays flat whatever the body's size.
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
	// What memory keeps of a body once its file holds all of it.
	static constexpr size_t kKeptWithFile = 1024 * 1024;

	// Once the file holds the body, memory keeps its first keptWithFile bytes (at
	// most memoryLimit).
	explicit SpillingBodyTarget(size_t memoryLimit = kMemoryLimit,
		size_t keptWithFile = kKeptWithFile);
	~SpillingBodyTarget() override;

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	// A write that reaches past the memory limit first makes the file, copies
	// what memory holds into it and lets go of all but the kept start. A failure
	// (no file, a full disk) is returned as the negative status and leaves the
	// body as it was before that write.
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override { return fPosition; }
	status_t GetSize(off_t* size) const override;

	off_t Size() const { return fSize; }
	// The start of the body: the first min(Size(), memory limit) bytes, or the
	// first min(Size(), kept) bytes once a file held the whole body.
	std::string_view Memory() const { return {fMemory.data(), fMemory.size()}; }
	bool HasFile() const { return fPath.InitCheck() == B_OK; }

	// Makes sure the file holds the whole body, writing a body that stayed in
	// memory out to a fresh file, and flushes it; B_OK or the failure. After
	// TakeFile() of a body larger than what memory kept the rest is gone:
	// B_NO_INIT.
	status_t SpillAll();
	// The path of the file; null when there is none.
	const char* FilePath() const { return fPath.Path(); }
	// Closes the file and hands it over: from now on the caller removes it. The
	// object then holds the memory part alone; an unset path when there is none.
	BPath TakeFile();

private:
	status_t _MakeFile();
	void _RemoveFile();
	// How far memory holds the body: the limit, or the kept start once a file
	// held all of it.
	size_t _MemoryEnd() const { return fSpilled ? fKeptWithFile : fMemoryLimit; }

	const size_t fMemoryLimit;
	const size_t fKeptWithFile;
	std::vector<char> fMemory;
	// A file held the whole body; it stays so after TakeFile().
	bool fSpilled = false;
	off_t fSize = 0;
	off_t fPosition = 0;
	BPath fPath;
	BFile fFile;
};
