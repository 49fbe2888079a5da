// What a very large body costs the window in memory: the real MainWindow, with
// "Save Response Body to Disk" off, sends a GET to a small server on loopback
// that streams a body of the given size (text, with a Content-Length), collects it
// and shows it. Resident memory is read before Send and at its peak (VmHWM, reset
// just before Send) until the window is idle again and its debug log has caught
// up. Then the body files in the private TMPDIR are looked at, with the window
// open (the whole body must be there) and after it is gone (nothing may be left).
// One JSON object on stdout.
//
//	bench-window-memory [--size MiB]
// Run it under Xvfb (scripts/run-bench does, through xvfb-run). With BENCH_TRACE
// set it prints resident memory and the log's rows every 250 ms on stderr.
#include <MainWindow.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr auto kDeadline = std::chrono::minutes(30);
// The window counts as idle when its log has shown no new row for this long.
constexpr int kSettleMsecs = 1000;


// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long
status_kib(const char* field)
{
	std::ifstream status("/proc/self/status");
	std::string line;
	const std::string prefix = std::string(field) + ":";
	while (std::getline(status, line)) {
		if (line.rfind(prefix, 0) == 0)
			return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
	}
	return -1;
}


// Streams one response with a body of `size` bytes to the first connection.
class StreamingServer {
public:
	explicit StreamingServer(uint64_t size)
		:
		fSize(size)
	{
		fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fListener < 0 || bind(fListener, reinterpret_cast<sockaddr*>(&address),
				sizeof(address)) != 0 || listen(fListener, 4) != 0) {
			perror("bench-window-memory: listen");
			exit(1);
		}
		socklen_t length = sizeof(address);
		getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
		fPort = ntohs(address.sin_port);
		fThread = std::thread([this]() { _Serve(); });
	}

	~StreamingServer()
	{
		shutdown(fListener, SHUT_RDWR);
		close(fListener);
		fThread.join();
	}

	int Port() const { return fPort; }

private:
	void _Serve()
	{
		int connection = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
		if (connection < 0)
			return;
		std::string request;
		char buffer[4096];
		while (request.find("\r\n\r\n") == std::string::npos) {
			ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
			if (got <= 0)
				break;
			request.append(buffer, static_cast<size_t>(got));
		}
		std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
			+ std::to_string(fSize) + "\r\nConnection: close\r\n\r\n";
		_SendAll(connection, head.data(), head.size());
		std::string block;
		char line[96];
		for (int i = 0; block.size() < 1024 * 1024; i++) {
			snprintf(line, sizeof(line), "%08d the quick brown fox jumps over the lazy dog\n", i);
			block += line;
		}
		block.resize(1024 * 1024);
		for (uint64_t left = fSize; left > 0;) {
			const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
			if (!_SendAll(connection, block.data(), piece))
				break;
			left -= piece;
		}
		shutdown(connection, SHUT_WR);
		while (recv(connection, buffer, sizeof(buffer), 0) > 0) {
		}
		close(connection);
	}

	static bool _SendAll(int fd, const char* data, size_t size)
	{
		while (size > 0) {
			ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
			if (sent <= 0)
				return false;
			data += sent;
			size -= static_cast<size_t>(sent);
		}
		return true;
	}

	uint64_t fSize;
	int fListener = -1;
	int fPort = 0;
	std::thread fThread;
};


struct BodyFiles {
	size_t count = 0;
	uintmax_t largest = 0;
};


BodyFiles
body_files(const std::string& directory)
{
	BodyFiles files;
	for (const auto& entry : std::filesystem::directory_iterator(directory)) {
		if (entry.path().filename().string().rfind("brevan-body-", 0) != 0)
			continue;
		files.count++;
		files.largest = std::max(files.largest, entry.file_size());
	}
	return files;
}

} // namespace


int
main(int argc, char** argv)
{
	uint64_t sizeMiB = 4096;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--size") == 0 && i + 1 < argc)
			sizeMiB = std::strtoull(argv[++i], nullptr, 10);
	}
	const uint64_t size = sizeMiB * 1024 * 1024;

	char pattern[] = "/tmp/brevan-bench-memory-XXXXXX";
	if (mkdtemp(pattern) == nullptr) {
		perror("bench-window-memory: mkdtemp");
		return 1;
	}
	const std::string directory = pattern;
	setenv("TMPDIR", directory.c_str(), 1);

	QApplication application(argc, argv);
	StreamingServer server(size);
	auto* window = new MainWindow();
	window->show();
	QLineEdit* url = window->findChild<QLineEdit*>(QStringLiteral("url"));
	QPushButton* send = window->findChild<QPushButton*>(QStringLiteral("send"));
	url->setText(QStringLiteral("http://127.0.0.1:%1/large").arg(server.Port()));
	QTreeView* log = window->findChild<QTreeView*>(QStringLiteral("Debug"));
	for (int i = 0; i < 20; i++)
		application.processEvents();

	const long baseline = status_kib("VmRSS");
	// Peak resident memory counts from here on.
	std::ofstream("/proc/self/clear_refs") << "5";
	const auto start = std::chrono::steady_clock::now();
	double seconds = -1;
	bool started = false;
	bool timedOut = false;
	int lastRows = -1;
	auto lastChange = std::chrono::steady_clock::now();

	QEventLoop loop;
	QTimer poll;
	poll.setInterval(50);
	QObject::connect(&poll, &QTimer::timeout, [&]() {
		const auto now = std::chrono::steady_clock::now();
		const bool running = send->text() == QStringLiteral("Cancel");
		const int rows = log != nullptr && log->model() != nullptr ? log->model()->rowCount() : 0;
		// A small body may be done before the first look.
		started = started || running || rows > 0;
		static int tick = 0;
		if (getenv("BENCH_TRACE") != nullptr && ++tick % 5 == 0)
			fprintf(stderr, "t=%.2f rss=%.1f rows=%d running=%d\n",
				std::chrono::duration<double>(now - start).count(), status_kib("VmRSS") / 1024.0,
				rows, running);
		if (rows != lastRows) {
			lastRows = rows;
			lastChange = now;
		}
		if (started && !running && seconds < 0)
			seconds = std::chrono::duration<double>(now - start).count();
		if (seconds >= 0 && now - lastChange > std::chrono::milliseconds(kSettleMsecs))
			loop.quit();
		else if (now - start > kDeadline) {
			timedOut = true;
			loop.quit();
		}
	});
	QTimer::singleShot(0, [&]() {
		poll.start();
		send->click();
	});
	loop.exec();
	poll.stop();

	const long peak = status_kib("VmHWM");
	const long after = status_kib("VmRSS");
	const BodyFiles open = body_files(directory);
	delete window;
	const BodyFiles left = body_files(directory);
	std::filesystem::remove_all(directory);

	const double growthMiB = (peak - baseline) / 1024.0;
	const bool whole = open.count == 1 && open.largest == size;
	const bool ok = !timedOut && whole && left.count == 0;
	printf("{\"case\":\"window-memory\",\"ok\":%s,\"body_bytes\":%llu,\"seconds\":%.2f,"
		"\"log_rows\":%d,\"rss_before_mib\":%.1f,\"rss_peak_mib\":%.1f,\"rss_after_mib\":%.1f,"
		"\"growth_mib\":%.1f,\"body_file_bytes\":%ju,\"files_left\":%zu,"
		"\"growth_below_100_mib\":%s}\n",
		ok ? "true" : "false", static_cast<unsigned long long>(size), seconds, lastRows,
		baseline / 1024.0, peak / 1024.0, after / 1024.0, growthMiB, open.largest, left.count,
		growthMiB < 100 ? "true" : "false");
	return ok ? 0 : 1;
}
