// Name resolution through c-ares against a DNS server of the test on a loopback
// UDP port: answers and failures, the hosts file, names that must never reach the
// network, the resolver configuration's timeout, and a lookup that a server never
// answers, ended by an interrupt without leaving a thread or a descriptor.
#include <Kernel/OS.h>
#include <Network/HostResolver.h>
#include <Network/NetworkAddress.h>
#include <Network/NetworkInterrupt.h>

#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <set>
#include <string>

using namespace TestServers;
using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::UnorderedElementsAre;

namespace {

size_t
CountEntries(const char* directory)
{
	size_t count = 0;
	if (DIR* dir = opendir(directory)) {
		while (dirent* entry = readdir(dir)) {
			if (entry->d_name[0] != '.')
				count++;
		}
		closedir(dir);
	}
	// The directory stream itself held one descriptor while it was counted.
	return count;
}


std::set<std::string>
Entries(const char* directory)
{
	std::set<std::string> names;
	if (DIR* dir = opendir(directory)) {
		while (dirent* entry = readdir(dir)) {
			if (entry->d_name[0] != '.')
				names.insert(entry->d_name);
		}
		closedir(dir);
	}
	return names;
}


std::vector<std::string>
AddressesOf(const BNetworkAddress& address)
{
	std::vector<std::string> texts;
	for (int32 i = 0; i < address.CountAddresses(); i++)
		texts.push_back(address.ToString(i, false).String());
	return texts;
}


// Points the resolver at a DNS server of the test, with a resolv.conf that gives
// up on a silent server after one try of a second, and a hosts file of its own.
class HostResolverTest : public ::testing::Test {
protected:
	void SetUp() override { Configure(fDns); }

	void TearDown() override
	{
		HostResolver::SetConfigurationForTesting(nullptr);
		unsetenv("CARES_HOSTS");
	}

	void Configure(const DnsServer& dns, const std::string& hosts = "127.0.0.9 fromhosts.test\n",
		const std::string& options = "timeout:1 attempts:1")
	{
		WriteFile(fFiles.File("resolv.conf"), "nameserver 127.0.0.1\noptions " + options + "\n");
		WriteFile(fFiles.File("hosts"), hosts);
		setenv("CARES_HOSTS", fFiles.File("hosts").c_str(), 1);
		HostResolver::Configuration configuration;
		configuration.resolvConf = fFiles.File("resolv.conf").c_str();
		configuration.nameServers = dns.NameServer().c_str();
		configuration.hostsFromEnvironment = true;
		HostResolver::SetConfigurationForTesting(&configuration);
	}

	TempDirectory fFiles{"resolver"};
	DnsServer fDns;
};

} // namespace


TEST_F(HostResolverTest, NamesResolveThroughTheServerAndFailuresBecomeStatuses)
{
	fDns.AddHost("service.test", "127.0.0.2");
	fDns.AddHost("service.test", "127.0.0.3");
	fDns.AddHost("SERVICE.test", "::1");
	fDns.AddHost("four.test", "127.0.0.4");

	BNetworkAddress address;
	ASSERT_EQ(address.SetTo("service.test", 80), B_OK);
	EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("127.0.0.2", "127.0.0.3", "::1"));
	EXPECT_EQ(address.Port(), 80);
	EXPECT_EQ(address.HostName(), "service.test");

	ASSERT_EQ(address.SetTo("service.test", 80, B_NETWORK_ADDRESS_IPV4_ONLY), B_OK);
	EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("127.0.0.2", "127.0.0.3"));
	ASSERT_EQ(address.SetTo("service.test", 80, B_NETWORK_ADDRESS_IPV6_ONLY), B_OK);
	EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("::1"));

	// Through the path the session takes, with an interrupt that never fires.
	BNetworkInterrupt interrupt;
	ASSERT_EQ(address.SetTo("four.test", 443, 0, &interrupt), B_OK);
	EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("127.0.0.4"));

	// A name the server does not know, and a family it has no address of.
	EXPECT_EQ(address.SetTo("unknown.test", 80), B_NAME_NOT_FOUND);
	EXPECT_TRUE(address.IsEmpty());
	EXPECT_EQ(address.InitCheck(), B_NAME_NOT_FOUND);
	EXPECT_EQ(address.SetTo("four.test", 80, B_NETWORK_ADDRESS_IPV6_ONLY), B_NAME_NOT_FOUND);
}


TEST_F(HostResolverTest, TheHostsFileComesFirstAndLocalNamesNeverReachTheNetwork)
{
	BNetworkAddress address;
	ASSERT_EQ(address.SetTo("fromhosts.test", 80), B_OK);
	EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("127.0.0.9"));

	// localhost is not in this hosts file: the loopback addresses stand in.
	for (const char* name : {"localhost", "LocalHost.", "app.localhost"}) {
		SCOPED_TRACE(name);
		ASSERT_EQ(address.SetTo(name, 80), B_OK);
		EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("::1", "127.0.0.1"));
		ASSERT_EQ(address.SetTo(name, 80, B_NETWORK_ADDRESS_IPV4_ONLY), B_OK);
		EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("127.0.0.1"));
	}
	for (const char* literal : {"127.0.0.1", "::1", "[::1]", "10.1.2.3"}) {
		SCOPED_TRACE(literal);
		EXPECT_EQ(address.SetTo(literal, 80), B_OK);
	}
	EXPECT_TRUE(fDns.Queries().empty()) << fDns.Queries().front();
	// "notlocalhost" is another name.
	EXPECT_EQ(address.SetTo("notlocalhost.test", 80), B_NAME_NOT_FOUND);
	EXPECT_FALSE(fDns.Queries().empty());

	// What the hosts file says of localhost is what localhost is.
	Configure(fDns, "127.0.0.7 localhost\n");
	ASSERT_EQ(address.SetTo("localhost", 80), B_OK);
	EXPECT_THAT(AddressesOf(address), UnorderedElementsAre("127.0.0.7"));
}


TEST_F(HostResolverTest, ASilentServerFailsTheLookupAfterTheConfiguredTimeout)
{
	DnsServer silent(true);
	Configure(silent);
	BNetworkAddress address;
	EXPECT_EQ(address.SetTo("service.test", 80), B_NAME_NOT_FOUND);
	EXPECT_TRUE(silent.WaitForQueries(1, 0ms));
}


TEST_F(HostResolverTest, AnInterruptEndsALookupThatNobodyAnswersAndLeavesNothingBehind)
{
	DnsServer silent(true);
	// Long enough that only the interrupt can end the lookup.
	Configure(silent, "", "timeout:30 attempts:5");

	BNetworkInterrupt interrupt;
	// The lookup runs here; a helper fires the interrupt once a query is out.
	std::chrono::steady_clock::time_point triggered;
	std::thread trigger([&] {
		silent.WaitForQueries(1, 30s);
		triggered = std::chrono::steady_clock::now();
		interrupt.Trigger();
	});
	// Taken with the helper there: a thread that has ended may linger in
	// /proc/self/task for a moment after it was joined, so no thread is compared
	// by count, only by who it is.
	const std::set<std::string> threads = Entries("/proc/self/task");
	const size_t descriptors = CountEntries("/proc/self/fd");
	BNetworkAddress address;
	status_t status = address.SetTo("never.test", 80, 0, &interrupt);
	auto ended = std::chrono::steady_clock::now();
	trigger.join();
	EXPECT_EQ(status, B_CANCELED);
	auto took = ended - triggered;
	// Far below the resolver's own 30 s: the interrupt ended the lookup, not its
	// timeout. How fast (a few milliseconds) is a figure for measuring, not for a
	// test on a loaded machine.
	EXPECT_LT(took, 5s);

	// The lookup ran on the caller's thread and took its sockets with it.
	for (const std::string& thread : Entries("/proc/self/task"))
		EXPECT_EQ(threads.count(thread), 1u) << "thread " << thread << " was not there before";
	EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
	// Triggered before it starts, a lookup asks nobody.
	size_t asked = silent.Queries().size();
	EXPECT_EQ(address.SetTo("never.test", 80, 0, &interrupt), B_CANCELED);
	EXPECT_EQ(silent.Queries().size(), asked);
}
