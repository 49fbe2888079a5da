#include "TinyproxyServer.h"

#include "Loopback.h"

#include <poll.h>

#include <stdexcept>

namespace TestServers {

namespace {

constexpr std::chrono::milliseconds kStartTimeout{10000};
constexpr int kStartAttempts = 5;


std::string
Config(const std::string& directory, uint16_t port, const TinyproxyServer::Options& options)
{
	std::string config = "Port " + std::to_string(port) + "\n"
		"Listen 127.0.0.1\n"
		"Timeout 30\n"
		"MaxClients 32\n"
		"LogFile \"" + directory + "/tinyproxy.log\"\n"
		"LogLevel Info\n"
		"Allow 127.0.0.1\n"
		"DisableViaHeader Yes\n";
	if (options.credentials)
		config += "BasicAuth " + options.credentials->first + " " + options.credentials->second + "\n";
	return config;
}

}	// namespace


TinyproxyServer::TinyproxyServer()
	:
	TinyproxyServer(Options())
{
}


TinyproxyServer::TinyproxyServer(Options options)
	:
	fOptions(std::move(options))
{
	std::string program = ChildProcess::FindProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"});
	if (program.empty()) {
		throw std::runtime_error("TinyproxyServer: tinyproxy is not installed "
			"(Debian package \"tinyproxy\"; run scripts/install-deps)");
	}
	fDirectory = std::make_unique<TempDirectory>("tinyproxy");

	std::string lastLog;
	for (int attempt = 0; attempt < kStartAttempts; attempt++) {
		fPort = PickFreePorts(1).front();
		WriteFile(fDirectory->File("tinyproxy.conf"), Config(fDirectory->Path(), fPort, fOptions));
		WriteFile(fDirectory->File("tinyproxy.log"), "");

		ChildProcess::Options process;
		// -d: stay in the foreground, so that the pid is tinyproxy's own.
		process.arguments = {program, "-d", "-c", fDirectory->File("tinyproxy.conf")};
		process.workingDirectory = fDirectory->Path();
		process.logFile = fDirectory->File("output.log");
		process.stopSignal = SIGTERM;
		process.stopGrace = std::chrono::milliseconds(2000);
		fProcess = std::make_unique<ChildProcess>(process);

		// It logs once its socket listens; connections queue from then on. The log
		// says so only of a socket it bound itself, never of one another process
		// holds on that port.
		Deadline deadline = DeadlineIn(kStartTimeout);
		while (!fProcess->HasExited() && Clock::now() < deadline) {
			if (Log().find("listening on fd") != std::string::npos)
				return;
			WaitFor(fProcess->ExitDescriptor(), POLLIN,
				std::min(deadline, DeadlineIn(std::chrono::milliseconds(10))));
		}
		fProcess->Stop();
		lastLog = Log() + fProcess->Log();
		fProcess.reset();
		// Another process took the port in between: try a fresh one.
		if (lastLog.find("Address already in use") != std::string::npos
			|| lastLog.find("Could not create listening sockets") != std::string::npos)
			continue;
		throw std::runtime_error("TinyproxyServer: tinyproxy did not start (directory "
			+ fDirectory->Path() + "):\n" + lastLog);
	}
	throw std::runtime_error("TinyproxyServer: no free port after "
		+ std::to_string(kStartAttempts) + " attempts:\n" + lastLog);
}


TinyproxyServer::~TinyproxyServer()
{
	Stop();
}


std::string
TinyproxyServer::Url(bool withCredentials) const
{
	std::string userInfo;
	if (withCredentials && fOptions.credentials)
		userInfo = fOptions.credentials->first + ":" + fOptions.credentials->second + "@";
	return "http://" + userInfo + "127.0.0.1:" + std::to_string(fPort);
}


std::string
TinyproxyServer::Log() const
{
	try {
		std::string log = ReadFile(fDirectory->File("tinyproxy.log"));
		return log.size() > 8192 ? "..." + log.substr(log.size() - 8192) : log;
	} catch (const std::runtime_error&) {
		return {};
	}
}


void
TinyproxyServer::Stop()
{
	if (fProcess)
		fProcess->Stop();
}

}	// namespace TestServers
