// The window's body target: memory up to its limit, then the whole body in a body
// file as well, and that file's life.
#include "SpillingBodyTarget.h"

#include "BodyFiles.h"
#include "BodyTestDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t kLimit = 16;


std::string
body_of(size_t size)
{
	std::string body;
	for (size_t i = 0; i < size; i++)
		body += static_cast<char>('a' + i % 26);
	return body;
}


// Writes body through Write() in pieces of pieceSize, as the session does.
void
write_in_pieces(SpillingBodyTarget& target, const std::string& body, size_t pieceSize)
{
	for (size_t offset = 0; offset < body.size(); offset += pieceSize) {
		const size_t size = std::min(pieceSize, body.size() - offset);
		ASSERT_EQ(target.Write(body.data() + offset, size), static_cast<ssize_t>(size));
	}
}


std::string
read_back(SpillingBodyTarget& target)
{
	std::string bytes;
	char buffer[7];
	off_t position = 0;
	while (true) {
		ssize_t read = target.ReadAt(position, buffer, sizeof(buffer));
		EXPECT_GE(read, 0);
		if (read <= 0)
			break;
		bytes.append(buffer, static_cast<size_t>(read));
		position += read;
	}
	return bytes;
}


using SpillingBodyTargetTest = BodyTestDirectory;


TEST_F(SpillingBodyTargetTest, BodyWithinTheLimitStaysInMemory)
{
	for (size_t size : {size_t(0), size_t(1), kLimit}) {
		SCOPED_TRACE(size);
		SpillingBodyTarget target(kLimit);
		const std::string body = body_of(size);
		write_in_pieces(target, body, 5);
		EXPECT_EQ(target.Memory(), body);
		EXPECT_EQ(target.Size(), static_cast<off_t>(size));
		EXPECT_FALSE(target.HasFile());
		EXPECT_EQ(target.FilePath(), nullptr);
		EXPECT_EQ(read_back(target), body);
		EXPECT_TRUE(Names().empty());
	}
}


TEST_F(SpillingBodyTargetTest, BodyPastTheLimitKeepsItsStartInMemoryAndAllOfItInTheFile)
{
	// Pieces that end exactly at the limit, cross it, and start past it.
	for (size_t piece : {size_t(1), size_t(5), kLimit, kLimit + 1, size_t(100)}) {
		SCOPED_TRACE(piece);
		SpillingBodyTarget target(kLimit);
		const std::string body = body_of(100);
		write_in_pieces(target, body, piece);

		EXPECT_EQ(target.Memory(), body.substr(0, kLimit));
		EXPECT_EQ(target.Size(), 100);
		ASSERT_TRUE(target.HasFile());
		EXPECT_EQ(ReadWhole(target.FilePath()), body);
		EXPECT_EQ(read_back(target), body);

		struct stat st;
		ASSERT_EQ(stat(target.FilePath(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0600u);
		const std::string name = std::filesystem::path(target.FilePath()).filename();
		EXPECT_EQ(name.rfind(body_file_prefix().String(), 0), 0u) << name;
	}
	EXPECT_TRUE(Names().empty()) << "every target removed its file";
}


TEST_F(SpillingBodyTargetTest, MemoryNeverGrowsPastTheLimit)
{
	constexpr size_t kLargeLimit = 1000;
	SpillingBodyTarget target(kLargeLimit);
	const std::string body = body_of(5000);
	write_in_pieces(target, body, 333);
	EXPECT_EQ(target.Memory().size(), kLargeLimit);
	EXPECT_EQ(ReadWhole(target.FilePath()), body);
}


TEST_F(SpillingBodyTargetTest, OnceItsFileHoldsTheBodyMemoryKeepsOnlyItsStart)
{
	constexpr size_t kKept = 4;
	const std::string body = body_of(100);
	for (size_t piece : {size_t(1), size_t(5), kLimit, kLimit + 1, size_t(100)}) {
		SCOPED_TRACE(piece);
		SpillingBodyTarget target(kLimit, kKept);
		write_in_pieces(target, body, piece);
		ASSERT_TRUE(target.HasFile());
		EXPECT_EQ(target.Memory(), body.substr(0, kKept));
		EXPECT_EQ(target.Size(), 100);
		EXPECT_EQ(read_back(target), body);
		EXPECT_EQ(ReadWhole(target.FilePath()), body);
	}

	// Later writes: into the kept start and the file, or into the file alone,
	// also below the memory limit.
	SpillingBodyTarget target(kLimit, kKept);
	write_in_pieces(target, body.substr(0, 40), 8);
	ASSERT_EQ(target.WriteAt(2, "XY", 2), 2);
	ASSERT_EQ(target.WriteAt(10, "ZZ", 2), 2);
	std::string expected = body.substr(0, 40);
	expected.replace(2, 2, "XY");
	expected.replace(10, 2, "ZZ");
	EXPECT_EQ(target.Memory(), expected.substr(0, kKept));
	EXPECT_EQ(read_back(target), expected);
	EXPECT_EQ(ReadWhole(target.FilePath()), expected);

	// Handed over, the file takes the rest with it.
	const std::string taken = target.TakeFile().Path();
	EXPECT_EQ(target.Memory(), expected.substr(0, kKept));
	EXPECT_EQ(target.SpillAll(), B_NO_INIT);
	EXPECT_EQ(ReadWhole(taken), expected);
	std::filesystem::remove(taken);

	// A body within the limit spilled for saving keeps only its start as well.
	SpillingBodyTarget small(kLimit, kKept);
	write_in_pieces(small, body.substr(0, 10), 3);
	EXPECT_EQ(small.Memory(), body.substr(0, 10));
	ASSERT_EQ(small.SpillAll(), B_OK);
	EXPECT_EQ(small.Memory(), body.substr(0, kKept));
	EXPECT_EQ(read_back(small), body.substr(0, 10));
	EXPECT_EQ(ReadWhole(small.FilePath()), body.substr(0, 10));
}


TEST_F(SpillingBodyTargetTest, WritesAtAnyPositionLandInMemoryAndFile)
{
	SpillingBodyTarget target(kLimit);
	// Past the limit first: the gap before it reads as zero bytes.
	ASSERT_EQ(target.WriteAt(20, "tail", 4), 4);
	ASSERT_EQ(target.WriteAt(2, "head", 4), 4);
	std::string expected(24, '\0');
	expected.replace(20, 4, "tail");
	expected.replace(2, 4, "head");
	EXPECT_EQ(read_back(target), expected);
	EXPECT_EQ(ReadWhole(target.FilePath()), expected);
	EXPECT_EQ(target.Memory(), expected.substr(0, kLimit));
	EXPECT_EQ(target.WriteAt(-1, "x", 1), B_BAD_VALUE);
	EXPECT_EQ(target.ReadAt(-1, nullptr, 1), B_BAD_VALUE);
}


TEST_F(SpillingBodyTargetTest, TheFileGoesWithTheTargetUnlessTakenOver)
{
	std::string taken;
	{
		SpillingBodyTarget target(kLimit);
		write_in_pieces(target, body_of(40), 8);
		BPath path = target.TakeFile();
		ASSERT_NE(path.Path(), nullptr);
		taken = path.Path();
		EXPECT_FALSE(target.HasFile());
		EXPECT_EQ(target.Memory(), body_of(40).substr(0, kLimit));
		// What memory holds is only the start now: it is no whole body to spill.
		EXPECT_EQ(target.SpillAll(), B_NO_INIT);
		EXPECT_FALSE(target.HasFile());
	}
	EXPECT_EQ(ReadWhole(taken), body_of(40));
	std::filesystem::remove(taken);

	{
		SpillingBodyTarget target(kLimit);
		write_in_pieces(target, body_of(40), 8);
		ASSERT_EQ(Names().size(), 1u);
	}
	EXPECT_TRUE(Names().empty());
}


TEST_F(SpillingBodyTargetTest, SpillAllWritesABodyInMemoryToAFile)
{
	for (size_t size : {size_t(0), size_t(10), size_t(40)}) {
		SCOPED_TRACE(size);
		SpillingBodyTarget target(kLimit);
		write_in_pieces(target, body_of(size), 3);
		ASSERT_EQ(target.SpillAll(), B_OK);
		ASSERT_TRUE(target.HasFile());
		EXPECT_EQ(ReadWhole(target.FilePath()), body_of(size));
		// Once is enough: a second call keeps the same file.
		const std::string path = target.FilePath();
		ASSERT_EQ(target.SpillAll(), B_OK);
		EXPECT_EQ(target.FilePath(), path);
	}
}


TEST_F(SpillingBodyTargetTest, NoPlaceForTheFileFailsTheWriteThatNeedsIt)
{
	setenv("TMPDIR", (fDirectory + "/missing").c_str(), 1);
	SpillingBodyTarget target(kLimit);
	const std::string body = body_of(kLimit);
	write_in_pieces(target, body, 4);
	EXPECT_LT(target.Write("more", 4), 0);
	EXPECT_EQ(target.Size(), static_cast<off_t>(kLimit));
	EXPECT_EQ(target.Position(), static_cast<off_t>(kLimit));
	EXPECT_EQ(target.Memory(), body);
	EXPECT_LT(target.SpillAll(), 0);
}

} // namespace
