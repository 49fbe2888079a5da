// Memory given back after a large response: once the window has let go of a
// 64 MiB body, what the process holds resident comes back to about what it held
// before, however many such bodies came.
#include "MainWindowFixture.h"

#include <fstream>

using namespace TestServers;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr long kMiB = 1024 * 1024;


long
ResidentBytes()
{
	std::ifstream statm("/proc/self/statm");
	long size = 0;
	long resident = 0;
	statm >> size >> resident;
	return resident * sysconf(_SC_PAGESIZE);
}


class MainWindowMemoryTest : public MainWindowFixture {
public:
	static void SetUpTestSuite()
	{
		MainWindowFixture::SetUpTestSuite();
		NginxServer::Options options;
		options.largeFile = true;
		sLargeNginx = new NginxServer(options);
	}

	static void TearDownTestSuite()
	{
		delete sLargeNginx;
		sLargeNginx = nullptr;
		MainWindowFixture::TearDownTestSuite();
	}

	inline static NginxServer* sLargeNginx = nullptr;
};


TEST_F(MainWindowMemoryTest, ALargeBodyLetGoOfIsGivenBack)
{
	if (kSanitized)
		GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";

	Fetch(sLargeNginx->BaseUrl() + "/small.txt");
	const long before = ResidentBytes();
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		Fetch(sLargeNginx->BaseUrl() + "/large.bin");
		ASSERT_EQ(Std(Status()).substr(0, 15), "HTTP/1.1 200 OK");
		// The next request lets go of the body the window kept.
		Fetch(sLargeNginx->BaseUrl() + "/small.txt");
		EXPECT_LT(ResidentBytes() - before, 16 * kMiB)
			<< (ResidentBytes() - before) / kMiB << " MiB more than before";
	}
}

} // namespace
