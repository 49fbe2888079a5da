// Status codes: errno values carried as their negatives, the named codes with their
// fixed values, and one text for any of them.
#include <Support/SupportDefs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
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


// Every errno value has a status of its own, apart from every other errno and from
// every named code (EPERM, 1, would otherwise be B_ERROR), with strerror's text.
TEST(StatusTest, EachErrnoHasItsOwnStatusAndText)
{
	const status_t named[] = {B_OK, B_ERROR, B_NO_MEMORY, B_IO_ERROR, B_PERMISSION_DENIED,
		B_BAD_VALUE, B_TIMED_OUT, B_INTERRUPTED, B_WOULD_BLOCK, B_CANCELED, B_NOT_SUPPORTED,
		B_BUSY, B_NOT_ALLOWED, B_BAD_SEM_ID, B_ENTRY_NOT_FOUND, B_FILE_EXISTS, B_PARTIAL_WRITE,
		B_TLS_ERROR, B_TLS_VERIFY_FAILED};
	std::map<status_t, int> seen;
	for (int error = 1; error <= EHWPOISON; error++) {
		SCOPED_TRACE(error);
		status_t status = status_from_errno(error);
		EXPECT_LT(status, 0);
		for (status_t code : named)
			EXPECT_NE(status, code);
		auto [previous, fresh] = seen.emplace(status, error);
		EXPECT_TRUE(fresh) << "the same status as errno " << previous->second;
		const char* text = status_text(status);
		// glibc writes the text of an errno without a name into a buffer that its
		// next strerror() call frees: the status' text must outlive that.
		const std::string expected = strerror(error);
		strerror(error + 1);
		if (expected.rfind("Unknown error", 0) == 0)
			EXPECT_STREQ(text, "Unknown error");
		else
			EXPECT_EQ(std::string(text), expected);
	}
	EXPECT_NE(status_from_errno(EPERM), B_ERROR);
	EXPECT_EQ(std::string(status_text(B_ERROR)), "General system error");
}
