#include "HttpbinServer.h"

#include "Loopback.h"
#include "RawClient.h"
#include "TestCertificates.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace TestServers {

namespace {

constexpr std::chrono::milliseconds kStartTimeout{15000};
const char* const kHttpbinModule = "/usr/lib/python3/dist-packages/httpbin/__init__.py";

}	// namespace


HttpbinServer::HttpbinServer()
	:
	HttpbinServer(Options())
{
}


HttpbinServer::HttpbinServer(Options options)
	:
	fTls(options.tls)
{
	if (ChildProcess::FindProgram({options.program}).empty()) {
		throw std::runtime_error("HttpbinServer: " + options.program + " is not installed "
			"(Debian package \"gunicorn\"; run scripts/install-deps)");
	}
	if (::access(kHttpbinModule, R_OK) != 0) {
		throw std::runtime_error("HttpbinServer: httpbin is not installed "
			"(Debian package \"python3-httpbin\"; run scripts/install-deps)");
	}

	fDirectory = std::make_unique<TempDirectory>("httpbin");
	// Reached as https://localhost too: the port is held closed on ::1.
	FileDescriptor listener;
	for (int attempt = 0; !listener; attempt++) {
		listener = ListenOn("127.0.0.1", 0, 128);
		bool taken = false;
		fClosedOnIPv6 = CloseOnIPv6(LocalPort(listener.Get()), taken);
		if (taken && attempt < 50)
			listener.Reset();
	}
	fPort = LocalPort(listener.Get());

	ChildProcess::Options process;
	process.arguments = {options.program,
		"--bind", "fd://3",
		"--workers", std::to_string(options.workers),
		"--threads", std::to_string(options.threads),
		"--timeout", "30",
		"--graceful-timeout", "1",
		"--log-level", "warning",
		"--worker-tmp-dir", fDirectory->Path(),
		"--pid", fDirectory->File("gunicorn.pid")};
	if (fTls) {
		const CertificatePair& pair = TestCertificates::Get().Server();
		process.arguments.insert(process.arguments.end(),
			{"--certfile", pair.certificateFile, "--keyfile", pair.keyFile});
	}
	process.arguments.push_back("httpbin:app");
	// gunicorn reads a gunicorn.conf.py from its working directory: an empty
	// directory of our own holds none. Nothing of a Python set-up in the
	// environment (pyenv, virtualenv) may reach Debian's Python.
	process.workingDirectory = fDirectory->Path();
	process.logFile = fDirectory->File("gunicorn.log");
	for (const char* variable : {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE",
			"VIRTUAL_ENV", "GUNICORN_CMD_ARGS"}) {
		process.environment[variable] = std::nullopt;
	}
	process.environment["PYTHONNOUSERSITE"] = "1";
	process.inheritedDescriptor = listener.Get();
	// SIGINT is gunicorn's quick shutdown; SIGTERM would wait for open requests.
	process.stopSignal = SIGINT;
	fProcess = std::make_unique<ChildProcess>(process);
	// Only gunicorn holds the listener now: when it dies, connects are refused.
	listener.Reset();

	// Connections queue on the listener until a worker is up, so one request
	// with the deadline is enough; repeat only when gunicorn dropped it.
	Deadline deadline = DeadlineIn(kStartTimeout);
	while (!fProcess->HasExited() && Clock::now() < deadline) {
		try {
			RawClient client(fPort);
			if (fTls)
				client.WithTls({"", "localhost"});
			client.WithTimeout(std::chrono::milliseconds(std::max(PollTimeout(deadline), 1)));
			if (client.Get("/status/200").status == 200)
				return;
		} catch (const std::runtime_error&) {
		}
		WaitFor(fProcess->ExitDescriptor(), POLLIN,
			std::min(deadline, DeadlineIn(std::chrono::milliseconds(10))));
	}
	fProcess->Stop();
	throw std::runtime_error("HttpbinServer: gunicorn did not start (directory "
		+ fDirectory->Path() + "):\n" + fProcess->Log());
}


HttpbinServer::~HttpbinServer()
{
	Stop();
}


std::string
HttpbinServer::BaseUrl() const
{
	return (fTls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(fPort);
}


std::string
HttpbinServer::Log() const
{
	return fProcess ? fProcess->Log() : std::string();
}


void
HttpbinServer::Stop()
{
	if (fProcess)
		fProcess->Stop();
}

}	// namespace TestServers
