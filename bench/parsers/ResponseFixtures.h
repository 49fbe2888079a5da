// The responses every parser benchmark reads, built once: a typical header
// section of twelve fields, a 1 MiB body in 8 KiB chunks and a 1 MiB text body
// compressed with gzip. Each comes with the payload a parser must deliver, so a
// benchmark can check the bytes before it times anything.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ResponseFixture {
	std::string wire;		// the response as it comes off the connection
	std::string payload;	// the body the sink must receive, decoded
};


class ResponseFixtures {
public:
	// The bytes of one simulated read from the connection.
	static constexpr size_t kReadSize = 8192;

	static const ResponseFixture& Header();
	static const ResponseFixture& Chunked();
	static const ResponseFixture& Gzip();
	// The compressed body of Gzip(), for the inflate ceiling.
	static const std::string& GzipBody();
};


// Where the parsers' sinks put the payload: a buffer of the payload's size that
// is filled again for every response.
class PayloadSink {
public:
	explicit PayloadSink(size_t capacity) : fData(capacity) {}

	void Reset() { fLength = 0; }
	// Copies the bytes in behind what is there; false when they do not fit.
	bool Append(const void* data, size_t size);
	bool Matches(const std::string& expected) const;

	size_t Length() const { return fLength; }
	unsigned char* End() { return fData.data() + fLength; }
	size_t Free() const { return fData.size() - fLength; }
	void Advance(size_t size) { fLength += size; }

private:
	std::vector<unsigned char> fData;
	size_t fLength = 0;
};
