// Environments from the two JSON files and the expansion of {{name}} references:
// templates and their results, secrets that a record marks, unknown names and
// files that are refused with their line and column.
#include "Environment.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace BPrivate::Workspace;

namespace {

const char* const kShared = R"({
  "dev": {"host": "localhost:8080", "user": "dev", "retries": 3, "debug": true},
  "prod": {"host": "api.example.com", "user": "ops"}
})";

const char* const kPrivate = "\xEF\xBB\xBF" R"({
  "dev": {"token": "t0k\u00e9n", "user": "dev-private"},
  "staging": {"host": "staging\"1\""}
})";


TEST(Environment, FilesMergeWithPrivateValuesWinning)
{
	const EnvironmentSet set = EnvironmentSet::Parse(kShared, kPrivate);
	EXPECT_EQ(set.Names(), (std::vector<BString>{"dev", "prod", "staging"}));
	const EnvironmentVariables* dev = set.Find("dev");
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(*dev, (EnvironmentVariables{
		{"host", {"localhost:8080", false}},
		{"user", {"dev-private", true}},
		{"retries", {"3", false}},
		{"debug", {"true", false}},
		{"token", {"t0k\xC3\xA9n", true}},
	}));
	EXPECT_EQ(set.Find("staging")->at("host").value, "staging\"1\"");
	EXPECT_EQ(set.Find("qa"), nullptr);
	EXPECT_TRUE(EnvironmentSet::Parse(std::nullopt, std::nullopt).IsEmpty());
}


TEST(Environment, TemplatesAndResults)
{
	const EnvironmentVariables variables = *EnvironmentSet::Parse(kShared, kPrivate).Find("dev");
	const struct {
		const char* text;
		const char* inserted;
		const char* marked;
	} kTemplates[] = {
		{"http://{{host}}/a", "http://localhost:8080/a", "http://localhost:8080/a"},
		{"{{ host }}{{host}}", "localhost:8080localhost:8080", "localhost:8080localhost:8080"},
		{"Bearer {{token}}", "Bearer t0k\xC3\xA9n", "Bearer <secret>"},
		{"n={{retries}}&d={{debug}}", "n=3&d=true", "n=3&d=true"},
		// Not references: these stay as they are.
		{"{{}} {{ }} {{a b}} {{$uuid}} {host} {{host", "{{}} {{ }} {{a b}} {{$uuid}} {host} {{host",
			"{{}} {{ }} {{a b}} {{$uuid}} {host} {{host"},
		{"{{{host}}}", "{localhost:8080}", "{localhost:8080}"},
		{"no references", "no references", "no references"},
	};
	for (const auto& test : kTemplates) {
		SCOPED_TRACE(test.text);
		EXPECT_EQ(expand_variables(test.text, variables), test.inserted);
		EXPECT_EQ(expand_variables(test.text, variables, SecretVariables::Marked), test.marked);
	}
}


TEST(Environment, ALongRunOfBracesIsReadInOnePass)
{
	// Each offset starts a "{{" that the one "}}" at the end would close: looking
	// from every offset to that end takes minutes for these 4 MiB.
	const std::string braces(4 << 20, '{');
	const std::string text = braces + "{{host}}";
	const EnvironmentVariables variables = {{"host", {"h", false}}};
	EXPECT_TRUE(has_variables(text));
	EXPECT_FALSE(has_variables(braces + "}}"));
	EXPECT_EQ(expand_variables(text, variables).StdString(), braces + "h");
	EXPECT_EQ(variable_reference_length(text), 0u);
}


TEST(Environment, DraftIsExpandedEverywhereAndUnknownNamesAreRefused)
{
	const EnvironmentVariables variables = *EnvironmentSet::Parse(kShared, kPrivate).Find("dev");
	RequestDraft draft;
	draft.method = "POST";
	draft.url = "http://{{host}}/login";
	draft.fields = {{"X-User", "{{user}}"}, {"X-{{user}}", "literal name"}};
	draft.credentials = DraftCredentials{"{{user}}", "{{token}}"};
	draft.body.kind = DraftBody::Kind::Text;
	draft.body.mimeType = "application/json";
	draft.body.text = R"({"retries": {{retries}}})";

	RequestDraft expected = draft;
	expected.url = "http://localhost:8080/login";
	expected.fields[0].value = "dev-private";
	expected.credentials = DraftCredentials{"dev-private", "t0k\xC3\xA9n"};
	expected.body.text = R"({"retries": 3})";
	EXPECT_EQ(expand_variables(draft, variables), expected);

	RequestDraft marked = expected;
	marked.fields[0].value = kSecretMarker;
	marked.credentials = DraftCredentials{BString(kSecretMarker), BString(kSecretMarker)};
	EXPECT_EQ(expand_variables(draft, variables, SecretVariables::Marked), marked);
	EXPECT_EQ(first_left_out_secret(marked), "password");

	// The first unknown name, in the order URL, fields, credentials, body.
	RequestDraft broken = draft;
	broken.url = "http://{{missing}}/";
	broken.body.text = "{{other}}";
	try {
		expand_variables(broken, variables);
		ADD_FAILURE() << "expanded";
	} catch (const UnknownVariable& error) {
		EXPECT_EQ(error.name, "missing");
		EXPECT_STREQ(error.Message(), "Unknown variable \"missing\"");
	}
	draft.body.text = "{{ other }}";
	EXPECT_THROW(expand_variables(draft, variables), UnknownVariable);
	EXPECT_THROW(expand_variables("{{host}}", EnvironmentVariables()), UnknownVariable);

	// A Bearer token is expanded as a password is, and marked as one.
	RequestDraft bearer;
	bearer.credentials = DraftCredentials{"", "", DraftCredentials::Scheme::Bearer, "{{token}}"};
	EXPECT_EQ(expand_variables(bearer, variables).credentials->token, "t0k\xC3\xA9n");
	EXPECT_EQ(expand_variables(bearer, variables, SecretVariables::Marked).credentials->token,
		kSecretMarker);
	bearer.credentials->token = "{{missing}}";
	EXPECT_THROW(expand_variables(bearer, variables), UnknownVariable);
}


TEST(Environment, BadFilesNameFileLineAndColumn)
{
	const std::string kDeep = std::string(100, '[') + std::string(100, ']');
	const struct {
		const char* shared;
		const char* privateText;
		const char* message;
	} kFiles[] = {
		{"[1, 2]", nullptr, "http-client.env.json, line 1, column 1: the file must hold one object "
			"of environments"},
		{"{\n  \"dev\": 3\n}", nullptr, "http-client.env.json, line 2, column 10: the environment "
			"\"dev\" must be an object of variables"},
		{"{}", "{\"dev\": {\n\t\"a\": [1]}}", "http-client.private.env.json, line 2, column 7: the "
			"value of \"a\" must be a string, a number or a boolean"},
		{"{\"dev\": {\"a\": null}}", nullptr, "http-client.env.json, line 1, column 15: the value "
			"of \"a\" must be a string, a number or a boolean"},
		{"{\"dev\": {\"a\": \"x}}", nullptr, "http-client.env.json, line 1, column 15: the string "
			"is not closed with a double quote"},
		{"{\"dev\": {\"a\" \"x\"}}", nullptr, "http-client.env.json, line 1, column 14: a colon is "
			"missing after the member name"},
		{"{\"dev\": {}}\r\n,", nullptr, "http-client.env.json, line 2, column 1: unexpected text "
			"after the JSON value"},
		{"{\"dev\": {\"a\": 01}}", nullptr, "http-client.env.json, line 1, column 16: a comma or "
			"\"}\" is missing"},
		{"{\"dev\": {\"a\": \"\\q\"}}", nullptr, "http-client.env.json, line 1, column 16: unknown "
			"escape in a string"},
		{"{\"dev\": {\"a\": \"\\ud800\"}}", nullptr, "http-client.env.json, line 1, column 22: a "
			"UTF-16 surrogate pair is incomplete"},
		{"{\"dev\": {\"a\": \"tab\there\"}}", nullptr, "http-client.env.json, line 1, column 19: a "
			"control character must be escaped in a string"},
		{"", nullptr, "http-client.env.json, line 1, column 1: a value is missing"},
		{kDeep.c_str(), nullptr,
			"http-client.env.json, line 1, column 66: values are nested too deeply"},
	};
	for (const auto& test : kFiles) {
		SCOPED_TRACE(test.shared);
		try {
			EnvironmentSet::Parse(test.shared, test.privateText
				? std::optional<std::string_view>(test.privateText) : std::nullopt);
			ADD_FAILURE() << "accepted";
		} catch (const InputError& error) {
			EXPECT_STREQ(error.Message(), test.message);
		}
	}
}


TEST(Environment, LoadReadsBothFilesBesideARequestFile)
{
	TestServers::TempDirectory directory("environment");
	EXPECT_TRUE(EnvironmentSet::Load(directory.Path().c_str()).IsEmpty());
	TestServers::WriteFile(directory.File(kSharedEnvironmentFile), kShared);
	TestServers::WriteFile(directory.File(kPrivateEnvironmentFile), kPrivate);
	const EnvironmentSet set = EnvironmentSet::Load(directory.Path().c_str());
	EXPECT_EQ(set.Names().size(), 3u);
	EXPECT_TRUE(set.Find("dev")->at("token").secret);

	if (::geteuid() != 0) {
		::chmod(directory.File(kPrivateEnvironmentFile).c_str(), 0);
		EXPECT_THROW(EnvironmentSet::Load(directory.Path().c_str()), InputError);
	}
}

} // namespace
