// GoogleTest skips every test of a suite whose SetUpTestSuite failed and prints
// "[  SKIPPED ]" for each, and CTest counts a test whose output says so as
// skipped, not failed: a server that cannot start in a suite's set-up would
// silently take the suite's tests out of the run. This listener, linked into
// every test executable, ends the process with a failure instead, before the
// first of those tests is reported as skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class SuiteSetUpGuard : public testing::EmptyTestEventListener {
public:
	void OnTestStart(const testing::TestInfo& test) override
	{
		const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
		if (suite == nullptr || !suite->ad_hoc_test_result().Failed())
			return;
		std::printf("%s.%s did not run: the set-up of its suite failed (see above)\n",
			test.test_suite_name(), test.name());
		std::fflush(stdout);
		std::fflush(stderr);
		// Nothing of the suite runs any more, and its tear-down would meet a
		// half-made set-up.
		std::_Exit(1);
	}
};


// Appended after the result printer, which the framework installs first, so the
// test's name has been printed when the guard stops the run.
const bool kInstalled = [] {
	testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpGuard);
	return true;
}();

}	// namespace
