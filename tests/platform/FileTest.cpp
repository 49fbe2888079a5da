// Files, entries and paths: reading and writing through BFile, the temporary
// file that receives a response body, moving it into place and removing it.
#include <Storage/Entry.h>
#include <Storage/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;


// Exercises the storage classes against real files, comparing what they report with what the disk
// holds. Each test works in a directory of its own, which the fixture creates beforehand and
// deletes afterwards, and builds its paths inside it. Two small stream helpers set up and read
// back contents without going through the classes under test, so an error in those cannot hide
// itself. Expected system failures are written as status_from_errno of the errno value, while
// arguments refused as invalid give B_BAD_VALUE. Tests that change process-wide state, such as
// TMPDIR, the umask or the working directory, put it back.
std::string
read_file(const std::string& path)
{
	// A file that cannot be opened reads as an empty string, so a test that must tell missing from
	// empty checks for existence as well.
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


void
write_file(const std::string& path, const std::string& content)
{
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before the caller looks at it. An existing file is truncated first.
	std::ofstream(path, std::ios::binary) << content;
}


class FileTest : public testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp replaces the six X characters in place, so the pattern has to be a writable
		// string; afterwards it holds the name of the directory that was made.
		std::string pattern = (fs::temp_directory_path() / "brevan-filetest-XXXXXX").string();
		// A fatal failure here makes gtest skip the test body, so no test runs without its
		// directory.
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		// The real path, as BPath gives it.
		fDirectory = fs::canonical(pattern).string();
	}

	void TearDown() override
	{
		// With an error_code remove_all does not throw on a file system error, and a failed
		// cleanup does not turn into a failed test.
		std::error_code ignored;
		fs::remove_all(fDirectory, ignored);
	}

	std::string Path(const char* leaf) const { return fDirectory + "/" + leaf; }

	std::string fDirectory;
};


TEST_F(FileTest, WriteReadSeekAndSize)
{
	const std::string path = Path("data");
	BFile file(path.c_str(), B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE);
	ASSERT_EQ(file.InitCheck(), B_OK);
	EXPECT_TRUE(file.IsReadable());
	EXPECT_TRUE(file.IsWritable());

	// The zero byte in the middle shows that lengths are counted and not found by a terminator: 5
	// + 1 + 5 = 11 bytes, without the one the literal adds.
	const char data[] = "hello\0world";
	EXPECT_EQ(file.Write(data, sizeof(data) - 1), 11);
	EXPECT_EQ(file.Position(), 11);
	EXPECT_EQ(file.Sync(), B_OK);

	EXPECT_EQ(file.Seek(0, SEEK_SET), 0);
	char buffer[32] = {};
	EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 11);
	EXPECT_EQ(std::string(buffer, 11), std::string(data, 11));
	EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);

	// 11 - 5 = 6, the start of "world". Writing five bytes there brings the position back to 11,
	// and three back from that is 8.
	EXPECT_EQ(file.Seek(-5, SEEK_END), 6);
	EXPECT_EQ(file.Write("WORLD", 5), 5);
	EXPECT_EQ(file.Seek(-3, SEEK_CUR), 8);
	EXPECT_EQ(file.Position(), 8);

	// ReadAt and WriteAt leave the position alone.
	EXPECT_EQ(file.WriteAt(0, "H", 1), 1);
	EXPECT_EQ(file.ReadAt(6, buffer, 5), 5);
	EXPECT_EQ(std::string(buffer, 5), "WORLD");
	EXPECT_EQ(file.Position(), 8);

	off_t size = 0;
	EXPECT_EQ(file.GetSize(&size), B_OK);
	EXPECT_EQ(size, 11);
	// Of "Hello", only three bytes stay: the "H" put there by WriteAt and the "el" of the first
	// write, which is what the final read_file expects.
	EXPECT_EQ(file.SetSize(3), B_OK);
	EXPECT_EQ(file.GetSize(&size), B_OK);
	EXPECT_EQ(size, 3);
	EXPECT_EQ(file.Seek(-1, SEEK_SET), status_from_errno(EINVAL));

	file.Unset();
	EXPECT_EQ(file.InitCheck(), B_NO_INIT);
	EXPECT_EQ(read_file(path), "Hel");
}


TEST_F(FileTest, OpenModes)
{
	const std::string path = Path("modes");
	BFile missing(path.c_str(), B_READ_ONLY);
	EXPECT_EQ(missing.InitCheck(), status_from_errno(ENOENT));
	char byte;
	// Only the sign is checked here: a file that failed to open must answer with an error and not
	// with a count of 0, which would look like the end of the file.
	EXPECT_LT(missing.Read(&byte, 1), 0);
	EXPECT_LT(missing.Write("x", 1), 0);
	EXPECT_FALSE(missing.IsReadable());

	{
		BFile created(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
		ASSERT_EQ(created.InitCheck(), B_OK);
		EXPECT_FALSE(created.IsReadable());
		EXPECT_TRUE(created.IsWritable());
		EXPECT_LT(created.Read(&byte, 1), 0);
		EXPECT_EQ(created.Write("abc", 3), 3);
	}
	// The block above has created the path, so asking for exclusive creation must now fail where
	// plain B_CREATE_FILE would succeed.
	EXPECT_EQ(BFile(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS).InitCheck(),
		status_from_errno(EEXIST));

	// Creating without truncation keeps what is there; at-end appends.
	BFile reopened(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
	ASSERT_EQ(reopened.InitCheck(), B_OK);
	reopened.Unset();
	BFile appending(path.c_str(), B_WRITE_ONLY | B_OPEN_AT_END);
	ASSERT_EQ(appending.InitCheck(), B_OK);
	// No seek comes first: the open mode alone has to place "de" behind the "abc" written earlier.
	EXPECT_EQ(appending.Write("de", 2), 2);
	appending.Unset();
	EXPECT_EQ(read_file(path), "abcde");

	BFile readOnly(path.c_str(), B_READ_ONLY);
	ASSERT_EQ(readOnly.InitCheck(), B_OK);
	EXPECT_TRUE(readOnly.IsReadable());
	EXPECT_FALSE(readOnly.IsWritable());
	EXPECT_LT(readOnly.Write("x", 1), 0);

	entry_ref ref(path.c_str());
	BFile byRef(&ref, B_READ_ONLY);
	EXPECT_EQ(byRef.InitCheck(), B_OK);
	// The cast picks the path constructor; a bare nullptr would fit the entry_ref pointer as well.
	EXPECT_EQ(BFile(static_cast<const char*>(nullptr), B_READ_ONLY).InitCheck(), B_BAD_VALUE);
}


TEST_F(FileTest, MovingAFileMovesTheDescriptor)
{
	const std::string path = Path("moved");
	BFile first(path.c_str(), B_READ_WRITE | B_CREATE_FILE);
	ASSERT_EQ(first.InitCheck(), B_OK);
	// Kept as a plain number so that it can still be compared and probed after the objects have
	// given it up.
	const int fd = first.Descriptor();

	BFile second(std::move(first));
	EXPECT_EQ(first.InitCheck(), B_NO_INIT);
	EXPECT_EQ(first.Descriptor(), -1);
	EXPECT_EQ(second.Descriptor(), fd);
	EXPECT_EQ(second.Write("x", 1), 1);

	BFile third;
	third = std::move(second);
	EXPECT_EQ(third.Descriptor(), fd);
	EXPECT_EQ(second.Descriptor(), -1);
	third.Unset();
	// Closed exactly once, by the last owner.
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}


TEST_F(FileTest, TemporaryFilesArePrivateAndDistinct)
{
	const char* previous = getenv("TMPDIR");
	// Copied because setenv may invalidate the text getenv returned. Afterwards the pointer serves
	// only to tell an unset variable from one that was set.
	const std::string saved = previous != nullptr ? previous : "";
	setenv("TMPDIR", fDirectory.c_str(), 1);
	// With no mask in force, the 0600 checked below must come from the mode the file was created
	// with and not from the environment of the test run.
	mode_t oldMask = umask(0);

	std::set<std::string> names;
	for (int i = 0; i < 5; i++) {
		BPath path;
		BFile file;
		ASSERT_EQ(create_temporary_file("body", &path, &file), B_OK);
		ASSERT_EQ(path.InitCheck(), B_OK);
		EXPECT_EQ(file.InitCheck(), B_OK);
		EXPECT_TRUE(file.IsWritable());
		EXPECT_EQ(file.Write("x", 1), 1);
		EXPECT_EQ(fs::path(path.Path()).parent_path().string(), fDirectory);
		// A search backwards from index 0 can match only at the start, so this is a prefix test.
		EXPECT_EQ(std::string(path.Leaf()).rfind("body", 0), 0u) << path.Leaf();

		struct stat st;
		// lstat describes the name itself, so a symbolic link would fail the regular file check
		// instead of passing through its target.
		ASSERT_EQ(lstat(path.Path(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		// The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so none of these
		// may be set either.
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		EXPECT_EQ(st.st_uid, getuid());
		names.insert(path.Path());
	}
	// The set drops duplicates, so a name handed out twice would leave fewer than five.
	EXPECT_EQ(names.size(), 5u);

	BPath path;
	BFile file;
	// The prefix becomes part of a leaf name, so a slash in it is refused.
	EXPECT_EQ(create_temporary_file("a/b", &path, &file), B_BAD_VALUE);
	EXPECT_EQ(create_temporary_file("x", nullptr, &file), B_BAD_VALUE);

	umask(oldMask);
	if (previous != nullptr)
		setenv("TMPDIR", saved.c_str(), 1);
	else
		unsetenv("TMPDIR");
}


TEST_F(FileTest, MoveToAnotherDirectory)
{
	fs::create_directory(Path("target"));
	write_file(Path("body"), "response");
	BEntry entry(Path("body").c_str());
	ASSERT_EQ(entry.InitCheck(), B_OK);
	BDirectory target(Path("target").c_str());
	ASSERT_EQ(target.InitCheck(), B_OK);

	ASSERT_EQ(entry.MoveTo(&target, "saved.txt"), B_OK);
	EXPECT_FALSE(fs::exists(Path("body")));
	EXPECT_EQ(read_file(Path("target/saved.txt")), "response");
	// The entry follows the file.
	BString name;
	EXPECT_EQ(entry.GetName(&name), B_OK);
	EXPECT_EQ(name, "saved.txt");
	EXPECT_TRUE(entry.Exists());

	// Without a name the entry keeps its own.
	fs::create_directory(Path("other"));
	BDirectory other(Path("other").c_str());
	// The name kept is "saved.txt", the one given by the previous move, not the "body" the entry
	// started with.
	ASSERT_EQ(entry.MoveTo(&other), B_OK);
	EXPECT_EQ(read_file(Path("other/saved.txt")), "response");

	BDirectory missing(Path("missing").c_str());
	EXPECT_NE(missing.InitCheck(), B_OK);
	EXPECT_NE(entry.MoveTo(&missing), B_OK);
	EXPECT_EQ(entry.MoveTo(&other, "a/b"), B_BAD_VALUE);
	EXPECT_EQ(BDirectory(Path("other/saved.txt").c_str()).InitCheck(), status_from_errno(ENOTDIR));
}


TEST_F(FileTest, MoveToReplacesOnlyWithClobber)
{
	write_file(Path("new"), "new content");
	write_file(Path("old"), "old content");
	BDirectory directory(fDirectory.c_str());
	BEntry entry(Path("new").c_str());
	ASSERT_EQ(entry.InitCheck(), B_OK);

	// A refused move must leave both sides whole, so source and destination are read back.
	EXPECT_EQ(entry.MoveTo(&directory, "old", false), status_from_errno(EEXIST));
	EXPECT_EQ(read_file(Path("new")), "new content");
	EXPECT_EQ(read_file(Path("old")), "old content");

	EXPECT_EQ(entry.MoveTo(&directory, "old", true), B_OK);
	EXPECT_FALSE(fs::exists(Path("new")));
	EXPECT_EQ(read_file(Path("old")), "new content");
}


TEST_F(FileTest, MoveToAcrossFileSystemsCopiesAndRemoves)
{
	// /dev/shm is a tmpfs of its own on Linux; skip where it shares a device.
	struct stat here;
	struct stat shm;
	// Different st_dev values mean different file systems, between which rename cannot work; that
	// forces the copying path this test is about.
	if (stat(fDirectory.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0
		|| here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
		GTEST_SKIP() << "no second writable file system";

	std::string pattern = "/dev/shm/brevan-filetest-XXXXXX";
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	const std::string source = pattern + "/body";
	std::string content(300000, '\0');
	// The byte values repeat only every 256 positions, so lost, repeated or shifted blocks show up
	// in the comparison unless they are off by a multiple of that.
	for (size_t i = 0; i < content.size(); i++)
		content[i] = static_cast<char>(i * 7);
	write_file(source, content);
	// chmod is not subject to the umask, so the source has exactly 0640 and the copy can be
	// checked for the same bits.
	chmod(source.c_str(), 0640);
	write_file(Path("existing"), "old");

	BEntry entry(source.c_str());
	BDirectory directory(fDirectory.c_str());
	EXPECT_EQ(entry.MoveTo(&directory, "existing", false), status_from_errno(EEXIST));
	EXPECT_TRUE(fs::exists(source));
	EXPECT_EQ(read_file(Path("existing")), "old");

	EXPECT_EQ(entry.MoveTo(&directory, "existing", true), B_OK);
	EXPECT_FALSE(fs::exists(source));
	EXPECT_EQ(read_file(Path("existing")), content);
	struct stat st;
	ASSERT_EQ(stat(Path("existing").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
	// No stray copy is left beside it.
	EXPECT_EQ(std::distance(fs::directory_iterator(fDirectory), fs::directory_iterator()), 1);

	// This directory lies outside fDirectory, so TearDown does not reach it.
	std::error_code ignored;
	fs::remove_all(pattern, ignored);
}


TEST_F(FileTest, RemoveDoesNotFollowLinks)
{
	write_file(Path("target"), "keep me");
	ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);

	// Without the second argument the entry stands for the link itself, which GetStat confirms
	// before anything is removed.
	BEntry link(Path("link").c_str());
	ASSERT_EQ(link.InitCheck(), B_OK);
	struct stat st;
	ASSERT_EQ(link.GetStat(&st), B_OK);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(link.Remove(), B_OK);
	EXPECT_FALSE(fs::is_symlink(Path("link")));
	EXPECT_EQ(read_file(Path("target")), "keep me");
	EXPECT_FALSE(link.Exists());
	EXPECT_EQ(link.Remove(), status_from_errno(ENOENT));

	// Traversing names what the link points at.
	ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
	BEntry traversed(Path("link").c_str(), true);
	BString path;
	ASSERT_EQ(traversed.GetPath(&path), B_OK);
	EXPECT_EQ(path, Path("target").c_str());

	fs::create_directory(Path("dir"));
	EXPECT_EQ(BEntry(Path("dir").c_str()).Remove(), B_OK);
	EXPECT_FALSE(fs::exists(Path("dir")));
}


TEST_F(FileTest, PathsAreNormalized)
{
	fs::create_directory(Path("sub"));
	ASSERT_EQ(symlink(Path("sub").c_str(), Path("alias").c_str()), 0);
	const std::string sub = Path("sub");

	// Without normalize, dot segments and repeated or trailing slashes are still tidied, but the
	// link "alias" stays as written; with it, alias becomes sub. The last component need not
	// exist: new-file is never created. A leaf is joined with a single slash even when the
	// directory already ends in one.
	struct {
		std::string path;
		const char* leaf;
		bool normalize;
		std::string expected;
	} cases[] = {
		{fDirectory + "/sub/../sub/./new-file", nullptr, false, sub + "/new-file"},
		{fDirectory + "//sub///", nullptr, false, sub},
		{fDirectory + "/alias/new-file", nullptr, true, sub + "/new-file"},
		// A clean path is kept as written unless asked.
		{fDirectory + "/alias/new-file", nullptr, false, fDirectory + "/alias/new-file"},
		{fDirectory, "sub", false, sub},
		{fDirectory + "/sub/", "leaf", false, sub + "/leaf"},
		{fDirectory + "/sub/..", nullptr, false, fDirectory},
		{"/", nullptr, true, "/"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.path);
		BPath path(c.path.c_str(), c.leaf, c.normalize);
		ASSERT_EQ(path.InitCheck(), B_OK);
		EXPECT_EQ(std::string(path.Path()), c.expected);
	}

	BPath leaf(Path("sub/file").c_str());
	EXPECT_STREQ(leaf.Leaf(), "file");

	// A relative path is taken from the working directory.
	const fs::path cwd = fs::current_path();
	// The working directory is changed only while the path is built. "./../sub/y.txt" goes up from
	// sub and back into it, and the result must stay right after the directory is restored, so it
	// has to be absolute by then.
	fs::current_path(sub);
	BPath relative("./../sub/y.txt");
	fs::current_path(cwd);
	ASSERT_EQ(relative.InitCheck(), B_OK);
	EXPECT_EQ(std::string(relative.Path()), sub + "/y.txt");

	// Here the parent directory is missing, not just the last component, so it cannot be resolved.
	EXPECT_EQ(BPath(Path("missing/file").c_str(), nullptr, true).InitCheck(),
		status_from_errno(ENOENT));
	EXPECT_EQ(BPath(fDirectory.c_str(), "/absolute").InitCheck(), B_BAD_VALUE);
	EXPECT_EQ(BPath(static_cast<const char*>(nullptr)).InitCheck(), B_BAD_VALUE);
	BPath unset;
	EXPECT_EQ(unset.Path(), nullptr);
	EXPECT_EQ(unset.Leaf(), nullptr);
}

} // namespace
