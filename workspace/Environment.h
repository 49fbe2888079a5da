// Environments and {{name}} variables, as editors' HTTP clients keep them beside
// a request file: http-client.env.json holds the shared values of each
// environment, http-client.private.env.json the secret ones, which win over a
// shared value of the same name. Parsing is a pure function of the two texts;
// expanding a draft replaces every {{name}} in its URL, field values,
// credentials and body.
#pragma once

#include "InputError.h"
#include "RequestDraft.h"

#include <ErrorsExt.h>

#include <Support/String.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace BPrivate {
namespace Workspace {

inline constexpr const char* kSharedEnvironmentFile = "http-client.env.json";
inline constexpr const char* kPrivateEnvironmentFile = "http-client.private.env.json";


struct EnvironmentVariable {
	BString value;
	// It came from the private file: a record of the request shows the marker.
	bool secret = false;

	bool operator==(const EnvironmentVariable&) const = default;
};

using EnvironmentVariables = std::map<BString, EnvironmentVariable>;


// Thrown when a text refers to a variable the environment does not define.
class UnknownVariable : public Network::BError {
public:
	UnknownVariable(const char* origin, BString name);
	UnknownVariable(const UnknownVariable& other);
	UnknownVariable(UnknownVariable&& other) noexcept;
	~UnknownVariable() noexcept override;

	UnknownVariable& operator=(const UnknownVariable& other);
	UnknownVariable& operator=(UnknownVariable&& other) noexcept;

	// "Unknown variable "name""
	const char* Message() const override;

	BString name;

private:
	BString fMessage;
};


class EnvironmentSet {
public:
	EnvironmentSet() = default;

	// The environments of the two files' texts; an absent file has no text. Each
	// file is one JSON object of environments, each environment an object of
	// variables whose values are strings, numbers or booleans. Throws InputError
	// naming the file, line and column of the first fault.
	static EnvironmentSet Parse(std::optional<std::string_view> sharedText,
		std::optional<std::string_view> privateText);

	// Reads the two files from a directory (a missing file counts as absent);
	// throws InputError when one cannot be read or parsed.
	static EnvironmentSet Load(const BString& directory);

	bool IsEmpty() const noexcept { return fNames.empty(); }
	// In the order of the shared file, then those only the private file names.
	const std::vector<BString>& Names() const noexcept { return fNames; }
	// Null when there is no environment of that name.
	const EnvironmentVariables* Find(const BString& name) const;

private:
	std::vector<BString> fNames;
	std::map<BString, EnvironmentVariables> fEnvironments;
};


// What a secret variable becomes when a draft is expanded: its value, to send
// it, or the marker, to keep a record of it.
enum class SecretVariables { Inserted, Marked };

// The text with every {{name}} reference replaced; blanks inside the braces are
// ignored. Only a name of letters, digits, "_", "-" and "." makes a reference:
// anything else between braces ("{{ a b }}", "{{$uuid}}") stays as it is. Throws
// UnknownVariable for a name the variables do not hold.
BString expand_variables(std::string_view text, const EnvironmentVariables& variables,
	SecretVariables secrets = SecretVariables::Inserted);

// Whether the text holds a {{name}} reference at all.
bool has_variables(std::string_view text);

// The length of the {{name}} reference the text starts with; 0 when it starts
// with none.
size_t variable_reference_length(std::string_view text) noexcept;

// The draft with its URL, field values, user name, password and token, text
// body and body file path expanded. Throws UnknownVariable, naming the first unknown
// name in that order.
RequestDraft expand_variables(const RequestDraft& draft, const EnvironmentVariables& variables,
	SecretVariables secrets = SecretVariables::Inserted);

} // namespace Workspace
} // namespace BPrivate
