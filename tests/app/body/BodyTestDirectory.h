// A private temporary directory that the body files of one test go to: TMPDIR
// points at it while the fixture lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class BodyTestDirectory : public testing::Test {
protected:
	void SetUp() override
	{
		std::string pattern
			= (std::filesystem::temp_directory_path() / "brevan-bodytest-XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		fDirectory = std::filesystem::canonical(pattern).string();
		const char* previous = getenv("TMPDIR");
		if (previous != nullptr)
			fPreviousTmpdir = previous;
		setenv("TMPDIR", fDirectory.c_str(), 1);
	}

	void TearDown() override
	{
		if (fPreviousTmpdir.empty())
			unsetenv("TMPDIR");
		else
			setenv("TMPDIR", fPreviousTmpdir.c_str(), 1);
		std::error_code ignored;
		std::filesystem::remove_all(fDirectory, ignored);
	}

	std::vector<std::string> Names() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(fDirectory))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	static std::string ReadWhole(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	std::string fDirectory;
	std::string fPreviousTmpdir;
};
