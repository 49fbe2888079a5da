// Reading and writing the files a user keeps (request files, environments): a
// whole file in, or a whole file out through a fresh file beside it that is then
// renamed into place, so that a failed save never leaves half a file behind.
#pragma once

#include <Support/String.h>

#include <optional>
#include <string>

namespace BPrivate {
namespace Workspace {

// The whole file; none when it does not exist. Throws BSystemError (origin
// "read()" or "open()") when it cannot be read.
std::optional<std::string> read_file(const BString& path);

// Replaces the file with the bytes. A new file gets the mode 0666 less the
// umask, a replaced one keeps its mode. Throws BSystemError when it fails; the
// old file is then left as it was.
void write_file(const BString& path, std::string_view bytes);

} // namespace Workspace
} // namespace BPrivate
