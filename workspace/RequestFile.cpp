/*
 * Reads and writes text files that hold several HTTP requests, separated by lines that start with
 * "###". Reading checks that the text is UTF-8, cuts it into lines and walks one index through
 * them: comments, request line, fields, a blank line, then the body. Writing puts out the same
 * layout and throws when a value would break it, for instance a line break in a field. Loading and
 * saving add the file access and turn body file paths from relative to absolute and back.
 */
#include "RequestFile.h"

#include "InputError.h"
#include "TextFile.h"
#include "Utf8.h"

#include <HttpFields.h>
#include <HttpRequest.h>
#include <NetworkMisc.h>


using BPrivate::Network::BHttpMethod;
using BPrivate::Network::BRuntimeError;
using BPrivate::Network::BSystemError;
using BPrivate::Network::validate_http_token_string;

namespace BPrivate {
namespace Workspace {

namespace {

const char* const kParseOrigin
	= "BPrivate::Workspace::parse_request_file(std::string_view, const BString&)";
const char* const kWriteOrigin
	= "BPrivate::Workspace::write_request_file(const std::vector<BPrivate::Workspace::RequestDraft>&)";
const char* const kLoadOrigin = "BPrivate::Workspace::load_request_file(const BString&)";

constexpr std::string_view kBom = "\xEF\xBB\xBF";


// The text is a view into the string that was split, which must outlive the line. The two
// positions let a caller cut several lines out of that string with their line ends intact.
struct Line {
	std::string_view text;	// without its line end
	size_t offset;			// where it starts
	size_t next;			// where the next line starts
};


// Both LF and CR LF end a line: "ab\r\ncd" gives "ab" at 0 with the next line at 4, then "cd" at 4
// with the next at 6. A final line end starts no further empty line.
std::vector<Line>
split_lines(std::string_view text)
{
	std::vector<Line> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		const size_t next = end == std::string_view::npos ? text.size() : end + 1;
		if (end == std::string_view::npos)
			end = text.size();
		size_t contentEnd = end;
		// The first test keeps an empty line from looking at the character before its start, which
		// belongs to the line before or lies outside the text.
		if (contentEnd > start && text[contentEnd - 1] == '\r')
			contentEnd--;
		lines.push_back({text.substr(start, contentEnd - start), start, next});
		start = next;
	}
	return lines;
}


bool
is_blank(char c) noexcept
{
	return c == ' ' || c == '\t';
}


std::string_view
trim(std::string_view text) noexcept
{
	while (!text.empty() && is_blank(text.front()))
		text.remove_prefix(1);
	while (!text.empty() && is_blank(text.back()))
		text.remove_suffix(1);
	return text;
}


bool
is_blank_line(std::string_view line) noexcept
{
	return trim(line).empty();
}


// Only the start counts, so "####" and "###Login" separate as well. Shorter lines are no problem,
// since substr stops at the end.
bool
is_separator(std::string_view line) noexcept
{
	return line.substr(0, 3) == "###";
}


// Whether the line begins what editors do with the response rather than a line
// of the body: a script ("> {% ... %}", "> handler.js"), a file to write the
// response to (">> path", ">>! path") or a response to compare with ("<> path").
bool
is_response_handling(std::string_view line) noexcept
{
	if (line.starts_with("> {%") || line.starts_with(">> ") || line.starts_with(">>! ")
		|| line.starts_with("<> "))
		return true;
	if (!line.starts_with("> "))
		return false;
	// A bare script path must be one word longer than ".js". "> handler.js" is taken as handling,
	// while the quoted text "> see handler.js" stays in the body.
	const std::string_view path = trim(line.substr(2));
	return path.size() > 3 && path.ends_with(".js") && path.find_first_of(" \t") == std::string_view::npos;
}


// The text of a comment line without its "#" or "//", or none for another line.
std::optional<std::string_view>
comment_text(std::string_view line) noexcept
{
	// Only the very first character is looked at, so an indented "#" makes no comment. A "###"
	// line would match too, which is why the reader tests for the end of a block first.
	if (line.substr(0, 1) == "#")
		return line.substr(1);
	if (line.substr(0, 2) == "//")
		return line.substr(2);
	return std::nullopt;
}


// Strict decoding: none for an empty text, a length that is no multiple of 4, a foreign character
// or misplaced padding. "YTpi" has the values 24, 19, 41 and 34, which join to 0x613A62, the bytes
// "a:b".
std::optional<BString>
decode_base64(std::string_view text)
{
	auto value = [](char c) -> int {
		if (c >= 'A' && c <= 'Z')
			return c - 'A';
		if (c >= 'a' && c <= 'z')
			return c - 'a' + 26;
		if (c >= '0' && c <= '9')
			return c - '0' + 52;
		if (c == '+')
			return 62;
		if (c == '/')
			return 63;
		return -1;
	};
	if (text.empty() || text.size() % 4 != 0)
		return std::nullopt;
	std::string decoded;
	for (size_t i = 0; i < text.size(); i += 4) {
		int group[4];
		int padding = 0;
		for (int k = 0; k < 4; k++) {
			const char c = text[i + k];
			// "=" may stand only in the last two places of the last group. Each one takes a byte
			// off the result: "YQ==" decodes to the single byte "a".
			if (c == '=' && i + 4 == text.size() && k >= 2) {
				padding++;
				group[k] = 0;
				continue;
			}
			// Once padding has begun nothing but padding may follow. The value is stored while it
			// is tested, so a -1 never reaches the shifts below.
			if (padding > 0 || (group[k] = value(c)) < 0)
				return std::nullopt;
		}
		const unsigned bits = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
		decoded += static_cast<char>(bits >> 16);
		if (padding < 2)
			decoded += static_cast<char>((bits >> 8) & 0xFF);
		if (padding < 1)
			decoded += static_cast<char>(bits & 0xFF);
	}
	return BString(std::move(decoded));
}


// What follows the scheme's name and a blank in an Authorization value, trimmed;
// none when the value names another scheme.
std::optional<std::string_view>
after_scheme(std::string_view value, std::string_view scheme)
{
	// The length is tested first, so that the character after the scheme's name exists when it is
	// read. That character must be a blank: "Basic" alone and "Basicx y" both give none.
	if (value.size() <= scheme.size()
		|| BString(value.substr(0, scheme.size())).ICompare(scheme) != 0
		|| !is_blank(value[scheme.size()]))
		return std::nullopt;
	return trim(value.substr(scheme.size() + 1));
}


// "USER PASSWORD": two words, where `blank` ends the first; none for more.
std::optional<DraftCredentials>
credentials_of_words(std::string_view text, size_t blank, DraftCredentials::Scheme scheme)
{
	const std::string_view password = trim(text.substr(blank));
	if (password.find_first_of(" \t") != std::string_view::npos)
		return std::nullopt;
	return DraftCredentials{BString(text.substr(0, blank)), BString(password), scheme};
}


// The credentials an Authorization field value stands for: "Basic USER PASSWORD"
// or "Basic USER:PASSWORD" as editors write it, or the base64 of "user:password"
// as it goes on the wire;
// "Digest USER PASSWORD", which only an editor writes (on the wire Digest is an
// answer to a challenge); "Bearer TOKEN".
std::optional<DraftCredentials>
credentials_of(std::string_view value)
{
	// None means the value has no form known here; the reader then keeps the field as an ordinary
	// one instead of failing.
	if (const std::optional<std::string_view> token = after_scheme(value, "Bearer")) {
		if (token->empty())
			return std::nullopt;
		DraftCredentials credentials;
		credentials.scheme = DraftCredentials::Scheme::Bearer;
		credentials.token = *token;
		return credentials;
	}
	if (const std::optional<std::string_view> rest = after_scheme(value, "Digest")) {
		const size_t blank = rest->find_first_of(" \t");
		if (blank == std::string_view::npos)
			return std::nullopt;
		return credentials_of_words(*rest, blank, DraftCredentials::Scheme::Digest);
	}
	const std::optional<std::string_view> basic = after_scheme(value, "Basic");
	if (!basic.has_value())
		return std::nullopt;
	const std::string_view rest = *basic;
	// A blank settles it first, since neither of the two forms tried after this one is looked for
	// in a value of several words.
	if (const size_t blank = rest.find_first_of(" \t"); blank != std::string_view::npos)
		return credentials_of_words(rest, blank, DraftCredentials::Scheme::Basic);
	// "user:password" as it stands, which base64 never holds.
	if (const size_t colon = rest.find(':'); colon != std::string_view::npos)
		return DraftCredentials{BString(rest.substr(0, colon)), BString(rest.substr(colon + 1))};
	std::optional<BString> decoded = decode_base64(rest);
	// Decoded bytes that are not text, such as a zero byte, cannot be kept as a name and a
	// password, so the field stays as written.
	if (!decoded.has_value() || first_non_text_byte(*decoded) != std::string_view::npos)
		return std::nullopt;
	// The first colon ends the user name, so the password may hold more of them: "u:p:q" gives "u"
	// and "p:q".
	const int32 colon = decoded->FindFirst(':');
	if (colon < 0)
		return std::nullopt;
	return DraftCredentials{BString(decoded->String(), colon),
		BString(decoded->String() + colon + 1)};
}


// Reads one text once: Read() shortens fText and uses up fIndex, the one position that the block
// methods share and move forward. The text and the source name are not copied and must outlive the
// reader. Errors go through _Fail(), which turns an offset into a line and a column.
class RequestFileReader {
public:
	RequestFileReader(std::string_view text, const BString& source)
		: fText(text), fSource(source)
	{
	}

	std::vector<RequestDraft> Read()
	{
		// The mark is cut off before anything is measured, so all offsets count from behind it,
		// here and in _Fail() alike.
		if (fText.substr(0, kBom.size()) == kBom)
			fText.remove_prefix(kBom.size());
		if (const size_t bad = first_non_text_byte(fText); bad != std::string_view::npos) {
			_Fail(bad, fText[bad] == '\0' ? "the file is not text: it holds a zero byte"
				: "the file is not text: it holds bytes that are not UTF-8");
		}
		fLines = split_lines(fText);
		std::vector<RequestDraft> drafts;
		// Every call takes at least one line, a separator or a request line if nothing else, so
		// the loop comes to an end. Blocks without a request add no draft.
		while (fIndex < fLines.size()) {
			if (std::optional<RequestDraft> draft = _ReadBlock())
				drafts.push_back(std::move(*draft));
		}
		return drafts;
	}

private:
	[[noreturn]] void _Fail(size_t offset, BString what) const
	{
		const TextPosition position = text_position(fText, offset);
		throw InputError(kParseOrigin, position.line, position.column, std::move(what), fSource);
	}

	bool _AtBlockEnd() const
	{
		return fIndex >= fLines.size() || is_separator(fLines[fIndex].text);
	}

	// Takes the separator at the index, whose title names the next request.
	void _TakeSeparator()
	{
		// The separator stands before the request it names, so its title has to wait in fTitle for
		// the next block: "#### Login" leaves "Login" there.
		std::string_view title = fLines[fIndex++].text.substr(3);
		while (!title.empty() && title.front() == '#')
			title.remove_prefix(1);
		fTitle = trim(title);
	}

	// One block up to and with its separator; none when it holds no request.
	std::optional<RequestDraft> _ReadBlock()
	{
		RequestDraft draft;
		draft.name = fTitle;
		// Cleared at once, so that the title cannot name a later block. A name directive in the
		// comments below replaces it in the draft.
		fTitle.MakeEmpty();
		while (!_AtBlockEnd()) {
			const std::string_view line = fLines[fIndex].text;
			if (is_blank_line(line)) {
				fIndex++;
				continue;
			}
			const std::optional<std::string_view> comment = comment_text(line);
			if (!comment.has_value())
				break;
			_ReadDirective(trim(*comment), draft);
			fIndex++;
		}
		if (_AtBlockEnd()) {
			// A block of nothing but comments is dropped, along with a name read from it, but its
			// separator still has to be taken for the title of the next one.
			if (fIndex < fLines.size())
				_TakeSeparator();
			return std::nullopt;
		}

		// An HTTP version on the request line closes the URL: indented lines after it are then
		// read as fields.
		const bool versioned = _ReadRequestLine(fLines[fIndex++], draft);
		// A long URL may go on over indented lines that start with "?" or "&".
		while (!versioned && !_AtBlockEnd() && _IsUrlContinuation(fLines[fIndex].text))
			_ReadUrlContinuation(fLines[fIndex++], draft);

		std::optional<BString> contentType;
		bool credentialsTaken = false;
		while (!_AtBlockEnd() && !is_blank_line(fLines[fIndex].text)
			&& !is_response_handling(fLines[fIndex].text)) {
			const Line& line = fLines[fIndex++];
			if (comment_text(line.text).has_value())
				continue;
			DraftField field = _ReadField(line);
			// The first Content-Type is held back for the body; further ones stay ordinary fields.
			if (!contentType.has_value() && field.name.ICompare("Content-Type") == 0) {
				contentType = field.value;
				continue;
			}
			if (!credentialsTaken && field.name.ICompare("Authorization") == 0) {
				// Set even when the value is not understood, so only the first Authorization field
				// is ever tried. One that gives no credentials goes on into the fields below with
				// its value as written.
				credentialsTaken = true;
				if ((draft.credentials = credentials_of(field.value)).has_value())
					continue;
			}
			draft.fields.push_back(std::move(field));
		}

		std::optional<std::string_view> region;
		size_t regionOffset = 0;
		// Handling of the response right after the fields leaves no body.
		if (!_AtBlockEnd() && !is_response_handling(fLines[fIndex].text)) {
			// The blank line that ends the fields; the body follows it, up to what
			// handles the response in an editor (a script, a file to keep it in),
			// which is no part of the request.
			regionOffset = fLines[fIndex++].next;
			while (!_AtBlockEnd() && !is_response_handling(fLines[fIndex].text))
				fIndex++;
			// The body is cut from the text itself, not joined from lines, so its line ends stay
			// as they were. In "POST u\n\nab\n###" it runs from 8 to 11, "ab\n", and _ReadBody()
			// takes off the last line end.
			const size_t end = fIndex < fLines.size() ? fLines[fIndex].offset : fText.size();
			region = fText.substr(regionOffset, end - regionOffset);
		}
		// What follows the first response handling line is skipped up to the separator, so the
		// lines of a script are not read as a request.
		while (!_AtBlockEnd())
			fIndex++;
		if (fIndex < fLines.size())
			_TakeSeparator();

		_ReadBody(region, regionOffset, contentType, draft);
		return draft;
	}

	void _ReadDirective(std::string_view comment, RequestDraft& draft) const
	{
		if (comment.substr(0, 5) != "@name")
			return;
		const std::string_view rest = comment.substr(5);
		// "@name Login" and "@name=Login" both name the request, while "@namespace" is an ordinary
		// comment. A bare "@name" empties the name, even one given by the separator.
		if (!rest.empty() && !is_blank(rest.front()) && rest.front() != '=')
			return;
		draft.name = trim(rest.empty() || rest.front() != '=' ? rest : rest.substr(1));
	}

	// The offset counts from the start of the whole text, not of the line, so that _Fail() can
	// point at the word.
	struct Word {
		std::string_view text;
		size_t offset;
	};

	static std::vector<Word> _Words(const Line& line)
	{
		std::vector<Word> words;
		for (size_t i = 0; i < line.text.size();) {
			if (is_blank(line.text[i])) {
				i++;
				continue;
			}
			// The last word has no blank after it; std::min turns the npos of that search into the
			// end of the line.
			const size_t end = std::min(line.text.find_first_of(" \t", i), line.text.size());
			words.push_back({line.text.substr(i, end - i), line.offset + i});
			i = end;
		}
		return words;
	}

	static bool _IsUrlContinuation(std::string_view line)
	{
		// The indent is required: a line that starts with "?" in the first column is read as a
		// field.
		if (line.empty() || !is_blank(line.front()))
			return false;
		line = trim(line);
		return !line.empty() && (line.front() == '?' || line.front() == '&');
	}

	void _ReadUrlContinuation(const Line& line, RequestDraft& draft) const
	{
		// There is at least one word, since _IsUrlContinuation() has refused blank lines.
		const std::vector<Word> words = _Words(line);
		if (words.size() > 2)
			_Fail(words[2].offset, "unexpected text after the HTTP version");
		if (words.size() == 2 && words[1].text.substr(0, 5) != "HTTP/")
			_Fail(words[1].offset, "the URL must be followed by the HTTP version or nothing");
		draft.url << words[0].text;
	}

	// Whether the line ends with an HTTP version.
	bool _ReadRequestLine(const Line& line, RequestDraft& draft) const
	{
		const std::vector<Word> words = _Words(line);
		if (words.size() == 1) {
			// A URL with a scheme or a path holds ":" or "/", which a token cannot, so a lone
			// token is taken for a method such as "POST". A bare host name like "example.com" is a
			// token too and is refused the same way.
			if (validate_http_token_string(words[0].text)) {
				_Fail(line.offset + line.text.size(),
					"the request line has no URL after the method");
			}
			draft.method = "GET";
			draft.url = words[0].text;
			return false;
		}
		if (words.size() > 3)
			_Fail(words[3].offset, "unexpected text after the HTTP version");
		if (words.size() == 3 && words[2].text.substr(0, 5) != "HTTP/")
			_Fail(words[2].offset, "the URL must be followed by the HTTP version or nothing");
		try {
			// Built only for its check; the exception is turned into one that names the line and
			// column.
			BHttpMethod method(words[0].text);
		} catch (const BHttpMethod::InvalidMethod&) {
			BString what;
			what << "\"" << words[0].text << "\" is not a valid method";
			_Fail(words[0].offset, what);
		}
		draft.method = words[0].text;
		draft.url = words[1].text;
		return words.size() == 3;
	}

	DraftField _ReadField(const Line& line) const
	{
		const size_t colon = line.text.find(':');
		if (colon == std::string_view::npos)
			_Fail(line.offset, "a field line needs a colon between name and value");
		const std::string_view name = line.text.substr(0, colon);
		if (name.empty() || !validate_http_token_string(name)) {
			BString what;
			what << "\"" << name << "\" is not a valid field name";
			_Fail(line.offset, what);
		}
		return DraftField{BString(name), BString(trim(line.text.substr(colon + 1)))};
	}

	void _ReadBody(std::optional<std::string_view> region, size_t regionOffset,
		const std::optional<BString>& contentType, RequestDraft& draft) const
	{
		// No region means that no blank line came after the fields; it is treated like an empty
		// body.
		std::string_view text = region.value_or(std::string_view());
		// The line end before the separator, the handling of the response or the
		// end of the file is not the body's.
		if (text.ends_with("\r\n"))
			text.remove_suffix(2);
		else if (text.ends_with("\n"))
			text.remove_suffix(1);

		const std::vector<Line> lines = split_lines(text);
		// A "<" names a file only when it stands alone or a blank follows, so bodies that begin
		// with "<html>" or "<?xml" remain text.
		if (!lines.empty() && lines[0].text.size() >= 1 && lines[0].text[0] == '<'
			&& (lines[0].text.size() == 1 || is_blank(lines[0].text[1]))) {
			const std::string_view path = trim(lines[0].text.substr(1));
			if (path.empty())
				_Fail(regionOffset, "the body file has no path after \"<\"");
			// Blank lines after the path are let through, as they often stand before the next
			// separator.
			for (size_t i = 1; i < lines.size(); i++) {
				if (!is_blank_line(lines[i].text)) {
					_Fail(regionOffset + lines[i].offset,
						"a body from a file (\"< path\") stands alone: nothing may follow it");
				}
			}
			draft.body.kind = DraftBody::Kind::File;
			draft.body.path = path;
			draft.body.mimeType = contentType.value_or(BString());
			return;
		}

		bool blank = true;
		for (const Line& line : lines)
			blank = blank && is_blank_line(line.text);
		// A Content-Type is what tells an empty text body from no body at all. With one, even a
		// blank region becomes a Text body.
		if (!contentType.has_value() && blank)
			return;
		draft.body.kind = DraftBody::Kind::Text;
		// An empty Content-Type names no type a body can be sent with.
		draft.body.mimeType = contentType.has_value() && !contentType->IsEmpty() ? *contentType
			: BString("text/plain");
		draft.body.text = text;
	}

	std::string_view fText;
	const BString& fSource;
	std::vector<Line> fLines;
	size_t fIndex = 0;
	// The title of the separator before the block being read.
	BString fTitle;
};


// Never returns. The text written so far is lost with the exception, so callers get a whole file
// text or none.
[[noreturn]] void
refuse(const RequestDraft& draft, const char* what)
{
	BString message;
	message << "The request \"" << draft.method << " " << draft.url << "\" cannot be written "
		"to a request file: " << what;
	throw BRuntimeError(kWriteOrigin, message);
}


bool
has_line_break(std::string_view text) noexcept
{
	return text.find_first_of("\r\n") != std::string_view::npos;
}


bool
has_blank_or_control(std::string_view text) noexcept
{
	for (char c : text) {
		// The cast matters where char is signed: the bytes of UTF-8 letters would be negative
		// there and pass for control characters.
		if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
			return true;
	}
	return false;
}


// The draft must have credentials. The forms chosen here are ones that credentials_of() reads
// back.
void
write_credentials(const RequestDraft& draft, BString& out)
{
	const DraftCredentials& credentials = *draft.credentials;
	if (credentials.scheme == DraftCredentials::Scheme::Bearer) {
		if (has_line_break(credentials.token))
			refuse(draft, "the token holds a line break");
		out << "Authorization: Bearer " << credentials.token << "\n";
		return;
	}
	if (has_line_break(credentials.username) || has_line_break(credentials.password))
		refuse(draft, "the credentials hold a line break");
	// The first colon ends the user name on reading, so "a:b" with the password "c" would come
	// back as "a" with "b:c".
	if (credentials.username.FindFirst(':') >= 0)
		refuse(draft, "the user name holds a colon");
	const auto isWord = [](const BString& text) {
		return !text.IsEmpty() && text.FindFirst(' ') < 0 && text.FindFirst('\t') < 0;
	};
	const bool asWords = isWord(credentials.username) && isWord(credentials.password);
	if (credentials.scheme == DraftCredentials::Scheme::Digest) {
		// Only as words: there is no wire form to fall back on.
		if (!asWords)
			refuse(draft, "Digest credentials must be a user name and a password without blanks");
		out << "Authorization: Digest " << credentials.username << " " << credentials.password
			<< "\n";
		return;
	}
	out << "Authorization: Basic ";
	// "ann" and "pw" are written as two words. An empty password or one with a blank, such as "my
	// pw", would not survive that, so "ann:my pw" goes out as base64.
	if (asWords)
		out << credentials.username << " " << credentials.password;
	else {
		BString pair(credentials.username);
		pair << ":" << credentials.password;
		out << Network::encode_to_base64(pair);
	}
	out << "\n";
}


void
write_draft(const RequestDraft& draft, BString& out)
{
	if (draft.url.IsEmpty())
		refuse(draft, "it has no URL");
	// A blank would split the request line into more words, and the rest of the URL would be read
	// as an HTTP version.
	if (has_blank_or_control(draft.url))
		refuse(draft, "its URL holds a blank or a control character");
	if (!validate_http_token_string(draft.method) || draft.method.IsEmpty())
		refuse(draft, "its method is not a valid token");
	if (draft.method.StartsWith("#"))
		refuse(draft, "its method starts with \"#\", which would read as a comment");
	if (has_line_break(draft.name))
		refuse(draft, "its name holds a line break");

	if (!draft.name.IsEmpty())
		out << "# @name " << draft.name << "\n";
	out << draft.method << " " << draft.url << "\n";
	// Credentials and Content-Type go before the draft's own fields, because the reader takes the
	// first of each. A field of the same name further down then stays a field.
	if (draft.credentials.has_value())
		write_credentials(draft, out);
	const DraftBody& body = draft.body;
	if (has_line_break(body.mimeType))
		refuse(draft, "its MIME type holds a line break");
	// Text always gets a type, or an empty text body would read back as no body. A file without a
	// type gets no line, which reads back as an empty type.
	if (body.kind == DraftBody::Kind::Text)
		out << "Content-Type: " << (body.mimeType.IsEmpty() ? "text/plain" : body.mimeType) << "\n";
	else if (body.kind == DraftBody::Kind::File && !body.mimeType.IsEmpty())
		out << "Content-Type: " << body.mimeType << "\n";
	for (const DraftField& field : draft.fields) {
		// "#" is allowed in a token, but a line that starts with it would be skipped as a comment.
		if (field.name.IsEmpty() || !validate_http_token_string(field.name)
			|| field.name.StartsWith("#"))
			refuse(draft, "a field name is not a valid token");
		if (has_line_break(field.value))
			refuse(draft, "a field value holds a line break");
		out << field.name << ": " << field.value << "\n";
	}

	switch (body.kind) {
		case DraftBody::Kind::None:
			break;
		case DraftBody::Kind::Text: {
			if (first_non_text_byte(body.text) != std::string_view::npos)
				refuse(draft, "its body is not UTF-8 text");
			if (body.size.has_value())
				refuse(draft, "its body was not kept whole");
			// The body is tested with the reader's own functions: a line that matches would end
			// the body early when the file is read.
			const std::vector<Line> lines = split_lines(body.text);
			for (const Line& line : lines) {
				if (is_separator(line.text))
					refuse(draft, "a line of its body starts with \"###\"");
				if (is_response_handling(line.text))
					refuse(draft, "a line of its body would be read as handling the response");
			}
			// The same test as in _ReadBody(); the two have to change together.
			if (!lines.empty() && !lines[0].text.empty() && lines[0].text[0] == '<'
				&& (lines[0].text.size() == 1 || is_blank(lines[0].text[1])))
				refuse(draft, "its body starts with \"<\", which would name a file");
			// The reader takes the line end before the next separator off the
			// body; after a body's own CR that line end is CR LF, else the CR
			// would be read as part of it.
			out << "\n" << body.text << (body.text.EndsWith("\r") ? "\r\n" : "\n");
			break;
		}
		case DraftBody::Kind::File:
			if (body.path.IsEmpty() || has_line_break(body.path))
				refuse(draft, "its body file has no path or a line break in it");
			out << "\n< " << body.path << "\n";
			break;
	}
}


// The part before the last slash: "/home/u/r.http" gives "/home/u", "/r.http" gives "/" and
// "r.http" gives ".".
BString
directory_of(const BString& path)
{
	const int32 slash = path.FindLast('/');
	if (slash < 0)
		return ".";
	if (slash == 0)
		return "/";
	return BString(path.String(), slash);
}

} // namespace


std::vector<RequestDraft>
parse_request_file(std::string_view text, const BString& source)
{
	return RequestFileReader(text, source).Read();
}


BString
write_request_file(const std::vector<RequestDraft>& drafts)
{
	BString out;
	for (size_t i = 0; i < drafts.size(); i++) {
		// The separator stands only between requests. It starts a line of its own because
		// write_draft() ends each request with a line end.
		if (i > 0)
			out << "###\n";
		write_draft(drafts[i], out);
	}
	return out;
}


std::vector<RequestDraft>
load_request_file(const BString& path)
{
	std::optional<std::string> text = read_file(path);
	if (!text.has_value())
		throw BSystemError(kLoadOrigin, B_ENTRY_NOT_FOUND);
	std::vector<RequestDraft> drafts = parse_request_file(*text, path);
	const BString directory = directory_of(path);
	for (RequestDraft& draft : drafts) {
		// For "/home/u/r.http" the body path "./data/x" becomes "/home/u/data/x". Joining is plain
		// text work: one leading "./" is dropped, while "../" stays in the path.
		if (draft.body.kind == DraftBody::Kind::File && !draft.body.path.StartsWith("/")) {
			BString absolute(directory);
			std::string_view relative(draft.body.path);
			if (relative.starts_with("./"))
				relative.remove_prefix(2);
			if (!absolute.EndsWith("/"))
				absolute << "/";
			absolute << relative;
			draft.body.path = absolute;
		}
	}
	return drafts;
}


void
save_request_file(const BString& path, const std::vector<RequestDraft>& drafts)
{
	// The slash at the end keeps "/home/u" from matching a body file in "/home/user".
	BString directory = directory_of(path);
	if (!directory.EndsWith("/"))
		directory << "/";
	// Paths are changed in a copy, so the caller's drafts keep their absolute ones.
	std::vector<RequestDraft> relative(drafts);
	for (RequestDraft& draft : relative) {
		// "/home/u/data/x" saved next to "/home/u/r.http" is written as "./data/x", so both can be
		// moved together. Files elsewhere keep their full path, as do all when the request file's
		// path names no directory.
		if (draft.body.kind == DraftBody::Kind::File && draft.body.path.StartsWith(directory)
			&& directory != "./") {
			BString inside("./");
			inside << std::string_view(draft.body.path).substr(directory.Size());
			draft.body.path = inside;
		}
	}
	// The whole text is made before write_file() is called, so a draft that is refused leaves the
	// file on disk as it was.
	write_file(path, std::string_view(write_request_file(relative)));
}

} // namespace Workspace
} // namespace BPrivate
