// Naming body files after their process, and sweeping up those of runs that
// ended without removing them.
#include "BodyFiles.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kPrefix = "brevan-body-";
// What mkostemp puts in place of "XXXXXX".
constexpr size_t kRandomPartLength = 6;


bool
parse_number(std::string_view text, long long& value)
{
	if (text.empty())
		return false;
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	return error == std::errc() && end == text.data() + text.size() && value >= 0;
}


// The pid and start time in a body file's name; false for any other name.
bool
parse_body_file_name(std::string_view name, long long& pid, long long& start)
{
	if (name.substr(0, kPrefix.size()) != kPrefix)
		return false;
	name.remove_prefix(kPrefix.size());
	if (name.size() < kRandomPartLength + 1 || name[name.size() - kRandomPartLength - 1] != '-')
		return false;
	name.remove_suffix(kRandomPartLength + 1);
	size_t dash = name.find('-');
	if (dash == std::string_view::npos)
		return false;
	return parse_number(name.substr(0, dash), pid) && parse_number(name.substr(dash + 1), start)
		&& pid > 0;
}

} // namespace


long long
process_start_time(pid_t pid)
{
	char path[64];
	std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
	FILE* file = std::fopen(path, "re");
	if (file == nullptr)
		return -1;
	char buffer[1024];
	size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
	std::fclose(file);
	std::string_view stat(buffer, length);
	// "pid (comm) state ppid ...": the command may hold blanks and parentheses, so
	// the fields are counted from the last ')'. The start time is field 22.
	size_t close = stat.rfind(')');
	if (close == std::string_view::npos)
		return -1;
	// From here on stat starts with the blank before field 3, the state.
	stat.remove_prefix(close + 1);
	for (int field = 3; field < 22; field++) {
		size_t blank = stat.find(' ', 1);
		if (blank == std::string_view::npos)
			return -1;
		stat.remove_prefix(blank);
	}
	stat.remove_prefix(1);
	stat = stat.substr(0, stat.find(' '));
	long long start;
	return parse_number(stat, start) ? start : -1;
}


BString
body_file_prefix()
{
	const pid_t pid = getpid();
	BString prefix;
	prefix << kPrefix.data() << static_cast<int64>(pid) << "-"
		<< static_cast<int64>(process_start_time(pid));
	return prefix;
}


status_t
create_body_file(BPath* path, BFile* file)
{
	return create_temporary_file(body_file_prefix().String(), path, file);
}


size_t
remove_stale_body_files()
{
	const BString directory = temporary_directory();
	DIR* dir = opendir(directory.String());
	if (dir == nullptr)
		return 0;
	size_t removed = 0;
	const uid_t user = getuid();
	while (dirent* entry = readdir(dir)) {
		long long pid;
		long long start;
		if (!parse_body_file_name(entry->d_name, pid, start))
			continue;
		struct stat st;
		if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
			|| !S_ISREG(st.st_mode) || st.st_uid != user) {
			continue;
		}
		if (process_start_time(static_cast<pid_t>(pid)) == start)
			continue;
		if (unlinkat(dirfd(dir), entry->d_name, 0) == 0)
			removed++;
	}
	closedir(dir);
	return removed;
}
