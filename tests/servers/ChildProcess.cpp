/*
 * Starts a program with fork() and execve() in a process group of its own and follows it through a
 * pidfd. The constructor builds the arguments and environment before the fork, and the child then
 * sets up its signals and descriptors and replaces itself with the program. Stop() and
 * WaitForExit() wait by polling the pidfd, kill what is left of the group and only then call
 * _Reap(). Once fReaped is set the pid is not signalled again and the exit code stays in
 * fExitCode.
 */
#include "ChildProcess.h"

#include "Loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace TestServers {

namespace {

// Inherited entries named in changes are left out first and those with a value appended after, so
// a changed variable appears once. With PATH=/bin inherited, the change PATH to /x leaves only
// PATH=/x, and std::nullopt leaves no PATH at all.
std::vector<std::string>
BuildEnvironment(const std::map<std::string, std::optional<std::string>>& changes)
{
	std::vector<std::string> result;
	for (char** entry = environ; *entry != nullptr; entry++) {
		std::string variable(*entry);
		std::string name = variable.substr(0, variable.find('='));
		if (changes.find(name) == changes.end())
			result.push_back(variable);
	}
	for (const auto& [name, value] : changes) {
		if (value)
			result.push_back(name + "=" + *value);
	}
	return result;
}


// The pointers borrow the strings' own buffers, so the strings must stay alive and unchanged until
// execve() has read them. The null pointer at the end marks the end of the list for execve().
std::vector<char*>
Pointers(std::vector<std::string>& strings)
{
	std::vector<char*> pointers;
	for (std::string& string : strings)
		pointers.push_back(string.data());
	pointers.push_back(nullptr);
	return pointers;
}


// Runs in the forked child: async-signal-safe calls only, then exec. Never returns.
[[noreturn]] void
ExecChild(const char* path, char** argv, char** envp, const char* workingDirectory,
	const char* logFile, int inherited, pid_t parent)
{
	::setpgid(0, 0);
	::prctl(PR_SET_PDEATHSIG, SIGKILL);
	// A parent that died before prctl() took effect would never trigger the death signal. The
	// child then has another parent pid, and gives up here.
	if (::getppid() != parent)
		::_exit(126);

	// The signal mask and ignored signals survive execve(). A stop signal blocked in the calling
	// thread would otherwise stay blocked in the program.
	sigset_t none;
	sigemptyset(&none);
	::sigprocmask(SIG_SETMASK, &none, nullptr);
	::signal(SIGPIPE, SIG_DFL);

	if (workingDirectory[0] != '\0' && ::chdir(workingDirectory) != 0)
		::_exit(126);

	int null = ::open("/dev/null", O_RDONLY);
	int log = logFile[0] != '\0'
		? ::open(logFile, O_WRONLY | O_CREAT | O_APPEND, 0600)
		: ::open("/dev/null", O_WRONLY);
	if (null < 0 || log < 0)
		::_exit(126);
	::dup2(null, 0);
	::dup2(log, 1);
	::dup2(log, 2);
	if (inherited >= 0) {
		// dup2 onto 3 clears close-on-exec; if it already is 3, clear it by hand.
		if (inherited == 3)
			::fcntl(3, F_SETFD, 0);
		else if (::dup2(inherited, 3) != 3)
			::_exit(126);
	}
	// With an inherited descriptor 3 is kept and closing starts at 4, otherwise at 3. This also
	// drops the first copies of null, log and inherited, which dup2() has already put in place.
	int firstToClose = inherited >= 0 ? 4 : 3;
	if (::syscall(SYS_close_range, firstToClose, ~0U, 0) != 0) {
		// Where the kernel refuses close_range(), descriptors up to 4095 are closed one by one.
		for (int fd = firstToClose; fd < 4096; fd++)
			::close(fd);
	}
	::execve(path, argv, envp);
	::_exit(127);
}

}	// namespace


std::string
ChildProcess::FindProgram(const std::vector<std::string>& candidates)
{
	for (const std::string& candidate : candidates) {
		if (::access(candidate.c_str(), X_OK) == 0)
			return candidate;
	}
	return {};
}


int
ChildProcess::Run(Options options, std::chrono::milliseconds timeout)
{
	ChildProcess child(std::move(options));
	std::optional<int> code = child.WaitForExit(timeout);
	if (!code) {
		// The log is read before Stop(), so the message holds the output up to the timeout and not
		// what the child writes while stopping.
		std::string log = child.Log();
		child.Stop();
		throw std::runtime_error("ChildProcess: " + child.fOptions.arguments[0]
			+ " did not finish in time; output:\n" + log);
	}
	return *code;
}


ChildProcess::ChildProcess(Options options)
	:
	fOptions(std::move(options))
{
	if (fOptions.arguments.empty())
		throw std::runtime_error("ChildProcess: no program given");

	// Everything the child needs is prepared before fork().
	std::vector<std::string> arguments = fOptions.arguments;
	// argv and envp point into arguments and environment, which therefore have to live as long as
	// they do; the forked child works on its own copy of this memory.
	std::vector<char*> argv = Pointers(arguments);
	std::vector<std::string> environment = BuildEnvironment(fOptions.environment);
	std::vector<char*> envp = Pointers(environment);
	std::string program = fOptions.arguments[0];
	pid_t parent = ::getpid();

	fPid = ::fork();
	if (fPid < 0)
		throw std::runtime_error("ChildProcess: fork() failed: " + ErrnoText(errno));
	if (fPid == 0) {
		// Does not return. A failed setup step ends the child with 126 and a failed execve() with
		// 127, which arrive here as ordinary exit codes.
		ExecChild(program.c_str(), argv.data(), envp.data(),
			fOptions.workingDirectory.c_str(), fOptions.logFile.c_str(),
			fOptions.inheritedDescriptor, parent);
	}
	// Also set the group from this side, so that Stop() can signal it at once.
	::setpgid(fPid, fPid);

	fPidFd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0)));
	if (!fPidFd) {
		// Stop() makes system calls that can overwrite errno, so it is saved first. The destructor
		// does not run for a constructor that throws, hence the explicit Stop().
		int error = errno;
		Stop();
		throw std::runtime_error("ChildProcess: pidfd_open() failed: " + ErrnoText(error));
	}
}


ChildProcess::~ChildProcess()
{
	Stop();
}


bool
ChildProcess::HasExited() const
{
	if (fReaped)
		return true;
	// The zero timeout only looks and does not wait; the child is not reaped by this.
	pollfd entry = {fPidFd.Get(), POLLIN, 0};
	return ::poll(&entry, 1, 0) > 0;
}


std::string
ChildProcess::Log(size_t maxBytes) const
{
	if (fOptions.logFile.empty())
		return {};
	std::ifstream in(fOptions.logFile, std::ios::binary);
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The tail is kept and marked with three dots, so a shortened result is maxBytes + 3 long.
	if (text.size() > maxBytes)
		text = "..." + text.substr(text.size() - maxBytes);
	return text;
}


void
ChildProcess::Stop()
{
	// After reaping, the kernel may give the pid to another process, so no signal may be sent to
	// it any more.
	if (fReaped || fPid <= 0)
		return;

	// Without a pidfd, poll() ignores the negative descriptor and reports nothing. The child then
	// counts as running and gets SIGKILL right after the stop signal, with no grace period.
	bool exited = HasExited();
	if (!exited) {
		::kill(fPid, fOptions.stopSignal);
		if (fPidFd)
			exited = WaitFor(fPidFd.Get(), POLLIN, DeadlineIn(fOptions.stopGrace));
		if (!exited)
			::kill(fPid, SIGKILL);
	}
	// The group outlives the leader only as long as the leader is not reaped, so
	// signal it first: leftover workers go with it.
	::kill(-fPid, SIGKILL);
	_Reap();
}


std::optional<int>
ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
	if (!fReaped) {
		// On a timeout the child is left running and unreaped, so the caller can wait again or
		// call Stop().
		if (!WaitFor(fPidFd.Get(), POLLIN, DeadlineIn(timeout)))
			return std::nullopt;
		::kill(-fPid, SIGKILL);
		_Reap();
	}
	return fExitCode;
}


void
ChildProcess::_Reap()
{
	int status = 0;
	while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
	}
	// A normal exit gives the program's own code; a child ended by SIGKILL (9) gives 128 + 9 =
	// 137.
	if (WIFEXITED(status))
		fExitCode = WEXITSTATUS(status);
	else if (WIFSIGNALED(status))
		fExitCode = 128 + WTERMSIG(status);
	fReaped = true;
}

}	// namespace TestServers
