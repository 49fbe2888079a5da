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


// A pid that belonged to a process that has ended, with that process's start time.
std::pair<pid_t, long long>
ended_process()
{
	int ready[2];
	EXPECT_EQ(pipe(ready), 0);
	pid_t child = fork();
	if (child == 0) {
		close(ready[0]);
		// Wait to be read before ending, so that the start time can be taken.
		char byte = 0;
		if (write(ready[1], &byte, 1) != 1)
			_exit(1);
		pause();
		_exit(0);
	}
	close(ready[1]);
	char byte;
	EXPECT_EQ(read(ready[0], &byte, 1), 1);
	close(ready[0]);
	long long start = process_start_time(child);
	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
	return {child, start};
}


TEST_F(BodyFilesTest, StartTimeIsThatOfTheRunningProcess)
{
	EXPECT_GT(process_start_time(getpid()), 0);
	EXPECT_EQ(process_start_time(getpid()), process_start_time(getpid()));
	auto [pid, start] = ended_process();
	EXPECT_GT(start, 0);
	EXPECT_EQ(process_start_time(pid), -1);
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
	auto [ended, endedStart] = ended_process();
	const std::string endedPrefix
		= "brevan-body-" + std::to_string(ended) + "-" + std::to_string(endedStart);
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

	EXPECT_EQ(remove_stale_body_files(), 2u);
	std::vector<std::string> expected = {directory, link};
	for (const Case& file : files) {
		if (!file.removed)
			expected.push_back(file.name);
	}
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(Names(), expected);
}

} // namespace
