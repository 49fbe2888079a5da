// Request files in the .http format of editors' HTTP clients, read and written
// as pure functions of their text, and loaded from or saved to disk with the
// body files they name resolved against the request file's directory.
//
//   file      = [BOM] block *( separator block )
//   separator = "###" *any LF                  ; the rest of the line is a title
//   block     = *( blank | comment ) [ request ]
//   comment   = ("#" | "//") *any LF           ; "# @name NAME" names the request
//   request   = request-line *url-line *( field | comment ) [ blank body ]
//   request-line = [ method SP ] url [ SP "HTTP/" version ] LF
//   url-line  = 1*blank ( "?" | "&" ) more-of-the-url [ SP "HTTP/" version ] LF
//   field     = name ":" OWS value OWS LF
//   body      = ( "<" SP path *blank  |  *any-line-but-a-separator ) [ handling ]
//   handling  = ( "> {%" | "> " path ".js" | ">> " | ">>! " | "<> " ) *any-line
//
// Lines end with LF or CR LF. A request without "# @name" takes the title of the
// separator before it as its name. What an editor does with the response (its
// scripts, the files it writes the response to) is left out. A body keeps its
// bytes, CR LF included, less the line end that comes before the separator, that
// handling or the end of the file. The first Content-Type field gives the body's
// MIME type: with it a request has a body, even an empty one; without it a body
// that is only blank lines is none. The first Authorization field gives the
// credentials when it reads "Basic USER PASSWORD", "Basic USER:PASSWORD" (or
// the base64 of "user:password"), "Digest USER PASSWORD" or "Bearer TOKEN".
#pragma once

#include "RequestDraft.h"

#include <Support/String.h>

#include <string_view>
#include <vector>

namespace BPrivate {
namespace Workspace {

// The requests of a file's text, in order. Throws InputError naming the line and
// column of the first fault (and `source` in front, when given): a text that is
// not UTF-8 or holds a zero byte, a request line without a URL, an invalid
// method, a field line without a colon or with an invalid name. Nothing is
// returned half-way.
std::vector<RequestDraft> parse_request_file(std::string_view text,
	const BString& source = BString());

// The text of a file holding the drafts, which parse_request_file reads back as
// the same drafts (their settings aside, which the format does not hold). Throws
// BRuntimeError for a draft that the format cannot hold as it is: no URL, a
// blank in the URL or method, a line break in a value, a body that is not text
// or has a line starting with "###" or as the handling of the response does.
BString write_request_file(const std::vector<RequestDraft>& drafts);

// Reads and parses a file; a relative body path ("< data.json") is made
// absolute against the file's directory. Throws BSystemError when the file
// cannot be read and InputError (with the path as source) when it cannot be
// parsed.
std::vector<RequestDraft> load_request_file(const BString& path);

// Writes the drafts to a file, replacing it whole; a body path inside the file's
// directory is written relative to it. Throws what write_request_file and
// write_file throw.
void save_request_file(const BString& path, const std::vector<RequestDraft>& drafts);

} // namespace Workspace
} // namespace BPrivate
