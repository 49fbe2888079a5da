// A body target that takes every byte it is given and keeps only their count, so
// a download measures the client and not the storage behind it.
#pragma once

#include <Support/DataIO.h>

class DiscardIO : public BDataIO {
public:
	ssize_t Write(const void* buffer, size_t size) override;

	off_t BytesWritten() const { return fBytesWritten; }
	size_t WriteCalls() const { return fWriteCalls; }

private:
	off_t fBytesWritten = 0;
	size_t fWriteCalls = 0;
};
