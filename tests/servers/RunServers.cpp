// Starts the test servers by hand for debugging: nginx and httpbin (plain and
// TLS) on loopback, prints where they are, and stops them on Ctrl-C or SIGTERM.
// Used by scripts/test-servers.
#include "TestServers.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

using namespace TestServers;

// Runs in a fixed order: options, signal mask, certificates, servers, then a wait for a signal.
// Returns 2 for an unknown option, before anything is started, 1 when an exception ends the run,
// and 0 after a signal.
int
main(int argc, char** argv)
{
	bool withNginx = true;
	bool withHttpbin = true;
	NginxServer::Options nginxOptions;
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--nginx-only") == 0) {
			withHttpbin = false;
		} else if (std::strcmp(argv[i], "--httpbin-only") == 0) {
			withNginx = false;
		} else if (std::strcmp(argv[i], "--large") == 0) {
			nginxOptions.largeFile = true;
		} else if (std::strcmp(argv[i], "--ipv6") == 0) {
			nginxOptions.ipv6 = true;
		} else {
			std::fprintf(stderr, "usage: %s [--nginx-only | --httpbin-only] [--large] [--ipv6]\n",
				argv[0]);
			return 2;
		}
	}

	// Wait for the signal with sigwait; blocked before any thread or child starts.
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGTERM);
	// sigwait needs the signals blocked, and new threads inherit this mask. Otherwise a Ctrl-C
	// could kill the process by default action, without running the destructors of the servers.
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);

	try {
		const TestCertificates& certificates = TestCertificates::Get();
		std::printf("CA certificate:  %s   (export SSL_CERT_FILE=%s)\n",
			certificates.CaFile().c_str(), certificates.CaFile().c_str());

		// The servers are owned inside the try block, so they are destroyed, last started first,
		// both after a signal and when a later server fails to start.
		std::unique_ptr<NginxServer> nginx;
		if (withNginx) {
			nginx = std::make_unique<NginxServer>(nginxOptions);
			std::printf("nginx:           %s   %s   (prefix %s)\n", nginx->BaseUrl().c_str(),
				nginx->HttpsBaseUrl().c_str(), nginx->Prefix().c_str());
			std::printf("  expired cert:  https://localhost:%u   wrong host: https://localhost:%u"
				"   self-signed: https://localhost:%u\n", nginx->ExpiredHttpsPort(),
				nginx->WrongHostHttpsPort(), nginx->SelfSignedHttpsPort());
		}
		// Plain and TLS httpbin are two separate instances, while one nginx serves both.
		std::unique_ptr<HttpbinServer> httpbin;
		std::unique_ptr<HttpbinServer> httpbinTls;
		if (withHttpbin) {
			httpbin = std::make_unique<HttpbinServer>();
			httpbinTls = std::make_unique<HttpbinServer>(HttpbinServer::Options{.tls = true});
			std::printf("httpbin:         %s   %s\n", httpbin->BaseUrl().c_str(),
				httpbinTls->BaseUrl().c_str());
		}
		std::printf("Ctrl-C stops them.\n");
		// The wait below has no time limit, and output to a pipe or file is buffered, so the
		// addresses would not appear until exit without this.
		std::fflush(stdout);

		int received = 0;
		sigwait(&signals, &received);
		std::printf("\nstopping\n");
	} catch (const std::exception& error) {
		std::fprintf(stderr, "testservers-run: %s\n", error.what());
		return 1;
	}
	return 0;
}
