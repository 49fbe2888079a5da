// Body files are named after their process, and a later run removes those whose
// process is gone, and nothing else.
#include "BodyFiles.h"

#include "BodyTestDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using BodyFilesTest = BodyTestDirectory;


struct KilledRun {
	pid_t pid;
	long long start;
	// The body file it made and had no time to remove.
	std::string file;
};


// A process that makes a body file as the program does and is killed before it
// can remove it.
KilledRun
killed_run()
{
	int ready[2];
	EXPECT_EQ(pipe(ready), 0);
	pid_t child = fork();
	if (child == 0) {
		close(ready[0]);
		BPath path;
		BFile file;
		if (create_body_file(&path, &file) != B_OK || file.Write("partial", 7) != 7)
			_exit(1);
		const std::string name = path.Leaf();
		if (write(ready[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()))
			_exit(1);
		close(ready[1]);
		pause();
		_exit(0);
	}
	close(ready[1]);
	char name[256];
	const ssize_t length = read(ready[0], name, sizeof(name));
	EXPECT_GT(length, 0);
	close(ready[0]);
	KilledRun run{child, process_start_time(child), std::string(name, std::max<ssize_t>(length, 0))};
	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
	return run;
}


TEST_F(BodyFilesTest, StartTimeIsThatOfTheRunningProcess)
{
	EXPECT_GT(process_start_time(getpid()), 0);
	EXPECT_EQ(process_start_time(getpid()), process_start_time(getpid()));
	const KilledRun run = killed_run();
	EXPECT_GT(run.start, 0);
	EXPECT_EQ(process_start_time(run.pid), -1);
}


TEST_F(BodyFilesTest, BodyFileIsPrivateAndNamedAfterThisProcess)
{
	BPath path;
	BFile file;
	ASSERT_EQ(create_body_file(&path, &file), B_OK);
	const std::string name = path.Leaf();
	EXPECT_EQ(name.rfind(std::string(body_file_prefix().String()) + "-", 0), 0u) << name;
	EXPECT_EQ(std::string(body_file_prefix().String()),
		"brevan-body-" + std::to_string(getpid()) + "-" + std::to_string(process_start_time(getpid())));
	struct stat st;
	ASSERT_EQ(stat(path.Path(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(file.Write("x", 1), 1);
	EXPECT_EQ(remove_stale_body_files(), 0u) << "a file of this process stays";
	EXPECT_EQ(Names(), std::vector<std::string>{name});
}


TEST_F(BodyFilesTest, OnlyFilesOfEndedProcessesAreRemoved)
{
	const KilledRun run = killed_run();
	const pid_t ended = run.pid;
	const std::string endedPrefix
		= "brevan-body-" + std::to_string(ended) + "-" + std::to_string(run.start);
	EXPECT_EQ(run.file.rfind(endedPrefix + "-", 0), 0u) << run.file;
	const std::string parentPrefix = "brevan-body-" + std::to_string(getppid()) + "-"
		+ std::to_string(process_start_time(getppid()));
	const std::string selfPrefix = body_file_prefix().String();
	// This pid with another start time: a recycled pid, the owner is gone.
	const std::string recycledPrefix = "brevan-body-" + std::to_string(getpid()) + "-"
		+ std::to_string(process_start_time(getpid()) + 1);

	struct Case {
		std::string name;
		bool removed;
	};
	const std::vector<Case> files = {
		{endedPrefix + "-a1B2c3", true},
		{recycledPrefix + "-zzzzzz", true},
		{selfPrefix + "-Q9q9Q9", false},
		{parentPrefix + "-parent", false},
		// Not the shape of a body file.
		{endedPrefix + "-short", false},
		{endedPrefix, false},
		{"brevan-body-x-1-abcdef", false},
		{"brevan-body--1-abcdef", false},
		{"other-" + std::to_string(ended) + "-1-abcdef", false},
	};
	for (const Case& file : files) {
		std::ofstream(fDirectory + "/" + file.name) << "body";
	}
	// Entries that are no regular file stay too, whatever their name.
	const std::string directory = endedPrefix + "-dir123";
	const std::string link = endedPrefix + "-link12";
	std::filesystem::create_directory(fDirectory + "/" + directory);
	std::filesystem::create_symlink(fDirectory + "/" + files[2].name, fDirectory + "/" + link);

	// The file of the killed run, and the two made in its name and the recycled one.
	EXPECT_EQ(remove_stale_body_files(), 3u);
	std::vector<std::string> expected = {directory, link};
	for (const Case& file : files) {
		if (!file.removed)
			expected.push_back(file.name);
	}
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(Names(), expected);
}

} // namespace
