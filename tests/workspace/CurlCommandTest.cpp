// curl commands: a table of commands (browsers' "copy as cURL" among them) and
// the drafts they give, each run through import, export and import again; shell
// word splitting; commands that are refused; and export quoting every byte.
#include "CurlCommand.h"

#include "InputError.h"
#include "WorkspaceTestSupport.h"

#include <ErrorsExt.h>

#include <gtest/gtest.h>

#include <map>

using namespace BPrivate::Workspace;

namespace {

const std::map<std::string, std::string> kFiles = {
	{"body.json", "{\n  \"a\": 1\n}\n"},
	{"name.txt", "J\xC3\xBCrgen & co"},
};

std::optional<BString>
read_test_file(const BString& path)
{
	auto found = kFiles.find(path.StdString());
	if (found == kFiles.end())
		return std::nullopt;
	return BString(found->second);
}


// A draft with the settings of an import: curl follows no redirect unless told.
RequestDraft
with_settings(RequestDraft draft, uint8 maxRedirections = 0, bool stopOnError = false)
{
	draft.maxRedirections = maxRedirections;
	draft.stopOnError = stopOnError;
	return draft;
}


const char* const kChrome = R"(curl 'https://api.example.com/graphql' \
  -H 'accept: */*' \
  -H 'accept-language: en-US,en;q=0.9' \
  -H 'content-type: application/json' \
  -H 'cookie: session=abc123; theme=dark' \
  -H 'origin: https://example.com' \
  -H 'priority: u=1, i' \
  -H 'referer: https://example.com/app' \
  -H 'sec-ch-ua: "Chromium";v="124", "Google Chrome";v="124", "Not-A.Brand";v="99"' \
  -H 'sec-ch-ua-mobile: ?0' \
  -H 'sec-ch-ua-platform: "Linux"' \
  -H 'sec-fetch-dest: empty' \
  -H 'sec-fetch-mode: cors' \
  -H 'sec-fetch-site: same-site' \
  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36' \
  --data-raw '{"operationName":"Viewer","variables":{"first":10},"query":"query Viewer($first: Int) { viewer { id name } }"}')";

const char* const kChromeAnsi = "curl 'https://example.com/api/notes' \\\r\n"
	"  -H 'content-type: application/json;charset=UTF-8' \\\r\n"
	"  -b 'sid=xyz; lang=en' \\\r\n"
	"  --data-raw $'{\"text\":\"it\\'s a \\\\\"note\\\\\"\\\\nline 2 \\u00e9\\t\\x41\"}' \\\r\n"
	"  --compressed";

const char* const kFirefox = "curl 'https://example.com/search?q=caf%C3%A9&page=2' "
	"-H 'User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0' "
	"-H 'Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8' "
	"-H 'Accept-Language: en-US,en;q=0.5' -H 'Accept-Encoding: gzip, deflate, br' "
	"-H 'Connection: keep-alive' -H 'Upgrade-Insecure-Requests: 1' -H 'Sec-Fetch-Dest: document' "
	"-H 'Sec-Fetch-Mode: navigate' -H 'Sec-Fetch-Site: none' -H 'Sec-Fetch-User: ?1' "
	"-H 'Pragma: no-cache' -H 'Cache-Control: no-cache'";


const struct {
	const char* title;
	const char* command;
	RequestDraft draft;
	const char* notes;
} kCommands[] = {
	{"Chrome, copy as cURL (bash)", kChrome,
		with_settings(draft_of("POST", "https://api.example.com/graphql", {
			{"accept", "*/*"},
			{"accept-language", "en-US,en;q=0.9"},
			{"cookie", "session=abc123; theme=dark"},
			{"origin", "https://example.com"},
			{"priority", "u=1, i"},
			{"referer", "https://example.com/app"},
			{"sec-ch-ua", "\"Chromium\";v=\"124\", \"Google Chrome\";v=\"124\", \"Not-A.Brand\";v=\"99\""},
			{"sec-ch-ua-mobile", "?0"},
			{"sec-ch-ua-platform", "\"Linux\""},
			{"sec-fetch-dest", "empty"},
			{"sec-fetch-mode", "cors"},
			{"sec-fetch-site", "same-site"},
			{"user-agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
				"Chrome/124.0.0.0 Safari/537.36"}},
			text_body("application/json", "{\"operationName\":\"Viewer\",\"variables\":{\"first\":10},"
				"\"query\":\"query Viewer($first: Int) { viewer { id name } }\"}"))),
		""},
	{"Chrome with $'...' quoting and CR LF continuations", kChromeAnsi,
		with_settings(draft_of("POST", "https://example.com/api/notes", {{"Cookie", "sid=xyz; lang=en"}},
			text_body("application/json;charset=UTF-8",
				"{\"text\":\"it's a \\\"note\\\"\\nline 2 \xC3\xA9\tA\"}"))),
		""},
	{"Firefox, a page with its many fields", kFirefox,
		with_settings(draft_of("GET", "https://example.com/search?q=caf%C3%A9&page=2", {
			{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0"},
			{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
			{"Accept-Language", "en-US,en;q=0.5"},
			{"Upgrade-Insecure-Requests", "1"},
			{"Sec-Fetch-Dest", "document"},
			{"Sec-Fetch-Mode", "navigate"},
			{"Sec-Fetch-Site", "none"},
			{"Sec-Fetch-User", "?1"},
			{"Pragma", "no-cache"},
			{"Cache-Control", "no-cache"}})),
		"fields the request writes itself are left out: Accept-Encoding, Connection"},
	{"Firefox, a form post",
		"curl 'https://example.com/login' -X POST -H 'Content-Type: application/x-www-form-urlencoded' "
		"-H 'Origin: https://example.com' --data-raw 'user=alice&pass=p%40ss'",
		with_settings(draft_of("POST", "https://example.com/login", {{"Origin", "https://example.com"}},
			text_body("application/x-www-form-urlencoded", "user=alice&pass=p%40ss"))),
		""},
	{"documentation style: double quotes, clusters, attached arguments",
		"curl -sSL -XPATCH \"https://api.example.com/v1/users/42\" \\\n"
		"     -H \"Authorization: Bearer $TOKEN\" -H\"Content-Type: application/json\" \\\n"
		"     -d '{\"name\": \"Bob\"}' --max-redirs 3 -d \"x=\\\"1\\\"\\q\"",
		with_settings(draft_of("PATCH", "https://api.example.com/v1/users/42",
			{{"Authorization", "Bearer $TOKEN"}},
			text_body("application/json", "{\"name\": \"Bob\"}&x=\"1\"\\q")), 3),
		""},
	{"credentials, HEAD, -L without --max-redirs, --fail, no scheme",
		"curl -I -u 'bob:p@ss:word' -L --fail example.com:8080/health",
		with_settings(draft_of("HEAD", "http://example.com:8080/health", {}, {},
			DraftCredentials{"bob", "p@ss:word"}), 50, true),
		""},
	{"-G puts the data into the query",
		"curl -G https://h/search?lang=en --data-urlencode 'q=a b&c' --data-urlencode =x/y "
		"-d page=2 --data-urlencode name@name.txt --data-urlencode 'e@mail=a@b'",
		with_settings(draft_of("GET", "https://h/search?lang=en&q=a%20b%26c&x%2Fy&page=2"
			"&name=J%C3%BCrgen%20%26%20co&e@mail=a%40b")),
		""},
	{"a file body by its path; -d @file is noted",
		"curl https://h/upload -H 'Content-Type: image/png' --data-binary @/tmp/logo.png",
		with_settings(draft_of("POST", "https://h/upload", {}, file_body("image/png", "/tmp/logo.png"))), ""},
	{"-d @file alone", "curl https://h/u -d @body.json",
		with_settings(draft_of("POST", "https://h/u", {},
			file_body("application/x-www-form-urlencoded", "body.json"))),
		"the file of -d @body.json is sent as it is (curl would leave out its line breaks)"},
	{"files among other data are read; -d drops their line breaks",
		"curl https://h/u -d @body.json --data-binary @name.txt",
		with_settings(draft_of("POST", "https://h/u", {},
			text_body("application/x-www-form-urlencoded", "{  \"a\": 1}&J\xC3\xBCrgen & co"))), ""},
	{"--json, -A, -e, fields with empty values",
		"curl --json '{\"k\":true}' -A 'agent/1' -e https://from/ -H 'X-Empty;' -H 'X-Gone:' "
		"--url https://h/j",
		with_settings(draft_of("POST", "https://h/j", {{"User-Agent", "agent/1"}, {"Referer", "https://from/"},
			{"X-Empty", ""}, {"Accept", "application/json"}},
			text_body("application/json", "{\"k\":true}"))),
		"-H \"X-Gone:\" (a field curl would leave out) is not imported"},
	{"an empty Content-Type leaves the body its type",
		"curl https://h/e -H 'content-type;' -d x",
		with_settings(draft_of("POST", "https://h/e", {},
			text_body("application/x-www-form-urlencoded", "x"))),
		"-H \"content-type;\" (an empty type) is not imported"},
	{"-A, -e and -b values keep no outer blanks, as field values",
		"curl -A ' agent/2\t' -e '\thttps://from/ ' -b ' k=v ' https://h/b",
		with_settings(draft_of("GET", "https://h/b", {{"User-Agent", "agent/2"},
			{"Referer", "https://from/"}, {"Cookie", "k=v"}})),
		""},
	{"-k, unknown options with and without arguments, a second URL, comments",
		"curl -k -v -o out.html --retry 3 -F 'f=@a b.txt' --http1.1 -Z --proxy-cacert ca.pem "
		"https://h/one https://h/two # fetch both\n",
		with_settings(draft_of("GET", "https://h/one")),
		"-k is not imported: certificates are still verified; only the first URL is imported; "
		"options not imported: -o out.html, --retry 3, -F 'f=@a b.txt', --http1.1, -Z, "
		"--proxy-cacert ca.pem"},
	{"an unquoted & ends the command, as in a shell",
		"curl http://h/?a=1&b=2",
		with_settings(draft_of("GET", "http://h/?a=1")),
		"the command ends at \"&\"; what follows is not read"},
	{"a custom method and a GET with a body",
		"curl -X 'M-SEARCH' http://h/ --request GET --data-binary ''",
		with_settings(draft_of("GET", "http://h/", {}, text_body("application/x-www-form-urlencoded", ""))), ""},
};


TEST(CurlCommand, CommandsAndTheirDraftsSurviveExportAndImport)
{
	for (const auto& test : kCommands) {
		SCOPED_TRACE(test.title);
		const CurlImport imported = import_curl(test.command, read_test_file);
		EXPECT_EQ(imported.draft, test.draft);
		EXPECT_EQ(imported.NotesLine(), test.notes);

		const BString exported = export_curl(imported.draft);
		SCOPED_TRACE(exported.String());
		const CurlImport again = import_curl(exported, read_test_file);
		EXPECT_EQ(again.draft, imported.draft);
		EXPECT_EQ(export_curl(again.draft), exported);
	}
}


TEST(CurlCommand, DigestGoesAsDigestAndABearerTokenAsItsField)
{
	const RequestDraft digest = with_settings(draft_of("GET", "https://h/d", {}, {},
		DraftCredentials{"user", "pw", DraftCredentials::Scheme::Digest}));
	const BString exported = export_curl(digest);
	EXPECT_NE(exported.FindFirst(" --digest -u "), -1) << exported.String();
	EXPECT_EQ(import_curl(exported, read_test_file).draft, digest);

	DraftCredentials token;
	token.scheme = DraftCredentials::Scheme::Bearer;
	token.token = "tok";
	const BString bearer = export_curl(with_settings(draft_of("GET", "https://h/b", {}, {}, token)));
	EXPECT_NE(bearer.FindFirst("-H 'Authorization: Bearer tok'"), -1) << bearer.String();
}


TEST(CurlCommand, ExportQuotesEveryByteForAShell)
{
	std::string every;
	for (int byte = 1; byte < 256; byte++)
		every += static_cast<char>(byte);
	RequestDraft draft = draft_of("PUT", "http://h/it's?a=1&b=$(x)", {{"X-Q", "'\"`$\\!*"}},
		text_body("text/plain", every), DraftCredentials{"o'neil", "pa ss"});
	draft.maxRedirections = 0;
	const BString command = export_curl(draft);
	EXPECT_TRUE(command.StartsWith(
		"curl -X PUT 'http://h/it'\\''s?a=1&b=$(x)' -H 'X-Q: '\\''\"`$\\!*' -u 'o'\\''neil:pa ss' "))
		<< command.String();
	const std::vector<BString> words = split_shell_words(command);
	ASSERT_EQ(words.size(), 12u) << command.String();
	EXPECT_EQ(words[5], "X-Q: '\"`$\\!*");
	EXPECT_EQ(words[7], "o'neil:pa ss");
	EXPECT_EQ(words[11].StdString(), every);
	EXPECT_EQ(import_curl(command).draft, draft);

	// A body that starts with "@" is not taken for a file, nor a URL that starts
	// with "-" for options.
	draft.body.text = "@not-a-file";
	EXPECT_EQ(import_curl(export_curl(draft)).draft, draft);
	RequestDraft dashed = draft;
	dashed.url = "-k://h/";
	EXPECT_EQ(import_curl(export_curl(dashed)).draft, dashed);

	// No part of a command line can carry a zero byte.
	draft.body.text = std::string_view("a\0b", 3);
	EXPECT_THROW(export_curl(draft), BPrivate::Network::BRuntimeError);
	draft.body.text = "b";
	for (BString* part : {&draft.method, &draft.fields[0].name, &draft.body.mimeType}) {
		const BString kept = *part;
		*part << std::string_view("\0", 1);
		EXPECT_THROW(export_curl(draft), BPrivate::Network::BRuntimeError) << kept.String();
		*part = kept;
	}
}


TEST(CurlCommand, ShellWords)
{
	const struct {
		const char* text;
		std::vector<BString> words;
	} kLines[] = {
		{"  a\tb\n c  ", {"a", "b", "c"}},
		{"'a b'\"c d\"e\\ f", {"a bc de f"}},
		{"'' \"\" x", {"", "", "x"}},
		{"a\\\nb 'c\\\nd' \"e\\\nf\"", {"ab", "c\\\nd", "ef"}},
		{"\"\\$\\`\\\"\\\\\\n\" '\\n'", {"$`\"\\\\n", "\\n"}},
		{"$'\\101\\x42\\u00e9\\U0001F600\\cA\\e\\z' $x ${y}", {"AB\xC3\xA9\xF0\x9F\x98\x80\x01\x1B\\z",
			"$x", "${y}"}},
		{"a#b # comment\nc", {"a#b", "c"}},
	};
	for (const auto& test : kLines) {
		SCOPED_TRACE(test.text);
		EXPECT_EQ(split_shell_words(test.text), test.words);
	}
	size_t rest = 0;
	EXPECT_EQ(split_shell_words("a 'b|c' d | e", &rest), (std::vector<BString>{"a", "b|c", "d"}));
	EXPECT_EQ(rest, 10u);
	// A zero byte is a byte of its word, not the end of the command.
	EXPECT_EQ(split_shell_words(std::string_view("a\0b c", 5), &rest),
		(std::vector<BString>{std::string_view("a\0b", 3), "c"}));
	EXPECT_EQ(rest, std::string_view::npos);
}


TEST(CurlCommand, RefusedCommands)
{
	const struct {
		const char* command;
		const char* message;
	} kRefused[] = {
		{"curl 'https://h/\n -H x", "line 1, column 6: the single quote opened here is not closed"},
		{"curl https://h/ \\\n  -d \"a", "line 2, column 6: the double quote opened here is not closed"},
		{"curl -d $'x", "line 1, column 9: the quote $' opened here is not closed"},
		{"wget https://h/", "this is not a curl command: it does not start with \"curl\""},
		{"", "this is not a curl command: it does not start with \"curl\""},
		{"curl -H 'X: 1'", "the curl command names no URL"},
		{"curl https://h/ -H", "the option -H needs an argument"},
		{"curl https://h/ --data", "the option --data needs an argument"},
		{"curl https://h/ --max-redirs many", "--max-redirs needs a number, not \"many\""},
		{"curl https://h/ -d @missing.txt -d x",
			"the file \"missing.txt\" of -d cannot be read"},
	};
	for (const auto& test : kRefused) {
		SCOPED_TRACE(test.command);
		try {
			import_curl(test.command, read_test_file);
			ADD_FAILURE() << "imported";
		} catch (const InputError& error) {
			EXPECT_STREQ(error.Message(), test.message);
		}
	}
	EXPECT_TRUE(is_curl_command("  curl https://h/"));
	EXPECT_TRUE(is_curl_command("curl\\\n https://h/"));
	EXPECT_FALSE(is_curl_command("curly https://h/"));
	EXPECT_FALSE(is_curl_command("https://h/?q=curl"));
}

} // namespace
