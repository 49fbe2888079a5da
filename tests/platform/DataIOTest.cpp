// The byte streams: BMallocIO's position and contents across seeks and
// overwrites, size changes, and the exact-count loops over short streams.
#include <Support/DataIO.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;


std::string_view
contents(const BMallocIO& io)
{
	return std::string_view(static_cast<const char*>(io.Buffer()), io.BufferLength());
}


TEST(DataIOTest, MallocIOOverwriteAfterSeekingBack)
{
	BMallocIO io;
	EXPECT_EQ(io.BufferLength(), 0u);
	EXPECT_EQ(io.Write("hello world", 11), 11);
	EXPECT_EQ(io.Position(), 11);

	EXPECT_EQ(io.Seek(0, SEEK_SET), 0);
	EXPECT_EQ(io.Write("HE", 2), 2);
	EXPECT_EQ(io.Position(), 2);
	EXPECT_EQ(io.BufferLength(), 11u);
	EXPECT_EQ(contents(io), "HEllo world");

	char buffer[16] = {};
	EXPECT_EQ(io.Read(buffer, 3), 3);
	EXPECT_EQ(std::string_view(buffer, 3), "llo");
	EXPECT_EQ(io.Position(), 5);

	// Writing past the end fills the gap with zero bytes.
	EXPECT_EQ(io.Seek(2, SEEK_END), 13);
	EXPECT_EQ(io.Write("!", 1), 1);
	EXPECT_EQ(contents(io), "HEllo world\0\0!"sv);
	EXPECT_EQ(io.Seek(-1, SEEK_CUR), 13);
	EXPECT_EQ(io.Seek(-100, SEEK_CUR), B_BAD_VALUE);
	EXPECT_EQ(io.Position(), 13);

	off_t size = 0;
	EXPECT_EQ(io.GetSize(&size), B_OK);
	EXPECT_EQ(size, 14);
	EXPECT_EQ(io.Position(), 13);
}


// A seek whose target an off_t cannot hold is refused like one before the start,
// and leaves the position where it was; the checks must not overflow on the way.
TEST(DataIOTest, SeeksPastWhatAnOffTHoldsAreRefused)
{
	constexpr off_t kMax = std::numeric_limits<off_t>::max();
	constexpr off_t kMin = std::numeric_limits<off_t>::min();
	struct Case {
		off_t offset;
		uint32 mode;
		off_t result;
	};
	// From position 3 in a stream of 5 bytes.
	const Case cases[] = {
		{kMax, SEEK_CUR, B_BAD_VALUE},
		{kMax, SEEK_END, B_BAD_VALUE},
		{kMax - 2, SEEK_CUR, B_BAD_VALUE},
		{kMax - 3, SEEK_CUR, kMax},
		{kMax - 5, SEEK_END, kMax},
		{kMax, SEEK_SET, kMax},
		{kMin, SEEK_CUR, B_BAD_VALUE},
		{kMin, SEEK_END, B_BAD_VALUE},
		{kMin, SEEK_SET, B_BAD_VALUE},
		{-3, SEEK_CUR, 0},
		{-6, SEEK_END, B_BAD_VALUE},
	};
	static const char kBytes[] = "abcde";
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.offset << " from mode " << c.mode);
		BMallocIO growing;
		ASSERT_EQ(growing.Write(kBytes, 5), 5);
		BMemoryIO fixed(kBytes, 5);
		for (BPositionIO* io : {static_cast<BPositionIO*>(&growing), static_cast<BPositionIO*>(&fixed)}) {
			ASSERT_EQ(io->Seek(3, SEEK_SET), 3);
			EXPECT_EQ(io->Seek(c.offset, c.mode), c.result);
			EXPECT_EQ(io->Position(), c.result >= 0 ? c.result : 3);
		}
	}
}


// An empty piece (a zero-length chunk, an empty body) into a fresh stream.
TEST(DataIOTest, MallocIOEmptyWritesAndReads)
{
	BMallocIO io;
	char byte = 'x';
	EXPECT_EQ(io.Write(&byte, 0), 0);
	EXPECT_EQ(io.Read(&byte, 0), 0);
	EXPECT_EQ(io.BufferLength(), 0u);
	EXPECT_EQ(io.Position(), 0);
}


TEST(DataIOTest, MallocIOSizeChangesNeverShowOldBytes)
{
	BMallocIO io;
	ASSERT_EQ(io.Write("secret", 6), 6);
	EXPECT_EQ(io.SetSize(2), B_OK);
	EXPECT_EQ(contents(io), "se");
	EXPECT_EQ(io.SetSize(6), B_OK);
	EXPECT_EQ(contents(io), "se\0\0\0\0"sv);

	// Bytes past the end are gone for reads too.
	ASSERT_EQ(io.SetSize(1), B_OK);
	char buffer[8];
	EXPECT_EQ(io.ReadAt(1, buffer, sizeof(buffer)), 0);
	EXPECT_EQ(io.ReadAt(0, buffer, sizeof(buffer)), 1);
	EXPECT_EQ(io.SetSize(-1), B_BAD_VALUE);

	// A large body keeps every byte through the buffer's growth.
	BMallocIO big;
	std::string chunk(1000, '\0');
	for (int i = 0; i < 100; i++) {
		std::fill(chunk.begin(), chunk.end(), static_cast<char>(i));
		ASSERT_EQ(big.Write(chunk.data(), chunk.size()), 1000);
	}
	ASSERT_EQ(big.BufferLength(), 100000u);
	const char* data = static_cast<const char*>(big.Buffer());
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(data[i * 1000 + 999], static_cast<char>(i)) << i;
}


TEST(DataIOTest, MemoryIOIsReadOnly)
{
	const char data[] = "abcdef";
	BMemoryIO io(data, 6);
	char buffer[4];
	EXPECT_EQ(io.Read(buffer, 4), 4);
	EXPECT_EQ(io.Read(buffer, 4), 2);
	EXPECT_EQ(io.Read(buffer, 4), 0);
	EXPECT_EQ(io.Write("x", 1), B_NOT_ALLOWED);
	off_t size = 0;
	EXPECT_EQ(io.GetSize(&size), B_OK);
	EXPECT_EQ(size, 6);
}


// Gives at most kPiece bytes a call, then fails or ends as told.
class ShortStream : public BDataIO {
public:
	static constexpr size_t kPiece = 3;

	ShortStream(size_t available, status_t end) : fAvailable(available), fEnd(end) {}

	ssize_t Read(void* buffer, size_t size) override
	{
		if (fInterruptNext) {
			fInterruptNext = false;
			return B_INTERRUPTED;
		}
		fInterruptNext = true;
		size_t count = std::min({size, kPiece, fAvailable});
		if (count == 0)
			return fEnd;
		memset(buffer, 'r', count);
		fAvailable -= count;
		return static_cast<ssize_t>(count);
	}

	ssize_t Write(const void*, size_t size) override
	{
		size_t count = std::min({size, kPiece, fAvailable});
		if (count == 0)
			return fEnd;
		fAvailable -= count;
		fWritten += count;
		return static_cast<ssize_t>(count);
	}

	size_t fAvailable;
	status_t fEnd;
	size_t fWritten = 0;
	bool fInterruptNext = false;
};


TEST(DataIOTest, ExactlyLoopsOverShortStreams)
{
	char buffer[10];
	size_t moved = 99;
	ShortStream enough(10, 0);
	EXPECT_EQ(enough.ReadExactly(buffer, 10, &moved), B_OK);
	EXPECT_EQ(moved, 10u);

	ShortStream shortRead(7, 0);
	EXPECT_EQ(shortRead.ReadExactly(buffer, 10, &moved), B_PARTIAL_READ);
	EXPECT_EQ(moved, 7u);

	ShortStream failingRead(4, B_IO_ERROR);
	EXPECT_EQ(failingRead.ReadExactly(buffer, 10, &moved), B_IO_ERROR);
	EXPECT_EQ(moved, 4u);

	ShortStream sink(10, 0);
	EXPECT_EQ(sink.WriteExactly("0123456789", 10, &moved), B_OK);
	EXPECT_EQ(moved, 10u);
	EXPECT_EQ(sink.fWritten, 10u);

	ShortStream fullSink(5, 0);
	EXPECT_EQ(fullSink.WriteExactly("0123456789", 10, &moved), B_PARTIAL_WRITE);
	EXPECT_EQ(moved, 5u);

	ShortStream failingSink(2, B_WOULD_BLOCK);
	EXPECT_EQ(failingSink.WriteExactly("0123456789", 10, &moved), B_WOULD_BLOCK);
	EXPECT_EQ(moved, 2u);
}

} // namespace
