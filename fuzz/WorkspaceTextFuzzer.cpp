// The text a user brings to the workspace, fuzzed: curl commands both ways, shell
// words, request files, environment files, {{name}} templates and URL queries.
// Each mode checks what its code promises, not only that it survives: a refused
// text names a line and column inside it, and what is read and written again
// reads the same.
//
// Input: a selector byte whose value modulo 7 picks the mode, then, pieces being
// separated by 0x1F:
//   0 curl command    the command line
//   1 curl export     pieces: flags, method, URL, user or token, password, body
//                     text or path, MIME type, then field names and values
//   2 shell words     the text
//   3 request file    the text of a .http file
//   4 environments    pieces: flags (bit 0: the shared file exists, bit 1: the
//                     private one), the shared text, the private text
//   5 templates       pieces: the template, then variable names and values (a
//                     name starting with "!" is a secret)
//   6 URL query       pieces: the URL, then keys and values of typed rows
#include "FuzzSupport.h"

#include "CurlCommand.h"
#include "Environment.h"
#include "InputError.h"
#include "JsonDocument.h"
#include "QueryString.h"
#include "RequestDraft.h"
#include "RequestFile.h"

#include <ErrorsExt.h>
#include <HttpFields.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace BPrivate::Workspace;
using BPrivate::Network::BRuntimeError;
using BPrivate::Network::validate_http_token_string;
using FuzzSupport::Pieces;
using FuzzSupport::position_inside;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";


std::string
describe(const RequestDraft& draft)
{
	std::string text = "{" + draft.method.StdString() + " " + draft.url.StdString();
	for (const DraftField& field : draft.fields)
		text += ", [" + field.name.StdString() + ": " + field.value.StdString() + "]";
	if (draft.credentials.has_value()) {
		text += ", credentials " + std::to_string(static_cast<int>(draft.credentials->scheme))
			+ " \"" + draft.credentials->username.StdString() + "\" \""
			+ draft.credentials->password.StdString() + "\" \""
			+ draft.credentials->token.StdString() + "\"";
	}
	if (draft.body.kind != DraftBody::Kind::None) {
		text += ", body " + std::to_string(static_cast<int>(draft.body.kind)) + " ("
			+ draft.body.mimeType.StdString() + ") \"" + draft.body.text.StdString() + "\" "
			+ draft.body.path.StdString();
	}
	text += ", redirects " + std::to_string(draft.maxRedirections)
		+ (draft.stopOnError ? ", stop on error" : "") + "}";
	return text;
}


// A refusal of the text names a place inside it (a BOM ahead of the text may or
// may not count as a column), or, when `whole` allows it, no place at all.
void
check_error_position(std::string_view text, const InputError& error, bool whole)
{
	if (whole && error.Line() == 0 && error.Column() == 0)
		return;
	bool inside = position_inside(text, error.Line(), error.Column());
	if (!inside && text.starts_with(kBom))
		inside = position_inside(text.substr(kBom.size()), error.Line(), error.Column());
	FUZZ_CHECK(inside, std::string("the refusal names a place inside the text: ") + error.Message());
	FUZZ_CHECK(error.What().Size() > 0, "a refusal says what is wrong");
}


// --- curl -----------------------------------------------------------------------

std::optional<BString>
read_curl_file(const BString& path)
{
	if (path.IsEmpty() || path.FindFirst("missing") >= 0)
		return std::nullopt;
	BString contents("contents of ");
	contents << std::string_view(path) << "\r\n";
	return contents;
}


// Whether what a command would carry of the draft holds a zero byte.
bool
holds_zero_byte(const RequestDraft& draft)
{
	auto zero = [](const BString& text) {
		return std::string_view(text).find('\0') != std::string_view::npos;
	};
	bool found = zero(draft.method) || zero(draft.url);
	for (const DraftField& field : draft.fields)
		found = found || zero(field.name) || zero(field.value);
	if (draft.credentials.has_value()) {
		if (draft.credentials->scheme == DraftCredentials::Scheme::Bearer)
			found = found || zero(draft.credentials->token);
		else
			found = found || zero(draft.credentials->username) || zero(draft.credentials->password);
	}
	switch (draft.body.kind) {
		case DraftBody::Kind::None:
			break;
		case DraftBody::Kind::Text:
			found = found || zero(draft.body.mimeType) || zero(draft.body.text);
			break;
		case DraftBody::Kind::File:
			found = found || zero(draft.body.mimeType) || zero(draft.body.path);
			break;
	}
	return found;
}


// The draft exported and imported again is `expected` (the draft itself, but for
// what the command line form changes by design), and that export is stable.
void
check_curl_round_trip(const RequestDraft& draft, const RequestDraft& expected)
{
	BString command;
	try {
		command = export_curl(draft);
	} catch (const BRuntimeError& error) {
		FUZZ_CHECK(holds_zero_byte(draft),
			std::string("export refuses only a draft with a zero byte: ") + error.Message());
		return;
	}
	FUZZ_CHECK(std::string_view(command).find('\0') == std::string_view::npos,
		"an exported command holds no zero byte: " + describe(draft));
	FUZZ_CHECK(!holds_zero_byte(draft), "a draft with a zero byte is refused: " + describe(draft));

	CurlImport again;
	try {
		again = import_curl(command, read_curl_file);
	} catch (const InputError& error) {
		FUZZ_CHECK(false, "an exported command imports: " + command.StdString() + ": " + error.Message());
	}
	FUZZ_CHECK(again.draft == expected, "export then import gives " + describe(again.draft)
		+ " for " + describe(expected) + " through " + command.StdString());
	if (expected == draft) {
		FUZZ_CHECK(export_curl(again.draft) == command,
			"a draft imported from its command exports the same command: " + command.StdString());
	}
}


void
fuzz_curl_command(std::string_view text)
{
	CurlImport imported;
	try {
		imported = import_curl(text, read_curl_file);
	} catch (const InputError& error) {
		check_error_position(text, error, true);
		return;
	}
	const RequestDraft& draft = imported.draft;
	FUZZ_CHECK(draft.url.FindFirst("://") >= 0, "an imported URL has a scheme: " + describe(draft));
	for (const DraftField& field : draft.fields)
		FUZZ_CHECK(!is_reserved_field(field.name), "no reserved field is imported: " + describe(draft));
	for (const BString& note : imported.notes)
		FUZZ_CHECK(!note.IsEmpty(), "a note says something");
	check_curl_round_trip(draft, draft);
}


bool
has_outer_blank(std::string_view text)
{
	return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' '
		|| text.back() == '\t');
}


// A draft the command line form holds as it is: a valid method, a URL with its
// scheme, fields with token names (none that the request writes itself) and
// values without outer blanks (which a field line does not keep), a user name
// without a colon, and a body with its MIME type. A Bearer token becomes its
// Authorization field.
void
fuzz_curl_export(std::string_view text)
{
	Pieces pieces(text);
	const uint8_t flags = pieces.Byte();
	RequestDraft draft;
	draft.method = pieces.Next();
	draft.url = pieces.Next();
	const std::string_view user = pieces.Next();
	const std::string_view password = pieces.Next();
	const std::string_view content = pieces.Next();
	const std::string_view mimeType = pieces.Next();
	while (!pieces.AtEnd()) {
		const std::string_view name = pieces.Next();
		draft.fields.push_back({BString(name), BString(pieces.Next())});
	}
	draft.stopOnError = (flags & 0x10) != 0;
	draft.maxRedirections = (flags & 0x20) != 0 ? 1 + (flags >> 6) * 60 : 0;

	if (draft.method.IsEmpty() || !validate_http_token_string(draft.method))
		return;
	if (!draft.url.StartsWith("http://") && !draft.url.StartsWith("https://"))
		return;
	for (const DraftField& field : draft.fields) {
		if (field.name.IsEmpty() || !validate_http_token_string(field.name)
			|| is_reserved_field(field.name) || has_outer_blank(field.value))
			return;
	}

	RequestDraft expected = draft;
	switch (flags & 0x03) {
		case 0:
			break;
		case 1:
		case 2:
			if (user.find(':') != std::string_view::npos)
				return;
			draft.credentials = DraftCredentials{BString(user), BString(password),
				(flags & 0x03) == 1 ? DraftCredentials::Scheme::Basic
					: DraftCredentials::Scheme::Digest};
			expected.credentials = draft.credentials;
			break;
		case 3: {
			// The field line keeps blanks inside the value, not after it.
			if (user.empty() || user.back() == ' ' || user.back() == '\t')
				return;
			DraftCredentials token;
			token.scheme = DraftCredentials::Scheme::Bearer;
			token.token = user;
			draft.credentials = token;
			expected.fields.push_back({"Authorization", BString("Bearer ") << user});
			break;
		}
	}
	switch ((flags >> 2) & 0x03) {
		case 1:
			draft.body.kind = DraftBody::Kind::Text;
			draft.body.text = content;
			break;
		case 2:
			if (content.empty())
				return;
			draft.body.kind = DraftBody::Kind::File;
			draft.body.path = content;
			break;
		default:
			break;
	}
	if (draft.body.kind != DraftBody::Kind::None) {
		if (mimeType.empty() || has_outer_blank(mimeType))
			return;
		draft.body.mimeType = mimeType;
	}
	expected.body = draft.body;
	check_curl_round_trip(draft, expected);
}


void
fuzz_shell_words(std::string_view text)
{
	std::vector<BString> words;
	size_t rest = 0;
	try {
		words = split_shell_words(text, &rest);
	} catch (const InputError& error) {
		check_error_position(text, error, false);
		return;
	}
	if (rest != std::string_view::npos) {
		FUZZ_CHECK(rest < text.size() && std::string_view(";&|<>()").find(text[rest])
			!= std::string_view::npos, "the command ends at one of ; & | < > ( )");
	}
	BString line;
	for (const BString& word : words) {
		if (!line.IsEmpty())
			line << " ";
		line << shell_quote(word);
	}
	size_t quotedRest = 0;
	FUZZ_CHECK(split_shell_words(line, &quotedRest) == words && quotedRest == std::string_view::npos,
		"quoted words split into the same words: " + line.StdString());
}


// --- request files -----------------------------------------------------------------

void
fuzz_request_file(std::string_view text)
{
	std::vector<RequestDraft> drafts;
	try {
		drafts = parse_request_file(text, "fuzz.http");
	} catch (const InputError& error) {
		FUZZ_CHECK(error.Source() == "fuzz.http", "a refusal names the file");
		check_error_position(text, error, false);
		return;
	}
	for (const RequestDraft& draft : drafts) {
		FUZZ_CHECK(!draft.url.IsEmpty() && !draft.method.IsEmpty()
			&& validate_http_token_string(draft.method), "a request has a method and a URL: "
			+ describe(draft));
		for (const DraftField& field : draft.fields) {
			FUZZ_CHECK(!field.name.IsEmpty() && validate_http_token_string(field.name),
				"a field has a token name: " + describe(draft));
		}
	}

	BString written;
	try {
		written = write_request_file(drafts);
	} catch (const BRuntimeError&) {
		// What the format cannot hold as it is (a line break in a decoded
		// password, a control character in a URL) is refused, not bent.
		return;
	}
	std::vector<RequestDraft> again;
	try {
		again = parse_request_file(written);
	} catch (const InputError& error) {
		FUZZ_CHECK(false, "a written file parses: " + written.StdString() + ": " + error.Message());
	}
	FUZZ_CHECK(again.size() == drafts.size(), "a written file holds its requests: "
		+ written.StdString());
	for (size_t i = 0; i < drafts.size(); i++) {
		FUZZ_CHECK(again[i] == drafts[i], "written and parsed again, " + describe(drafts[i])
			+ " reads " + describe(again[i]) + " from " + written.StdString());
	}
	FUZZ_CHECK(write_request_file(again) == written, "writing is stable");
}


// --- environments and templates --------------------------------------------------

// JSON written back from a tree, for the reader to read again.
void
write_json(const JsonValue& value, std::string& out)
{
	auto string = [&out](const BString& text) {
		static const char kHex[] = "0123456789abcdef";
		out += '"';
		for (char c : text.StdString()) {
			const unsigned char byte = static_cast<unsigned char>(c);
			if (c == '"' || c == '\\') {
				out += '\\';
				out += c;
			} else if (byte < 0x20) {
				out += "\\u00";
				out += kHex[byte >> 4];
				out += kHex[byte & 0xF];
			} else
				out += c;
		}
		out += '"';
	};
	switch (value.type) {
		case JsonValue::Type::Null:
			out += "null";
			break;
		case JsonValue::Type::Boolean:
		case JsonValue::Type::Number:
			out += value.text.StdString();
			break;
		case JsonValue::Type::String:
			string(value.text);
			break;
		case JsonValue::Type::Array:
			out += '[';
			for (size_t i = 0; i < value.elements.size(); i++) {
				out += i > 0 ? ",\n" : "";
				write_json(value.elements[i], out);
			}
			out += ']';
			break;
		case JsonValue::Type::Object:
			out += '{';
			for (size_t i = 0; i < value.members.size(); i++) {
				out += i > 0 ? ", " : "";
				string(value.members[i].first);
				out += ":\t";
				write_json(value.members[i].second, out);
			}
			out += '}';
			break;
	}
}


bool
same_json(const JsonValue& a, const JsonValue& b)
{
	if (a.type != b.type || a.text != b.text || a.elements.size() != b.elements.size()
		|| a.members.size() != b.members.size())
		return false;
	for (size_t i = 0; i < a.elements.size(); i++) {
		if (!same_json(a.elements[i], b.elements[i]))
			return false;
	}
	for (size_t i = 0; i < a.members.size(); i++) {
		if (a.members[i].first != b.members[i].first
			|| !same_json(a.members[i].second, b.members[i].second))
			return false;
	}
	return true;
}


void
check_json(std::string_view text)
{
	JsonValue value;
	try {
		value = parse_json(text, "fuzz.json");
	} catch (const InputError& error) {
		FUZZ_CHECK(error.Source() == "fuzz.json", "a refusal names the file");
		check_error_position(text, error, false);
		return;
	}
	FUZZ_CHECK(value.offset <= text.size(), "a value starts inside the text");
	std::string written;
	write_json(value, written);
	try {
		FUZZ_CHECK(same_json(parse_json(written, "fuzz.json"), value),
			"JSON written from a tree reads as the same tree: " + written);
	} catch (const InputError& error) {
		FUZZ_CHECK(false, "JSON written from a tree parses: " + written + ": " + error.Message());
	}
}


void
fuzz_environments(std::string_view text)
{
	Pieces pieces(text);
	const uint8_t flags = pieces.Byte();
	const std::string_view sharedText = pieces.Next();
	const std::string_view privateText = pieces.Next();
	const std::optional<std::string_view> shared
		= (flags & 1) != 0 ? std::optional(sharedText) : std::nullopt;
	const std::optional<std::string_view> secret
		= (flags & 2) != 0 ? std::optional(privateText) : std::nullopt;
	if (shared.has_value())
		check_json(*shared);
	if (secret.has_value())
		check_json(*secret);

	EnvironmentSet set;
	try {
		set = EnvironmentSet::Parse(shared, secret);
	} catch (const InputError& error) {
		const bool fromShared = error.Source() == kSharedEnvironmentFile;
		FUZZ_CHECK(fromShared || error.Source() == kPrivateEnvironmentFile,
			std::string("a refusal names its file: ") + error.Message());
		check_error_position(fromShared ? sharedText : privateText, error, false);
		return;
	}

	// The merged set is the shared environments with the private values laid
	// over them, each private value marked secret.
	const EnvironmentSet sharedSet = EnvironmentSet::Parse(shared, std::nullopt);
	const EnvironmentSet secretSet = EnvironmentSet::Parse(std::nullopt, secret);
	std::vector<BString> names = sharedSet.Names();
	for (const BString& name : secretSet.Names()) {
		if (sharedSet.Find(name) == nullptr)
			names.push_back(name);
	}
	FUZZ_CHECK(set.Names() == names, "the environments are those of the shared file, then the "
		"private one's");
	FUZZ_CHECK(std::set<BString>(names.begin(), names.end()).size() == names.size(),
		"an environment is named once");
	for (const BString& name : names) {
		EnvironmentVariables expected;
		if (const EnvironmentVariables* variables = sharedSet.Find(name))
			expected = *variables;
		if (const EnvironmentVariables* variables = secretSet.Find(name)) {
			for (const auto& [variable, value] : *variables) {
				FUZZ_CHECK(value.secret, "a private value is secret");
				expected[variable] = value;
			}
		}
		FUZZ_CHECK(set.Find(name) != nullptr && *set.Find(name) == expected,
			"private values win over shared ones in " + name.StdString());
	}
}


bool
is_encoded_byte(char c, bool isKey)
{
	if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
		return true;
	return std::string_view(isKey ? "-._~!$'()*,;:@/?%" : "-._~!$'()*,;:@/?%=").find(c)
		!= std::string_view::npos;
}


void
fuzz_templates(std::string_view text)
{
	Pieces pieces(text);
	const std::string_view pattern = pieces.Next();
	EnvironmentVariables variables;
	EnvironmentVariables marked;
	while (!pieces.AtEnd()) {
		std::string_view name = pieces.Next();
		const std::string_view value = pieces.Next();
		const bool secret = name.starts_with('!');
		if (secret)
			name.remove_prefix(1);
		variables[BString(name)] = EnvironmentVariable{BString(value), secret};
		marked[BString(name)] = EnvironmentVariable{secret ? BString(kSecretMarker) : BString(value),
			false};
	}

	const bool references = has_variables(pattern);
	try {
		const BString bare = expand_variables(pattern, EnvironmentVariables());
		FUZZ_CHECK(!references && bare == pattern, "a text without references stays as it is");
	} catch (const UnknownVariable& error) {
		FUZZ_CHECK(references, "only a reference names an unknown variable");
		FUZZ_CHECK(pattern.find(std::string_view(error.name)) != std::string_view::npos
			&& !error.name.IsEmpty(), "the unknown name is in the text");
	}

	std::optional<BString> inserted;
	try {
		inserted = expand_variables(pattern, variables);
	} catch (const UnknownVariable& error) {
		FUZZ_CHECK(variables.count(error.name) == 0, "only an unknown name is refused");
		FUZZ_CHECK(pattern.find(std::string_view(error.name)) != std::string_view::npos,
			"the unknown name is in the text");
	}
	if (inserted.has_value()) {
		// Marking secrets is inserting the marker in their place.
		FUZZ_CHECK(expand_variables(pattern, variables, SecretVariables::Marked)
			== expand_variables(pattern, marked), "a record holds the marker for each secret");
	}

	// The query codec keeps references whole and reads back every byte it wrote.
	for (bool isKey : {true, false}) {
		const BString encoded = percent_encode(pattern, isKey);
		FUZZ_CHECK(percent_decode(encoded) == BString(pattern), "decoding undoes encoding");
		FUZZ_CHECK(has_variables(encoded) == references, "encoding keeps the references");
		std::string_view rest(encoded);
		while (!rest.empty()) {
			if (const size_t length = variable_reference_length(rest); length > 0) {
				rest.remove_prefix(length);
				continue;
			}
			FUZZ_CHECK(is_encoded_byte(rest.front(), isKey), "an encoded text holds only the "
				"bytes a query keeps: " + encoded.StdString());
			rest.remove_prefix(1);
		}
	}
}


// --- queries ---------------------------------------------------------------------

bool
same_text(const std::vector<QueryRow>& a, const std::vector<QueryRow>& b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i].key != b[i].key || a[i].value != b[i].value || a[i].hasValue != b[i].hasValue)
			return false;
	}
	return true;
}


// The rows as a query holds them: rows without key and value go, and a value
// gives its row an "=".
std::vector<QueryRow>
as_written(std::vector<QueryRow> rows)
{
	std::vector<QueryRow> kept;
	for (QueryRow& row : rows) {
		if (row.key.IsEmpty() && row.value.IsEmpty())
			continue;
		row.hasValue = row.hasValue || !row.value.IsEmpty();
		kept.push_back(std::move(row));
	}
	return kept;
}


void
fuzz_query(std::string_view text)
{
	Pieces pieces(text);
	const std::string_view url = pieces.Next();
	const std::vector<QueryRow> rows = url_query_rows(url);
	const std::string_view head = url.substr(0, url.find_first_of("?#"));
	const size_t hash = url.find('#');
	const std::string_view fragment = hash == std::string_view::npos ? std::string_view()
		: url.substr(hash);

	auto check_parts = [&](const BString& made) {
		FUZZ_CHECK(made.StartsWith(head) && made.EndsWith(fragment),
			"the URL keeps what stands before its query and its fragment: " + made.StdString());
	};

	// Rows read from a URL come back from the URL they make, raw text and all.
	const BString same = url_with_query_rows(url, rows);
	check_parts(same);
	FUZZ_CHECK(url_query_rows(same) == rows, "rows come back as they were read: " + same.StdString());
	FUZZ_CHECK(url_with_query_rows(same, rows) == same, "the URL of its own rows is the same URL");
	for (const QueryRow& row : rows)
		FUZZ_CHECK(!row.raw.IsEmpty() && (row.hasValue || row.value.IsEmpty()), "a row has its text");

	// Retyped rows, and rows typed anew or edited, read back as typed.
	std::vector<QueryRow> typed = rows;
	for (QueryRow& row : typed)
		row.raw.MakeEmpty();
	size_t edited = 0;
	while (!pieces.AtEnd()) {
		const std::string_view key = pieces.Next();
		const std::string_view value = pieces.Next();
		while (edited < rows.size() && rows[edited].key.IsEmpty())
			edited++;
		if (edited < rows.size()) {
			// An edit keeps the raw text the row was read with.
			typed[edited] = rows[edited];
			typed[edited].value = value;
			edited++;
		} else
			typed.push_back(QueryRow{BString(key), BString(value), !key.empty(), BString()});
	}
	const BString made = url_with_query_rows(url, typed);
	check_parts(made);
	FUZZ_CHECK(same_text(url_query_rows(made), as_written(typed)),
		"typed rows read back as typed: " + made.StdString());
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	const FuzzSupport::Selector input = FuzzSupport::select(data, size, 7);
	const std::string_view text = input.text;
	switch (input.mode) {
		case 0:
			fuzz_curl_command(text);
			break;
		case 1:
			fuzz_curl_export(text);
			break;
		case 2:
			fuzz_shell_words(text);
			break;
		case 3:
			fuzz_request_file(text);
			break;
		case 4:
			fuzz_environments(text);
			break;
		case 5:
			fuzz_templates(text);
			break;
		case 6:
			fuzz_query(text);
			break;
	}
	return 0;
}
