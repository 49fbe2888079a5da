// Request files: a table of .http texts and the requests they hold, texts that
// are refused with their line and column, round trips of drafts through the
// writer, and loading and saving with body files beside the request file.
#include "RequestFile.h"

#include "InputError.h"
#include "TempDirectory.h"
#include "WorkspaceTestSupport.h"

#include <ErrorsExt.h>

#include <gtest/gtest.h>

using namespace BPrivate::Workspace;
using BPrivate::Network::BRuntimeError;

namespace {

const struct {
	const char* title;
	std::string_view text;
	std::vector<RequestDraft> drafts;
} kFiles[] = {
	{"one request, no body", "GET https://example.com/ HTTP/1.1\n",
		{draft_of("GET", "https://example.com/")}},
	{"a URL alone is a GET, CR LF line ends",
		"http://h/a\r\nAccept: */*\r\n\r\n",
		{draft_of("GET", "http://h/a", {{"Accept", "*/*"}})}},
	{"several requests, comments, names, a BOM",
		"\xEF\xBB\xBF# The first one\n"
		"// @name list\n"
		"GET http://h/items?page=1\n"
		"# a comment among the fields\n"
		"Accept:application/json  \n"
		"X-Empty:\n"
		"\n"
		"### Create\n"
		"# @name create\n"
		"POST http://h/items HTTP/1.1\n"
		"Content-Type: application/json\n"
		"X-Trace: 7\n"
		"\n"
		"{\n  \"name\": \"a # b\"\n}\n"
		"###\n"
		"\n"
		"# only comments in this block\n"
		"###\n"
		"DELETE http://h/items/1\n",
		{draft_of("GET", "http://h/items?page=1", {{"Accept", "application/json"}, {"X-Empty", ""}},
			 {}, {}, "list"),
			draft_of("POST", "http://h/items", {{"X-Trace", "7"}},
				text_body("application/json", "{\n  \"name\": \"a # b\"\n}"), {}, "create"),
			draft_of("DELETE", "http://h/items/1")}},
	{"a body keeps its bytes, CR LF and blank lines inside included",
		"PUT http://h/n\r\nContent-Type: text/plain\r\n\r\nline 1\r\n\r\n  line 3\r\n\r\n###\r\n",
		{draft_of("PUT", "http://h/n", {}, text_body("text/plain", "line 1\r\n\r\n  line 3\r\n"))}},
	{"a Content-Type without a body is an empty body; blank lines without one are none",
		"POST http://h/a\nContent-Type: application/x-empty\n###\nGET http://h/b\n\n\n\n###\n"
		"PATCH http://h/c\n\nno type\n",
		{draft_of("POST", "http://h/a", {}, text_body("application/x-empty", "")),
			draft_of("GET", "http://h/b"),
			draft_of("PATCH", "http://h/c", {}, text_body("text/plain", "no type"))}},
	{"an empty Content-Type gives a body of the type that goes without one",
		"POST http://h/a\nContent-Type:\n\n{}\n###\nPUT http://h/b\nContent-Type: \n",
		{draft_of("POST", "http://h/a", {}, text_body("text/plain", "{}")),
			draft_of("PUT", "http://h/b", {}, text_body("text/plain", ""))}},
	{"file bodies, relative and absolute",
		"POST http://h/upload\nContent-Type: image/png\n\n< ./logo.png\n\n###\n"
		"POST http://h/raw\n\n<\t/tmp/data.bin\n",
		{draft_of("POST", "http://h/upload", {}, file_body("image/png", "./logo.png")),
			draft_of("POST", "http://h/raw", {}, file_body("", "/tmp/data.bin"))}},
	{"credentials as two words, as base64 or a token; a second Authorization stays a field",
		"GET http://h/a\nAuthorization: Basic alice s3cr3t\n###\n"
		"GET http://h/b\nauthorization: basic Ym9iOnA6dw==\nAuthorization: Bearer x\n###\n"
		"GET http://h/c\nAuthorization: Bearer {{token}}\n###\n"
		"GET http://h/d\nAuthorization: Negotiate abc\n###\n"
		"GET http://h/e\nAuthorization: Basic carol:p:w\n",
		{draft_of("GET", "http://h/a", {}, {}, DraftCredentials{"alice", "s3cr3t"}),
			draft_of("GET", "http://h/b", {{"Authorization", "Bearer x"}}, {},
				DraftCredentials{"bob", "p:w"}),
			draft_of("GET", "http://h/c", {}, {},
				DraftCredentials{"", "", DraftCredentials::Scheme::Bearer, "{{token}}"}),
			draft_of("GET", "http://h/d", {{"Authorization", "Negotiate abc"}}),
			draft_of("GET", "http://h/e", {}, {}, DraftCredentials{"carol", "p:w"})}},
	{"editors' files: titles as names, a URL over several lines, response handling left out",
		"### List users\n"
		"GET {{base}}/users\n"
		"    ?page=2\n"
		"    &sort=name HTTP/1.1\n"
		"Accept: application/json\n"
		"\n"
		"> {%\n"
		"  client.test(\"ok\", () => client.assert(response.status === 200));\n"
		"%}\n"
		"\n"
		"### Create one\n"
		"# @name create\n"
		"POST {{base}}/users\n"
		"Content-Type: application/json\n"
		"\n"
		"{\"name\": \"a\"}\n"
		"\n"
		">> ./created.json\n"
		"<> ./previous.json\n"
		"###\n"
		"GET http://h/check\n"
		"> check.js\n",
		{draft_of("GET", "{{base}}/users?page=2&sort=name", {{"Accept", "application/json"}}, {}, {},
			 "List users"),
			draft_of("POST", "{{base}}/users", {},
				text_body("application/json", "{\"name\": \"a\"}\n"), {}, "create"),
			draft_of("GET", "http://h/check")}},
	{"variables stay as they are", "GET {{base}}/users/{{id}}\nX-Key: {{key}}\n",
		{draft_of("GET", "{{base}}/users/{{id}}", {{"X-Key", "{{key}}"}})}},
	{"empty and comment-only files hold no request", "# nothing\n\n// here\n", {}},
};


TEST(RequestFile, FilesAndTheirRequests)
{
	// EXPECT_EQ does not stop the test, so a row that differs still lets the later rows run; the
	// trace adds the row's title to its failure.
	for (const auto& test : kFiles) {
		SCOPED_TRACE(test.title);
		// Whole vectors are compared, so a missing, extra or reordered request fails the row.
		EXPECT_EQ(parse_request_file(test.text), test.drafts);
	}
}


TEST(RequestFile, RefusedTextsNameLineAndColumn)
{
	const struct {
		std::string_view text;
		const char* message;
	} kRefused[] = {
		{"GET\n", "line 1, column 4: the request line has no URL after the method"},
		{"# c\n\nPOST   \n", "line 3, column 8: the request line has no URL after the method"},
		{"GET http://h/\nAccept application/json\n",
			"line 2, column 1: a field line needs a colon between name and value"},
		{"GET http://h/\r\nX-A: 1\r\nBad Name: 2\r\n",
			"line 3, column 1: \"Bad Name\" is not a valid field name"},
		{"GET http://h/\n: v\n", "line 2, column 1: \"\" is not a valid field name"},
		{"G\xC3\xA9T http://h/\n", "line 1, column 1: \"G\xC3\xA9T\" is not a valid method"},
		{"GET http://h/ HTTP/1.1 extra\n", "line 1, column 24: unexpected text after the HTTP version"},
		{"GET http://h/\n  ?a=1 HTTP/1.1 x\n", "line 2, column 17: unexpected text after the HTTP version"},
		{"GET http://h/ HTPP/1.1\n",
			"line 1, column 15: the URL must be followed by the HTTP version or nothing"},
		{"POST http://h/\n\n< \n", "line 3, column 1: the body file has no path after \"<\""},
		{"POST http://h/\n\n< a.json\nmore\n",
			"line 4, column 1: a body from a file (\"< path\") stands alone: nothing may follow it"},
		{std::string_view("GET http://h/\n\nab\0c", 19),
			"line 3, column 3: the file is not text: it holds a zero byte"},
		{"\xEF\xBB\xBFGET http://h/\nX: caf\xE9\n",
			"line 2, column 7: the file is not text: it holds bytes that are not UTF-8"},
		{"GET http://h/\nX: \xED\xA0\x80\n",
			"line 2, column 4: the file is not text: it holds bytes that are not UTF-8"},
	};
	for (const auto& test : kRefused) {
		SCOPED_TRACE(test.text);
		try {
			parse_request_file(test.text, "");
			// Reached when the text is accepted. The expectation stands in the handler, so without
			// this line a text that parses would pass unchecked.
			ADD_FAILURE() << "accepted";
		} catch (const InputError& error) {
			// The handler takes InputError; an exception of an unrelated type leaves the loop, and
			// GoogleTest reports the test as failed.
			EXPECT_STREQ(error.Message(), test.message);
		}
	}
	// With a source name passed in, the message starts with that name and the position follows.
	try {
		parse_request_file("PUT\n", "api.http");
		ADD_FAILURE() << "accepted";
	} catch (const InputError& error) {
		EXPECT_STREQ(error.Message(), "api.http, line 1, column 4: the request line has no URL "
			"after the method");
		// The position can also be read as numbers, which must agree with the message: PUT takes
		// columns 1 to 3, so the missing URL is at 4.
		EXPECT_EQ(error.Line(), 1);
		EXPECT_EQ(error.Column(), 4);
	}
}


TEST(RequestFile, DraftsRoundTripThroughTheWriter)
{
	// These drafts hold what is easily lost on the way: repeated fields whose order and letter
	// case count, bodies that end in line breaks or a lone CR, a typed body of no bytes, "#" and
	// "//" lines inside a text body, blanks in a file path or user name. The "###" in the JSON
	// body stands inside a line, so it separates nothing, and the line with "<" is not the first
	// of its body, so it names no file.
	std::vector<RequestDraft> drafts = {
		draft_of("GET", "https://example.com/a?b=c#d"),
		draft_of("POST", "http://h/items", {{"X-B", "2"}, {"x-a", "1"}, {"X-B", "3"}, {"X-E", ""}},
			text_body("application/json", "{\"a\": \"###\"}\n\n"), DraftCredentials{"al ice", ""},
			"create item"),
		draft_of("PATCH", "http://h/p", {{"Cookie", "<secret>"}},
			text_body("text/plain", "\r\n  indented\r\n# not a comment\r\n// nor this\r\n"),
			DraftCredentials{"u", "<secret>"}),
		draft_of("PUT", "http://h/e", {}, text_body("application/octet-stream", "")),
		draft_of("PUT", "http://h/w", {}, text_body("text/plain", "\n\n \n")),
		draft_of("PUT", "http://h/r", {}, text_body("text/plain", "ends with a CR\r")),
		draft_of("POST", "http://h/f", {}, file_body("", "/data/big file.bin")),
		draft_of("PURGE", "{{base}}/cache", {{"X-Token", "{{token}}"}}, {},
			DraftCredentials{"{{user}}", "{{password}}"}),
		draft_of("POST", "http://h/utf8", {}, text_body("text/plain; charset=utf-8",
			"caf\xC3\xA9 \xF0\x9F\x98\x80 < not a file\n< nor here")),
	};
	// All drafts go into one text first, which shows that the end of one request does not run into
	// the next.
	const BString text = write_request_file(drafts);
	EXPECT_EQ(parse_request_file(text), drafts) << text.String();
	// Written alone, a draft must keep the exact end of its body with no other request after it.
	for (const RequestDraft& draft : drafts) {
		SCOPED_TRACE(draft.url.String());
		EXPECT_EQ(parse_request_file(write_request_file({draft})),
			std::vector<RequestDraft>{draft});
	}
}


TEST(RequestFile, DraftsTheFormatCannotHoldAreRefused)
{
	// Written out, these drafts would be refused or read back as something else: a blank ends the
	// URL, a leading "#" makes a comment, a line break splits a field value, a body line starting
	// with "###" begins the next request, and a body starting with "< " names a file. Credentials
	// are split at the first colon, so user "a:b" with password "c" would come back as user "a"
	// with password "b:c".
	const RequestDraft refused[] = {
		draft_of("GET", ""),
		draft_of("GET", "http://h/a b"),
		draft_of("GE T", "http://h/"),
		draft_of("#GET", "http://h/"),
		draft_of("GET", "http://h/", {{"X", "a\nb"}}),
		draft_of("GET", "http://h/", {{"#X", "1"}}),
		draft_of("POST", "http://h/", {}, text_body("text/plain", "a\n### b\n")),
		draft_of("POST", "http://h/", {}, text_body("text/plain", "< file")),
		draft_of("POST", "http://h/", {}, text_body("text/plain", "a\n> {% b %}")),
		draft_of("POST", "http://h/", {}, text_body("text/plain", "a\n<> c.json\n")),
		draft_of("POST", "http://h/", {}, text_body("text/plain", std::string_view("a\0b", 3))),
		draft_of("GET", "http://h/", {}, {}, DraftCredentials{"a:b", "c"}),
	};
	for (const RequestDraft& draft : refused) {
		// PrintToString goes through the PrintTo of the support header, so a failure shows the
		// draft that was accepted.
		SCOPED_TRACE(::testing::PrintToString(draft));
		EXPECT_THROW(write_request_file({draft}), BRuntimeError);
	}
}


// Checks the written line as well as the way back, since a round trip alone would also pass if
// writer and parser shared a wrong spelling. A blank in the user name is refused for Digest,
// although "al ice" passes the round trip test under the default scheme.
TEST(RequestFile, DigestCredentialsAndABearerTokenAreKept)
{
	const RequestDraft digest = draft_of("GET", "http://h/d", {}, {},
		DraftCredentials{"alice", "s3cr3t", DraftCredentials::Scheme::Digest});
	const BString text = write_request_file({digest});
	// FindFirst returns -1 when the text is absent. The line breaks on both sides make sure that
	// the field is a line of its own.
	EXPECT_NE(text.FindFirst("\nAuthorization: Digest alice s3cr3t\n"), -1) << text.String();
	EXPECT_EQ(parse_request_file(text), std::vector<RequestDraft>{digest});

	DraftCredentials token;
	token.scheme = DraftCredentials::Scheme::Bearer;
	token.token = "abc.def";
	const RequestDraft bearer = draft_of("GET", "http://h/b", {}, {}, token);
	const BString bearerText = write_request_file({bearer});
	EXPECT_NE(bearerText.FindFirst("\nAuthorization: Bearer abc.def\n"), -1) << bearerText.String();
	EXPECT_EQ(parse_request_file(bearerText), std::vector<RequestDraft>{bearer});
	// What without_secrets returns must be writable too, and come back unchanged with whatever it
	// holds in place of the token.
	EXPECT_EQ(parse_request_file(write_request_file({without_secrets(bearer)})),
		std::vector<RequestDraft>{without_secrets(bearer)});

	// Without a wire form to fall back on, Digest needs two plain words.
	EXPECT_THROW(write_request_file({draft_of("GET", "http://h/", {}, {},
		DraftCredentials{"al ice", "pw", DraftCredentials::Scheme::Digest})}), BRuntimeError);
}


TEST(RequestFile, LoadAndSaveResolveBodyFilesBesideTheFile)
{
	TestServers::TempDirectory directory("requestfile");
	const BString path(directory.File("api.http"));
	// An absolute path below the directory of api.http: saving has to make it relative, and
	// loading has to undo that.
	const BString inside(directory.File("data/body.json"));
	const std::vector<RequestDraft> drafts = {
		draft_of("POST", "http://h/a", {}, file_body("application/json", inside.String())),
		draft_of("POST", "http://h/b", {}, file_body("", "/elsewhere/x.bin")),
	};
	save_request_file(path, drafts);
	const std::string written = TestServers::ReadFile(path.String());
	// The path below the directory is written with "./" in front, while the one elsewhere stays
	// absolute.
	EXPECT_NE(written.find("< ./data/body.json\n"), std::string::npos) << written;
	EXPECT_NE(written.find("< /elsewhere/x.bin\n"), std::string::npos) << written;
	// The drafts hold absolute paths, so equality shows that loading puts the directory back in
	// front of "./data/body.json".
	EXPECT_EQ(load_request_file(path), drafts);

	// A failed save leaves the old file whole, and no temporary file behind.
	EXPECT_THROW(save_request_file(path, {draft_of("GET", "")}), BRuntimeError);
	// The bytes are compared with those of the first save, so a partial overwrite would show as
	// well.
	EXPECT_EQ(TestServers::ReadFile(path.String()), written);

	// A file that is not there gives a system error, which callers can tell from the InputError of
	// a text that is refused.
	EXPECT_THROW(load_request_file(directory.File("missing.http").c_str()),
		BPrivate::Network::BSystemError);
	TestServers::WriteFile(directory.File("bad.http"), "GET\n");
	try {
		load_request_file(directory.File("bad.http").c_str());
		ADD_FAILURE() << "loaded";
	} catch (const InputError& error) {
		// The error carries the path that was loaded, so a caller can tell which file the position
		// belongs to.
		EXPECT_EQ(error.Source(), directory.File("bad.http").c_str());
	}
}

} // namespace
