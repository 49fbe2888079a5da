/*
 * Merges the texts of the two environment files into one set of named variables and puts their
 * values into request texts. Load reads both files and hands them to Parse, which runs
 * read_environments over the same containers for the shared text first and the private text
 * second, so that the later one overrides. Expansion and the two questions about references all
 * rest on find_reference and so agree on what a reference is. Faults in the files surface as
 * InputError, a name without a value as UnknownVariable.
 */
#include "Environment.h"

#include "JsonDocument.h"
#include "TextFile.h"


namespace BPrivate {
namespace Workspace {

namespace {

const char* const kParseOrigin = "BPrivate::Workspace::EnvironmentSet::Parse()";
const char* const kLoadOrigin = "BPrivate::Workspace::EnvironmentSet::Load(const BString&)";
const char* const kExpandOrigin = "BPrivate::Workspace::expand_variables()";


// Turns a byte offset from the parsed JSON into the line and column of the error, so the text
// passed must be the very one the offset was taken from.
[[noreturn]] void
refuse(std::string_view text, size_t offset, const char* source, BString what)
{
	const TextPosition position = text_position(text, offset);
	throw InputError(kParseOrigin, position.line, position.column, std::move(what), source);
}


void
read_environments(std::string_view text, const char* source, bool secret,
	std::vector<BString>& names, std::map<BString, EnvironmentVariables>& environments)
{
	const JsonValue document = parse_json(text, source);
	if (document.type != JsonValue::Type::Object)
		refuse(text, document.offset, source, "the file must hold one object of environments");
	for (const auto& [name, environment] : document.members) {
		if (environment.type != JsonValue::Type::Object) {
			BString what;
			what << "the environment \"" << name << "\" must be an object of variables";
			refuse(text, environment.offset, source, what);
		}
		// An environment that both files name is found again here and not added: its variables go
		// into the existing map, and its name keeps the place the shared file gave it.
		auto [slot, added] = environments.try_emplace(name);
		if (added)
			names.push_back(name);
		for (const auto& [variable, value] : environment.members) {
			if (value.type != JsonValue::Type::String && value.type != JsonValue::Type::Number
				&& value.type != JsonValue::Type::Boolean) {
				BString what;
				what << "the value of \"" << variable
					<< "\" must be a string, a number or a boolean";
				refuse(text, value.offset, source, what);
			}
			// Assignment replaces a shared value of the same name and its secret flag with it.
			// With "host" in both files, the private value remains and is marked secret.
			slot->second[variable] = EnvironmentVariable{value.text, secret};
		}
	}
}


std::optional<std::string>
read_environment_file(const BString& path)
{
	try {
		return read_file(path);
	} catch (const Network::BSystemError& error) {
		// A read failure has no position in the text, hence line and column 0; the path tells
		// which of the two files it was.
		BString what;
		what << "cannot be read: " << error.Message();
		throw InputError(kLoadOrigin, 0, 0, what, path);
	}
}


bool
is_name_character(char c) noexcept
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
		|| c == '_' || c == '-' || c == '.';
}


bool
is_blank(char c) noexcept
{
	return c == ' ' || c == '\t';
}


// A reference at the start of the text: its length and the name inside, or a
// length of 0 when the text does not start with one. The scan stops at the first
// byte that is neither blank nor part of a name, so that looking for references
// at every offset of a text takes time in proportion to the text (no "{" can lie
// inside what one look covers).
std::pair<size_t, std::string_view>
find_reference(std::string_view text) noexcept
{
	if (text.substr(0, 2) != "{{")
		return {0, {}};
	size_t at = 2;
	while (at < text.size() && is_blank(text[at]))
		at++;
	const size_t nameStart = at;
	while (at < text.size() && is_name_character(text[at]))
		at++;
	const size_t nameEnd = at;
	while (at < text.size() && is_blank(text[at]))
		at++;
	// "{{ host }}" has its name at 3 to 7 and the closing braces at 8, which gives length 10. In
	// "{{ a b }}" the scan stops at "b", where "}}" is required, so this is no reference.
	if (nameEnd == nameStart || text.substr(at, 2) != "}}")
		return {0, {}};
	return {at + 2, text.substr(nameStart, nameEnd - nameStart)};
}

} // namespace


UnknownVariable::UnknownVariable(const char* origin, BString name)
	:
	BError(origin),
	name(std::move(name))
{
	// The parameter of the same name has been moved from by now; only the member still holds the
	// text.
	fMessage << "Unknown variable \"" << this->name << "\"";
}


UnknownVariable::UnknownVariable(const UnknownVariable& other) = default;
UnknownVariable::UnknownVariable(UnknownVariable&& other) noexcept = default;
UnknownVariable::~UnknownVariable() noexcept = default;
UnknownVariable& UnknownVariable::operator=(const UnknownVariable& other) = default;
UnknownVariable& UnknownVariable::operator=(UnknownVariable&& other) noexcept = default;


const char*
UnknownVariable::Message() const
{
	return fMessage.String();
}


EnvironmentSet
EnvironmentSet::Parse(std::optional<std::string_view> sharedText,
	std::optional<std::string_view> privateText)
{
	EnvironmentSet set;
	if (sharedText.has_value())
		read_environments(*sharedText, kSharedEnvironmentFile, false, set.fNames, set.fEnvironments);
	if (privateText.has_value()) {
		read_environments(*privateText, kPrivateEnvironmentFile, true, set.fNames,
			set.fEnvironments);
	}
	return set;
}


EnvironmentSet
EnvironmentSet::Load(const BString& directory)
{
	BString sharedPath(directory);
	sharedPath << "/" << kSharedEnvironmentFile;
	BString privatePath(directory);
	privatePath << "/" << kPrivateEnvironmentFile;
	// Both files are read before either is parsed, so an unreadable private file is reported ahead
	// of a syntax fault in the shared one.
	const std::optional<std::string> shared = read_environment_file(sharedPath);
	const std::optional<std::string> secret = read_environment_file(privatePath);
	return Parse(shared, secret);
}


const EnvironmentVariables*
EnvironmentSet::Find(const BString& name) const
{
	auto found = fEnvironments.find(name);
	return found == fEnvironments.end() ? nullptr : &found->second;
}


BString
expand_variables(std::string_view text, const EnvironmentVariables& variables,
	SecretVariables secrets)
{
	if (text.find("{{") == std::string_view::npos)
		return BString(text);
	std::string expanded;
	expanded.reserve(text.size());
	// One pass over the original text: an inserted value is not searched again, so a variable
	// whose value is "{{b}}" puts exactly those characters into the result.
	for (size_t i = 0; i < text.size();) {
		const auto [length, name] = find_reference(text.substr(i));
		if (length == 0) {
			// Advancing by one byte lets a reference begin inside a run of braces: in "{{{host}}"
			// the first "{" is copied and the reference is found at offset 1.
			expanded += text[i++];
			continue;
		}
		auto found = variables.find(BString(name));
		if (found == variables.end())
			throw UnknownVariable(kExpandOrigin, BString(name));
		if (found->second.secret && secrets == SecretVariables::Marked)
			expanded.append(kSecretMarker);
		else
			expanded.append(found->second.value.StdString());
		i += length;
	}
	return BString(std::move(expanded));
}


size_t
variable_reference_length(std::string_view text) noexcept
{
	return find_reference(text).first;
}


bool
has_variables(std::string_view text)
{
	// The search moves on by one byte, not two, for the same reason as in expand_variables:
	// "{{{host}}" holds a reference at offset 1.
	for (size_t i = text.find("{{"); i != std::string_view::npos; i = text.find("{{", i + 1)) {
		if (find_reference(text.substr(i)).first > 0)
			return true;
	}
	return false;
}


RequestDraft
expand_variables(const RequestDraft& draft, const EnvironmentVariables& variables,
	SecretVariables secrets)
{
	// Starting from a copy carries over what is not expanded, such as the method and the field
	// names. The order of the steps below decides which unknown name is reported first.
	RequestDraft expanded(draft);
	expanded.url = expand_variables(draft.url, variables, secrets);
	for (DraftField& field : expanded.fields)
		field.value = expand_variables(field.value, variables, secrets);
	if (expanded.credentials.has_value()) {
		expanded.credentials->username
			= expand_variables(expanded.credentials->username, variables, secrets);
		expanded.credentials->password
			= expand_variables(expanded.credentials->password, variables, secrets);
		expanded.credentials->token
			= expand_variables(expanded.credentials->token, variables, secrets);
	}
	expanded.body.text = expand_variables(draft.body.text, variables, secrets);
	expanded.body.path = expand_variables(draft.body.path, variables, secrets);
	return expanded;
}

} // namespace Workspace
} // namespace BPrivate
