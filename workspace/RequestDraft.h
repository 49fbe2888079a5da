// A request as the user composes and keeps it: every value of the editors as
// plain data, copyable and comparable, with no stream and no check beyond what a
// file or a history entry needs. The window builds a BHttpRequest from it when it
// sends; history, request files and curl lines read and write it.
#pragma once

#include <Support/String.h>
#include <Support/SupportDefs.h>

#include <optional>
#include <string_view>
#include <vector>

namespace BPrivate {
namespace Workspace {

// One caller field, name and value as the user gave them.
struct DraftField {
	BString name;
	BString value;

	bool operator==(const DraftField&) const = default;
};


// Basic and Digest use the user name and the password, Bearer the token.
struct DraftCredentials {
	enum class Scheme { Basic, Digest, Bearer };

	BString username;
	BString password;
	Scheme scheme = Scheme::Basic;
	BString token = BString();

	bool operator==(const DraftCredentials&) const = default;
};


struct DraftBody {
	enum class Kind { None, Text, File };

	Kind kind = Kind::None;
	// Text: the body's MIME type. File: the type given with it; empty when the
	// type is to be taken from the file.
	BString mimeType;
	// Text: the bytes to send.
	BString text;
	// File: the file's path.
	BString path;
	// File: its size when it was chosen, when known. Text: set only when the text
	// was too long to be kept (history), to its length.
	std::optional<off_t> size;

	bool operator==(const DraftBody&) const = default;
};


struct RequestDraft {
	// The name of a request in a request file; empty when it has none.
	BString name;
	BString method = "GET";
	BString url;
	std::vector<DraftField> fields;
	std::optional<DraftCredentials> credentials;
	DraftBody body;
	// Settings: 0 redirections means none is followed.
	uint8 maxRedirections = 8;
	bool stopOnError = false;
	bool saveBodyToDisk = false;

	bool operator==(const RequestDraft&) const = default;
};


// Stands where a secret was left out: a password, the value of an
// Authorization, Proxy-Authorization or Cookie field, or a value that came from
// a private environment.
inline constexpr std::string_view kSecretMarker = "<secret>";

// Whether a field of this name carries a secret (ASCII case ignored).
bool is_secret_field(std::string_view name);

// The draft with every secret replaced by kSecretMarker.
RequestDraft without_secrets(RequestDraft draft);

// Where a secret was left out and the marker still stands: "password", "token", the name
// of a field, "URL" or "body"; empty when nowhere. Such a draft must not be sent:
// the marker would go out in place of the secret.
BString first_left_out_secret(const RequestDraft& draft);

// Whether the request writes a field of this name itself (Host, Accept-Encoding,
// Connection, Content-Type, Content-Length; ASCII case ignored).
bool is_reserved_field(std::string_view name);

// Moves a Content-Type field into the body's MIME type (the first one; when the
// draft has no body it is left out) and takes out the fields the request writes
// itself. Returns the names of the fields taken out, as written, in order, so
// that an import can say what it left out.
std::vector<BString> take_reserved_fields(RequestDraft& draft);

} // namespace Workspace
} // namespace BPrivate
