// Inflating stream on zlib. What is written to it is decompressed and written on
// to an output stream; gzip and zlib wrappers are told apart by their header, and
// data with neither header is read as raw deflate, which some servers send.
#pragma once

#include <Support/DataIO.h>

#include <memory>
#include <string>


class BZlibCompressionAlgorithm {
public:
	// Creates a stream whose Write() inflates into `output`, which must outlive
	// it; the caller owns the new stream. No parameters are defined: pass nullptr.
	// B_BAD_VALUE for a missing output or given parameters, B_NO_MEMORY when zlib
	// cannot allocate its state.
	static status_t CreateDecompressingOutputStream(BDataIO* output,
		const void* parameters, BDataIO*& stream);
};


// The stream made by BZlibCompressionAlgorithm. Write() takes every byte it is
// given or fails; the first failure sticks, every later call returns it again.
// Failures: B_BAD_DATA for corrupt data or data after the end of the compressed
// stream, or the output's own status. ErrorText() then tells the reason.
class BZlibDecompressionStream : public BDataIO {
public:
	~BZlibDecompressionStream() override;

	ssize_t Write(const void* buffer, size_t size) override;
	// Writes out everything inflated so far and flushes the output.
	status_t Flush() override;

	// True when the compressed stream has ended: the data written so far is a
	// whole gzip, zlib or raw deflate stream (gzip may hold several members).
	// False while more compressed data is needed, so an end of input now would
	// truncate the data.
	bool IsFinished() const;

	// The reason for the failure, e.g. "Invalid compressed data: incorrect header
	// check"; empty while nothing failed.
	const char* ErrorText() const { return fErrorText.c_str(); }

	// Compressed bytes taken and inflated bytes written so far.
	off_t BytesIn() const { return fBytesIn; }
	off_t BytesOut() const { return fBytesOut; }

private:
	friend class BZlibCompressionAlgorithm;

	class Inflater;

	enum class State {
		Header,       // collecting the first two bytes of a stream or gzip member
		Inflating,
		Finished,     // end of the compressed stream; a gzip member may follow
		Failed,
	};

	BZlibDecompressionStream(BDataIO* output, std::unique_ptr<Inflater> inflater);

	status_t _StartStream();
	status_t _Inflate(const unsigned char* data, size_t size, size_t& consumed);
	status_t _Fail(status_t status, std::string text);

	BDataIO* fOutput;
	std::unique_ptr<Inflater> fInflater;
	State fState = State::Header;
	bool fGzip = false;
	unsigned char fHeader[2] = {};
	size_t fHeaderLength = 0;
	status_t fStatus = B_OK;
	std::string fErrorText;
	off_t fBytesIn = 0;
	off_t fBytesOut = 0;
};
