/*
 * Runs a private nginx on loopback ports for tests and tells them what it serves. The constructor
 * builds the site once in a temporary directory, then loops: pick ports, write the configuration,
 * start nginx, and ask for /__ready until a random token comes back. Making the site records a
 * hash and a size for each file, and the lookups by URL go through these records after mapping the
 * URL path to a file name. The configuration text depends on the port members, so they must be set
 * before it is built.
 */
#include "NginxServer.h"

#include "Loopback.h"
#include "RawClient.h"
#include "Sha256.h"
#include "TestCertificates.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace TestServers {

namespace {

constexpr std::chrono::milliseconds kStartTimeout{10000};
constexpr int kStartAttempts = 5;
// Has to stay a multiple of the 1 MiB block in _MakeSite, which writes whole blocks: 64 of them
// here.
constexpr size_t kLargeFileSize = size_t(64) << 20;


// Candidates follow the order of PATH, and empty entries are skipped: "/usr/bin::/bin" gives
// /usr/bin/nginx and /bin/nginx. /usr/sbin comes last as a fallback, since ordinary users often
// lack it in PATH.
std::string
FindNginx()
{
	std::vector<std::string> candidates;
	if (const char* path = std::getenv("PATH")) {
		std::string list(path);
		for (size_t start = 0; start <= list.size();) {
			size_t end = list.find(':', start);
			if (end == std::string::npos)
				end = list.size();
			if (end > start)
				candidates.push_back(list.substr(start, end - start) + "/nginx");
			start = end + 1;
		}
	}
	candidates.push_back("/usr/sbin/nginx");
	return ChildProcess::FindProgram(candidates);
}


// Deterministic pseudo-random bytes (splitmix64), fast enough for 64 MiB.
class PseudoRandomBytes {
public:
	explicit PseudoRandomBytes(uint64_t seed) : fState(seed) {}

	// Each step of the state yields eight bytes, lowest first, so the content does not depend on
	// the machine's byte order. In a block whose size is no multiple of 8 the rest of the last
	// word is dropped; splitting data into such blocks would change the bytes.
	void Fill(std::string& block)
	{
		for (size_t i = 0; i < block.size(); i += 8) {
			uint64_t z = (fState += 0x9e3779b97f4a7c15ULL);
			z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
			z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
			z ^= z >> 31;
			for (size_t j = 0; j < 8 && i + j < block.size(); j++)
				block[i + j] = static_cast<char>(z >> (8 * j));
		}
	}

private:
	uint64_t fState;
};


// Whole numbered lines are added until the size is reached, then cut to fit. For small.txt at 1024
// bytes, nine lines of 62 bytes and eight of 63 make 1062; the cut drops 38 and the last byte
// becomes a newline. Size 0 gives an empty text, on which back() must not be called.
std::string
TextOfSize(std::string_view name, size_t size)
{
	std::string text;
	for (int line = 1; text.size() < size; line++) {
		text += std::string(name) + " line " + std::to_string(line)
			+ ": the quick brown fox jumps over the lazy dog\n";
	}
	text.resize(size);
	if (size > 0)
		text.back() = '\n';
	return text;
}


// The token holds just letters, digits and a hyphen, so it can stand in a quoted nginx string
// without escaping.
std::string
RandomToken()
{
	std::random_device device;
	std::string token = "brevan-";
	for (int i = 0; i < 4; i++)
		token += std::to_string(device());
	return token;
}

}	// namespace


NginxServer::NginxServer()
	:
	NginxServer(Options())
{
}


NginxServer::NginxServer(Options options)
{
	if (options.httpPortCount == 0)
		throw std::invalid_argument("NginxServer: httpPortCount must be 1 or more");
	std::string nginx = options.program.empty()
		? FindNginx() : ChildProcess::FindProgram({options.program});
	if (nginx.empty()) {
		throw std::runtime_error("NginxServer: nginx is not installed "
			"(Debian package \"nginx\"; run scripts/install-deps)");
	}
	// Made (or failed) before anything starts.
	TestCertificates::Get();

	fPrefix = std::make_unique<TempDirectory>("nginx");
	_MakeSite(options);

	std::string lastLog;
	for (int attempt = 0; attempt < kStartAttempts; attempt++) {
		// Five more ports for the TLS servers. With httpPortCount 2, ports[0] and ports[1] are
		// plain HTTP, ports[2] is HTTPS, and ports[3] to ports[6] are the expired, wrong-host,
		// self-signed and client-certificate servers.
		const size_t portCount = options.httpPortCount + 5;
		// Frees the ::1 ports held for a failed attempt; with options.ipv6 nothing may be held
		// there, as nginx binds ::1 itself.
		fClosedOnIPv6.clear();
		std::vector<uint16_t> ports = options.ipv6
			? PickFreePorts(portCount, true)
			: PickFreePortsClosedOnIPv6(portCount, fClosedOnIPv6);
		fHttpPorts.assign(ports.begin(), ports.begin() + options.httpPortCount);
		fHttpsPort = ports[options.httpPortCount];
		fExpiredPort = ports[options.httpPortCount + 1];
		fWrongHostPort = ports[options.httpPortCount + 2];
		fSelfSignedPort = ports[options.httpPortCount + 3];
		fClientCertificatePort = ports[options.httpPortCount + 4];

		// New for each attempt, so an answer from another nginx of this kind, which has a /__ready
		// too, is not taken for ours.
		std::string token = RandomToken();
		WriteFile(fPrefix->File("nginx.conf"), _Config(options, token));
		std::string errorLog = fPrefix->File("logs/error.log");
		// The log is searched for "Address already in use" below, so a message from an earlier
		// attempt must not linger in it.
		WriteFile(errorLog, "");

		ChildProcess::Options process;
		// With daemon and master process off, nginx stays one foreground process, so the child
		// watched and stopped here is the server itself.
		process.arguments = {nginx, "-p", fPrefix->Path() + "/", "-c",
			fPrefix->File("nginx.conf"), "-e", errorLog,
			"-g", "daemon off; master_process off;"};
		process.workingDirectory = fPrefix->Path();
		process.logFile = fPrefix->File("logs/output.log");
		process.stopSignal = SIGTERM;
		fProcess = std::make_unique<ChildProcess>(process);

		// nginx binds every listener before it serves anything, so our token on
		// the first port means all ports are ours. A foreign answer means that
		// another process holds the port: our nginx will fail; start over.
		Deadline deadline = DeadlineIn(kStartTimeout);
		bool ready = false;
		bool foreign = false;
		while (!ready && !foreign && !fProcess->HasExited() && Clock::now() < deadline) {
			try {
				RawResponse response = RawClient(HttpPort())
					.WithTimeout(std::chrono::milliseconds(std::max(PollTimeout(deadline), 1)))
					.Get("/__ready");
				ready = response.status == 200 && response.body == token;
				foreign = !ready;
			} catch (const std::runtime_error&) {
				// Not listening yet: look again shortly, or as soon as nginx exits.
				WaitFor(fProcess->ExitDescriptor(), POLLIN,
					std::min(deadline, DeadlineIn(std::chrono::milliseconds(10))));
			}
		}
		if (ready)
			return;

		fProcess->Stop();
		lastLog = ErrorLog() + fProcess->Log();
		fProcess.reset();
		// Just a port conflict is worth new ports; a timeout or a bad configuration would likely
		// fail again, so it throws with the log.
		if (foreign || lastLog.find("Address already in use") != std::string::npos)
			continue;
		throw std::runtime_error("NginxServer: nginx did not start (prefix " + fPrefix->Path()
			+ "):\n" + lastLog);
	}
	throw std::runtime_error("NginxServer: no free ports after " + std::to_string(kStartAttempts)
		+ " attempts:\n" + lastLog);
}


NginxServer::~NginxServer()
{
	Stop();
}


std::string
NginxServer::BaseUrl(size_t portIndex) const
{
	return "http://127.0.0.1:" + std::to_string(fHttpPorts.at(portIndex));
}


std::string
NginxServer::HttpsBaseUrl() const
{
	return "https://localhost:" + std::to_string(fHttpsPort);
}


std::string
NginxServer::FilePath(std::string_view urlPath) const
{
	return fPrefix->File("html/" + _ServedFile(urlPath));
}


std::string
NginxServer::FileContents(std::string_view urlPath) const
{
	return ReadFile(FilePath(urlPath));
}


std::string
NginxServer::Sha256(std::string_view urlPath) const
{
	// No check against end() is needed: _ServedFile throws std::out_of_range for a name that has
	// no entry.
	return fHashes.find(_ServedFile(urlPath))->second;
}


size_t
NginxServer::FileSize(std::string_view urlPath) const
{
	return fSizes.find(_ServedFile(urlPath))->second;
}


std::string
NginxServer::ErrorLog() const
{
	try {
		std::string log = ReadFile(fPrefix->File("logs/error.log"));
		return log.size() > 8192 ? "..." + log.substr(log.size() - 8192) : log;
	} catch (const std::runtime_error&) {
		return {};
	}
}


void
NginxServer::Stop()
{
	if (fProcess)
		fProcess->Stop();
}


void
NginxServer::_MakeSite(const Options& options)
{
	for (const char* directory : {"html", "html/auth", "logs", "tmp"}) {
		if (::mkdir(fPrefix->File(directory).c_str(), 0700) != 0)
			throw std::runtime_error("NginxServer: cannot make " + fPrefix->File(directory));
	}

	// Names are relative to html/ and have no leading slash, the form that _ServedFile looks up.
	// Both maps are filled together, which FileSize relies on.
	auto add = [this](const std::string& name, const std::string& bytes) {
		WriteFile(fPrefix->File("html/" + name), bytes);
		fHashes[name] = Sha256Hex(bytes);
		fSizes[name] = bytes.size();
	};
	add("small.txt", TextOfSize("small.txt", 1024));
	add("text.txt", TextOfSize("text.txt", 256 * 1024));
	add("empty.txt", "");
	add("index.html", "<!DOCTYPE html>\n<html><head><title>Brevan test</title></head>"
		"<body><p>Brevan test page</p></body></html>\n");
	add("auth/secret.txt", "the secret behind Basic auth\n");
	std::string medium(1 << 20, '\0');
	PseudoRandomBytes(1).Fill(medium);
	add("medium.bin", medium);

	if (options.largeFile) {
		// Written and hashed block by block, so 64 MiB never sit in memory.
		std::string path = fPrefix->File("html/large.bin");
		std::ofstream out(path, std::ios::binary);
		PseudoRandomBytes generator(2);
		TestServers::Sha256 digest;
		std::string block(1 << 20, '\0');
		for (size_t written = 0; written < kLargeFileSize; written += block.size()) {
			generator.Fill(block);
			out.write(block.data(), static_cast<std::streamsize>(block.size()));
			digest.Add(block);
		}
		// Closed before the check so that a failure to write out the last buffered bytes is seen
		// too.
		out.close();
		if (!out)
			throw std::runtime_error("NginxServer: cannot write " + path);
		fHashes["large.bin"] = digest.HexDigest();
		fSizes["large.bin"] = kLargeFileSize;
	}

	// The Basic-auth user file, "user" : "passwd" in Apache's MD5 scheme.
	std::string passwordLog = fPrefix->File("logs/htpasswd.log");
	ChildProcess::Options passwd;
	passwd.arguments = {TestCertificates::Openssl(), "passwd", "-apr1", "passwd"};
	passwd.logFile = passwordLog;
	int code = ChildProcess::Run(passwd, std::chrono::seconds(30));
	std::string output = ReadFile(passwordLog);
	size_t hash = output.find("$apr1$");
	if (code != 0 || hash == std::string::npos)
		throw std::runtime_error("NginxServer: openssl passwd failed:\n" + output);
	// Starting at the hash leaves out anything openssl printed before it. Without a newline find()
	// gives npos, and substr() then takes everything to the end.
	std::string line = output.substr(hash, output.find('\n', hash) - hash);
	WriteFile(fPrefix->File("htpasswd"), "user:" + line + "\n");
}


std::string
NginxServer::_Config(const Options& options, const std::string& token) const
{
	const std::string prefix = fPrefix->Path();
	const TestCertificates& certificates = TestCertificates::Get();

	auto listen = [&](uint16_t port, bool tls) {
		std::string suffix = tls ? " ssl;\n" : ";\n";
		std::string lines = "\t\tlisten 127.0.0.1:" + std::to_string(port) + suffix;
		if (options.ipv6)
			lines += "\t\tlisten [::1]:" + std::to_string(port) + suffix;
		return lines;
	};
	auto tlsServer = [&](uint16_t port, const CertificatePair& pair, bool clientCertificate = false) {
		std::string verifyClient = clientCertificate
			? "\t\tssl_verify_client on;\n\t\tssl_client_certificate " + certificates.CaFile()
				+ ";\n"
			: std::string();
		return "\tserver {\n" + listen(port, true)
			+ "\t\tssl_certificate " + pair.certificateFile + ";\n"
			+ "\t\tssl_certificate_key " + pair.keyFile + ";\n"
			+ "\t\tssl_protocols TLSv1.2 TLSv1.3;\n"
			+ verifyClient
			+ "\t\tinclude " + prefix + "/locations.conf;\n"
			+ "\t}\n";
	};

	std::string locations =
		"server_name localhost;\n"
		"root " + prefix + "/html;\n"
		"index index.html;\n"
		"location = /__ready { default_type text/plain; return 200 \"" + token + "\"; }\n"
		"location = /redirect301 { return 301 /small.txt; }\n"
		"location = /redirect302 { return 302 /small.txt; }\n"
		"location = /redirect303 { return 303 /small.txt; }\n"
		"location = /redirect307 { return 307 /small.txt; }\n"
		"location = /redirect308 { return 308 /small.txt; }\n"
		"location = /relative-redirect { absolute_redirect off; return 302 /small.txt; }\n"
		"location = /chain/1 { return 302 /small.txt; }\n";
	// Each step redirects to the one below, so /chain/3 takes three redirects to reach /small.txt:
	// by /chain/2 and /chain/1.
	for (int step = 2; step <= 5; step++) {
		locations += "location = /chain/" + std::to_string(step) + " { return 302 /chain/"
			+ std::to_string(step - 1) + "; }\n";
	}
	locations +=
		"location = /redirect-loop { return 302 /redirect-loop; }\n"
		"location = /redirect-to-https { return 302 https://localhost:"
			+ std::to_string(fHttpsPort) + "/small.txt; }\n"
		"location = /redirect-to-http { return 302 http://127.0.0.1:"
			+ std::to_string(HttpPort()) + "/small.txt; }\n"
		"location /auth/ {\n"
		"\tauth_basic \"Brevan test\";\n"
		"\tauth_basic_user_file " + prefix + "/htpasswd;\n"
		"}\n"
		"location /raw/ { alias " + prefix + "/html/; gzip off; }\n"
		// A body filter that may change the length drops Content-Length, so the
		// response goes out chunked. The pattern never matches.
		"location /chunked/ {\n"
		"\talias " + prefix + "/html/;\n"
		"\tgzip off;\n"
		"\tsub_filter_types *;\n"
		"\tsub_filter \"brevan-pattern-that-never-matches\" \"\";\n"
		"}\n"
		"location /slow/ { alias " + prefix + "/html/; gzip off; limit_rate 32k; }\n";
	// Included by each server block below, so the same paths exist on all ports.
	WriteFile(prefix + "/locations.conf", locations);

	std::string config;
	// nginx ignores the user directive with a warning when it is not started as root, so the line
	// is written for root alone.
	if (::geteuid() == 0)
		config += "user root;\n";
	// Pid, lock, log and temporary paths all lie in the prefix, so nginx needs no system
	// directories for them and parallel servers do not share files.
	config +=
		"worker_processes 1;\n"
		"pid " + prefix + "/logs/nginx.pid;\n"
		"lock_file " + prefix + "/logs/nginx.lock;\n"
		"error_log " + prefix + "/logs/error.log warn;\n"
		"events { worker_connections 1024; }\n"
		"http {\n"
		"\taccess_log " + prefix + "/logs/access.log;\n"
		"\tclient_body_temp_path " + prefix + "/tmp/body;\n"
		"\tproxy_temp_path " + prefix + "/tmp/proxy;\n"
		"\tfastcgi_temp_path " + prefix + "/tmp/fastcgi;\n"
		"\tuwsgi_temp_path " + prefix + "/tmp/uwsgi;\n"
		"\tscgi_temp_path " + prefix + "/tmp/scgi;\n"
		"\ttypes {\n"
		"\t\ttext/plain txt;\n"
		"\t\ttext/html html;\n"
		"\t\tapplication/json json;\n"
		"\t\tapplication/octet-stream bin;\n"
		"\t}\n"
		"\tdefault_type application/octet-stream;\n"
		"\tsendfile on;\n"
		"\tkeepalive_timeout 10;\n"
		"\tserver_tokens off;\n"
		"\tgzip on;\n"
		"\tgzip_types text/plain application/json;\n"
		"\tgzip_min_length 1;\n"
		"\tgzip_proxied any;\n"
		"\tserver {\n";
	for (uint16_t port : fHttpPorts)
		config += listen(port, false);
	config += "\t\tinclude " + prefix + "/locations.conf;\n"
		"\t}\n";
	config += tlsServer(fHttpsPort, certificates.Server());
	config += tlsServer(fExpiredPort, certificates.Expired());
	config += tlsServer(fWrongHostPort, certificates.WrongHost());
	config += tlsServer(fSelfSignedPort, certificates.SelfSigned());
	// Presents the ordinary server certificate; what differs is that the client must show one that
	// CaFile() vouches for.
	config += tlsServer(fClientCertificatePort, certificates.Server(), true);
	config += "}\n";
	return config;
}


std::string
NginxServer::_ServedFile(std::string_view urlPath) const
{
	std::string_view path = urlPath;
	// Mirrors the alias locations of _Config: a new alias must be added in both places. One prefix
	// is taken off and its last slash kept, so "/slow/text.txt" becomes "/text.txt" and "/raw/"
	// becomes "/", which names index.html.
	for (std::string_view alias : {"/raw/", "/chunked/", "/slow/"}) {
		if (path.substr(0, alias.size()) == alias) {
			path = path.substr(alias.size() - 1);
			break;
		}
	}
	if (path.empty() || path.front() != '/')
		throw std::out_of_range("NginxServer: not a served path: " + std::string(urlPath));
	std::string name(path.substr(1));
	if (name.empty())
		name = "index.html";
	if (fHashes.find(name) == fHashes.end())
		throw std::out_of_range("NginxServer: not a served path: " + std::string(urlPath));
	return name;
}

}	// namespace TestServers
