/*
 * Gives each server a scratch directory whose lifetime is that of a C++ object, plus whole-file
 * helpers for filling it and reading it back. The constructor creates the directory, File() only
 * builds paths inside it, and the destructor deletes the tree.
 */
#include "TempDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace TestServers {

TempDirectory::TempDirectory(std::string_view name)
{
	const char* base = std::getenv("TMPDIR");
	if (base == nullptr || base[0] == '\0')
		base = "/tmp";
	std::string pattern = std::string(base) + "/brevan-" + std::string(name) + "-XXXXXX";
	// mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (::mkdtemp(buffer.data()) == nullptr) {
		throw std::runtime_error("TempDirectory: mkdtemp(" + pattern + ") failed: "
			+ std::strerror(errno));
	}
	fPath = buffer.data();
}


TempDirectory::~TempDirectory()
{
	const char* keep = std::getenv("BREVAN_KEEP_SERVER_DIRS");
	// Unset, empty and "0" mean remove; any other value, even "no", keeps the directory.
	if (keep != nullptr && keep[0] != '\0' && std::strcmp(keep, "0") != 0)
		return;
	// The error_code overload reports failures without throwing filesystem_error out of a
	// destructor.
	std::error_code ignored;
	std::filesystem::remove_all(fPath, ignored);
}


std::string
TempDirectory::File(std::string_view relative) const
{
	return fPath + "/" + std::string(relative);
}


void
WriteFile(const std::string& path, std::string_view bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	// Closing flushes first, so the check below also catches a late write error, as well as a
	// failed open.
	out.close();
	if (!out)
		throw std::runtime_error("WriteFile: cannot write " + path);
}


std::string
ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("ReadFile: cannot open " + path);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (in.bad())
		throw std::runtime_error("ReadFile: cannot read " + path);
	return bytes;
}

}	// namespace TestServers
