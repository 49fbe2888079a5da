// A server program (nginx, gunicorn) run as a child in its own process group,
// with its output in a log file. The destructor stops it: the signal of choice,
// a grace period, then SIGKILL to the whole group. The child also gets SIGKILL
// when the thread that started it ends (PR_SET_PDEATHSIG), so a crashed test
// leaves no server behind: start it from the test's own thread.
#pragma once

#include "FileDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TestServers {

class ChildProcess {
public:
	struct Options {
		std::vector<std::string> arguments;	// arguments[0] is the program's path
		std::string workingDirectory;		// empty: the current one
		std::string logFile;				// stdout and stderr; empty: /dev/null
		// Environment changes: a value sets the variable, std::nullopt removes it.
		std::map<std::string, std::optional<std::string>> environment;
		// A descriptor the child inherits as descriptor 3 (-1: none). Every other
		// descriptor above 2 is closed in the child.
		int inheritedDescriptor = -1;
		int stopSignal = SIGTERM;
		std::chrono::milliseconds stopGrace{3000};
	};

	// The path of an installed program: the first executable among the given
	// candidates, else "" (the caller names the missing package).
	static std::string FindProgram(const std::vector<std::string>& candidates);
	// Runs a program to its end and returns its exit code; throws
	// std::runtime_error (with its log) when it does not end before the timeout.
	static int Run(Options options, std::chrono::milliseconds timeout);

	// Starts the program; throws std::runtime_error when it cannot be started.
	explicit ChildProcess(Options options);
	~ChildProcess();

	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	pid_t Pid() const { return fPid; }
	// Descriptor that polls readable once the child has exited.
	int ExitDescriptor() const { return fPidFd.Get(); }
	bool HasExited() const;
	// The child's output so far (the last maxBytes of it).
	std::string Log(size_t maxBytes = 8192) const;

	// Waits for the child to end by itself and reaps it: its exit code, 128 + the
	// signal that ended it, or std::nullopt when it still runs at the deadline.
	std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

	// Stops the child and its process group and reaps it; safe to call again.
	void Stop();

private:
	Options fOptions;
	pid_t fPid = -1;
	FileDescriptor fPidFd;
	bool fReaped = false;
	int fExitCode = -1;

	void _Reap();
};

}	// namespace TestServers
