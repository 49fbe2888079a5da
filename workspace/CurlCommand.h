// curl command lines both ways: a command copied from a bug report or a
// browser's "copy as cURL" becomes a draft, and a draft becomes a command that a
// POSIX shell gives back to curl byte for byte. Both are pure functions of their
// text; the one thing an import may need from outside, the contents of a file
// named with "@file", comes through a reader the caller passes.
#pragma once

#include "RequestDraft.h"

#include <Support/String.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace BPrivate {
namespace Workspace {

// The words of a command line as a POSIX shell splits them: blanks and line
// breaks separate words; single quotes keep everything literally; double quotes
// keep everything but "\" before $ ` " \ or a line break; a "\" outside quotes
// keeps the next byte; "\" before a line break joins the lines; bash's $'...'
// decodes C escapes; an unquoted "#" at the start of a word begins a comment.
// An unquoted ; & | < > ( or ) ends the command: the words stop there and
// `rest` (when given) is set to the offset of that character.
// Throws InputError at an opening quote that is never closed.
std::vector<BString> split_shell_words(std::string_view text, size_t* rest = nullptr);

// The word quoted for a POSIX shell: as it is when it holds only characters no
// shell treats specially, else in single quotes, a quote written as '\''.
BString shell_quote(std::string_view word);


struct CurlImport {
	RequestDraft draft;
	// What the import could not carry over or wants the user to know, each a
	// short sentence: the unknown options with their arguments together in one.
	std::vector<BString> notes;

	// The notes in one line, "; " between them; empty without notes.
	BString NotesLine() const;
};

// Reads a file named by "@file"; none when it cannot be read.
using CurlFileReader = std::function<std::optional<BString>(const BString& path)>;

// Whether the text is a curl command (its first word is curl).
bool is_curl_command(std::string_view text);

// The draft of a curl command. Understood: -X/--request, -H/--header,
// -d/--data/--data-ascii/--data-raw/--data-binary/--data-urlencode/--json (with
// @file), -u/--user, -L/--location, --max-redirs, -I/--head, -G/--get, -f/--fail,
// -A/--user-agent, -e/--referer, -b/--cookie with a value, --url, and
// --compressed, -s, -S, -v, -i, which change nothing here; -k/--insecure is
// noted (an import never turns verification off). Every other option is listed
// in a note. Throws InputError for a text that is not a curl command, has an
// unbalanced quote, names no URL, or lacks an option's argument, and for a file
// the reader cannot read.
CurlImport import_curl(std::string_view command, const CurlFileReader& readFile = nullptr);

// A curl command for the draft: its method, URL, each field as -H, credentials
// as -u, the body as --data-binary (a file body as --data-binary @path) with its
// Content-Type, --fail to stop on an error status, -L --max-redirs N when
// redirects are followed. Throws BRuntimeError for a zero byte, which no command
// line can carry.
BString export_curl(const RequestDraft& draft);

} // namespace Workspace
} // namespace BPrivate
