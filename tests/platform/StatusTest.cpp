// Status codes: errno values carried as their negatives, the named codes with their
// fixed values, and one text for any of them.
#include <Support/SupportDefs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(StatusTest, ErrnoValuesAndNamedCodesKeepApartAndHaveTheirTexts)
{
	EXPECT_EQ(B_WOULD_BLOCK, static_cast<status_t>(0x8000000B));
	EXPECT_EQ(B_INTERRUPTED, static_cast<status_t>(0x8000000A));
	EXPECT_EQ(status_from_errno(EPIPE), -EPIPE);
	EXPECT_EQ(status_from_errno(0), B_ERROR) << "a failure without errno is still a failure";

	struct Case {
		status_t status;
		std::string text;
	};
	const Case cases[] = {
		{B_OK, "No error"},
		{B_WOULD_BLOCK, "Operation would block"},
		{B_INTERRUPTED, "Interrupted system call"},
		{B_TIMED_OUT, "Operation timed out"},
		{B_BAD_SEM_ID, "Bad semaphore ID"},
		{-EPIPE, strerror(EPIPE)},
		{-ECONNREFUSED, strerror(ECONNREFUSED)},
		{-ECONNRESET, strerror(ECONNRESET)},
		// Neither a named code nor an errno value: never strerror's "Unknown error -N".
		{static_cast<status_t>(0x80123456), "Unknown error"},
		{7, "Unknown error"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.status);
		EXPECT_EQ(std::string(status_text(c.status)), c.text);
	}
}
