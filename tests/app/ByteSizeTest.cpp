// Sizes as the window writes them: the exact count with its digit groups, the
// short form in binary units, and the two together.
#include <ByteSize.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ByteSizeTest, ReadsAsPeopleReadSizes)
{
	const struct {
		uint64_t bytes;
		const char* count;
		const char* size;
		const char* both;
	} cases[] = {
		{0, "0 bytes", "0 bytes", "0 bytes"},
		{1, "1 byte", "1 byte", "1 byte"},
		{999, "999 bytes", "999 bytes", "999 bytes"},
		{1023, "1,023 bytes", "1023 bytes", "1023 bytes"},
		{1024, "1,024 bytes", "1.0 KiB", "1.0 KiB (1,024 bytes)"},
		{1536, "1,536 bytes", "1.5 KiB", "1.5 KiB (1,536 bytes)"},
		// Rounded up into the next unit, never "1024.0 KiB".
		{1048575, "1,048,575 bytes", "1.0 MiB", "1.0 MiB (1,048,575 bytes)"},
		{31457280, "31,457,280 bytes", "30.0 MiB", "30.0 MiB (31,457,280 bytes)"},
		{uint64_t(3) << 30, "3,221,225,472 bytes", "3.0 GiB", "3.0 GiB (3,221,225,472 bytes)"},
		{UINT64_MAX, "18,446,744,073,709,551,615 bytes", "16.0 EiB",
			"16.0 EiB (18,446,744,073,709,551,615 bytes)"},
	};
	for (const auto& size : cases) {
		SCOPED_TRACE(size.bytes);
		EXPECT_EQ(std::string(format_byte_count(size.bytes).String()), size.count);
		EXPECT_EQ(std::string(format_byte_size(size.bytes).String()), size.size);
		EXPECT_EQ(std::string(format_size(size.bytes).String()), size.both);
	}
}

} // namespace
