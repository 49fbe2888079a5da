// A private directory made with mkdtemp for one server's files (config, logs,
// document root, certificates), removed with everything in it when it goes.
// Set BREVAN_KEEP_SERVER_DIRS=1 to keep the directories for debugging.
#pragma once

#include <string>
#include <string_view>

namespace TestServers {

class TempDirectory {
public:
	// Makes "<TMPDIR or /tmp>/brevan-<name>-XXXXXX", mode 0700; throws
	// std::runtime_error when that fails.
	explicit TempDirectory(std::string_view name);
	~TempDirectory();

	TempDirectory(const TempDirectory&) = delete;
	TempDirectory& operator=(const TempDirectory&) = delete;

	const std::string& Path() const { return fPath; }
	// Path() + "/" + relative.
	std::string File(std::string_view relative) const;

private:
	std::string fPath;
};


// Writes bytes to a file, replacing it; throws std::runtime_error on failure.
void WriteFile(const std::string& path, std::string_view bytes);
// Reads a whole file; throws std::runtime_error on failure.
std::string ReadFile(const std::string& path);

}	// namespace TestServers
