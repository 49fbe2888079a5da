// A suite whose set-up fails must show up as failed tests, never as skipped ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fails in its own set-up when the variable is set: the run of this
// executable that the test starts.
class SuiteSetUpGuardTest : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (std::getenv("BREVAN_FAIL_SUITE_SET_UP") != nullptr)
			FAIL() << "the suite's set-up fails on purpose";
	}
};


TEST_F(SuiteSetUpGuardTest, ATestOfASuiteWhoseSetUpFailedIsAFailureNotASkip)
{
	const std::string command = "BREVAN_FAIL_SUITE_SET_UP=1 /proc/" + std::to_string(::getpid())
		+ "/exe --gtest_filter='SuiteSetUpGuardTest.*' 2>&1";
	FILE* child = ::popen(command.c_str(), "r");
	ASSERT_NE(child, nullptr);
	std::string output;
	std::array<char, 4096> buffer;
	while (size_t length = std::fread(buffer.data(), 1, buffer.size(), child))
		output.append(buffer.data(), length);
	const int status = ::pclose(child);

	ASSERT_TRUE(WIFEXITED(status)) << output;
	EXPECT_EQ(WEXITSTATUS(status), 1) << output;
	EXPECT_THAT(output, testing::HasSubstr("the suite's set-up fails on purpose"));
	EXPECT_THAT(output, testing::HasSubstr(
		"SuiteSetUpGuardTest.ATestOfASuiteWhoseSetUpFailedIsAFailureNotASkip did not run"));
	// What CTest reads as a skip.
	EXPECT_THAT(output, testing::Not(testing::HasSubstr("[  SKIPPED ]")));
}

}	// namespace
