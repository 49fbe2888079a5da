/*
 * Turns a curl command line into a request draft, and a draft back into a command line. On import
 * a splitter cuts the text into words by shell rules, then a reader looks up each option in a
 * table and gathers the values in its members. The draft is built after the last word, because
 * options may come in any order and change each other's meaning. What a draft cannot hold ends up
 * in notes, while a command that cannot be understood throws InputError. Export appends quoted
 * words one by one and throws BRuntimeError on a zero byte.
 */
#include "CurlCommand.h"

#include "InputError.h"
#include "Utf8.h"

#include <ErrorsExt.h>
#include <Support/UrlEncoding.h>

#include <cstdlib>
#include <cstring>

using BPrivate::Network::BRuntimeError;

namespace BPrivate {
namespace Workspace {

namespace {

// These strings are handed to the exceptions as their origin and spell out the signatures, so they
// have to change along with the functions.
const char* const kSplitOrigin = "BPrivate::Workspace::split_shell_words(std::string_view, size_t*)";
const char* const kImportOrigin
	= "BPrivate::Workspace::import_curl(std::string_view, const CurlFileReader&)";
const char* const kExportOrigin
	= "BPrivate::Workspace::export_curl(const BPrivate::Workspace::RequestDraft&)";


// All methods share fOffset: a helper starts at its opening character and leaves the offset just
// after what it has read. A splitter serves one call of Split, since a second one would go on
// where the first stopped.
class ShellSplitter {
public:
	explicit ShellSplitter(std::string_view text) : fText(text) {}

	// Blanks outside quotes end a word, while quoted and bare parts that touch are joined: a'b
	// c'"d" is the one word "ab cd". inWord is kept apart from the text of the word so that ''
	// still counts as an empty word.
	std::vector<BString> Split(size_t* rest)
	{
		std::vector<BString> words;
		std::string word;
		bool inWord = false;
		while (fOffset < fText.size()) {
			const char c = fText[fOffset];
			if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
				if (inWord)
					words.emplace_back(std::move(word));
				// A string that was moved from has no defined content, so it is cleared before the
				// next word starts.
				word.clear();
				inWord = false;
				fOffset++;
				continue;
			}
			if (!inWord && c == '#') {
				while (fOffset < fText.size() && fText[fOffset] != '\n')
					fOffset++;
				continue;
			}
			if (c != '\0' && std::strchr(";&|<>()", c) != nullptr) {
				if (rest != nullptr)
					*rest = fOffset;
				break;
			}
			// The offset moves past the backslash here, but c still holds it, so if no line break
			// follows, the switch takes the backslash branch and adds the next character as it is.
			if (c == '\\') {
				fOffset++;
				// A line continuation joins words, it starts none.
				if (_SkipLineBreak())
					continue;
			}
			inWord = true;
			switch (c) {
				case '\\':
					// A backslash at the very end of the text has nothing to escape and adds no
					// character.
					if (fOffset < fText.size())
						word += fText[fOffset++];
					break;
				case '\'':
					_SingleQuoted(word);
					break;
				case '"':
					_DoubleQuoted(word);
					break;
				case '$':
					// Only "$" directly before a single quote is special. Nothing is expanded, so
					// $HOME stays as those five characters.
					if (fText.substr(fOffset, 2) == "$'") {
						_AnsiQuoted(word);
						break;
					}
					[[fallthrough]];
				default:
					word += c;
					fOffset++;
			}
		}
		// The last word often has no blank after it to close it.
		if (inWord)
			words.emplace_back(std::move(word));
		return words;
	}

private:
	// Reports where the quote was opened rather than the end of the text, where the missing quote
	// is noticed.
	[[noreturn]] void _Unclosed(size_t offset, const char* what) const
	{
		const TextPosition position = text_position(fText, offset);
		BString message;
		message << "the " << what << " opened here is not closed";
		throw InputError(kSplitOrigin, position.line, position.column, message);
	}

	// Skips a line break (LF or CR LF) at the offset; whether there was one.
	bool _SkipLineBreak()
	{
		if (fText.substr(fOffset, 1) == "\n") {
			fOffset++;
			return true;
		}
		if (fText.substr(fOffset, 2) == "\r\n") {
			fOffset += 2;
			return true;
		}
		return false;
	}

	// There are no escapes between single quotes: the text up to the next quote is taken as it is,
	// backslashes included.
	void _SingleQuoted(std::string& word)
	{
		const size_t open = fOffset++;
		const size_t close = fText.find('\'', fOffset);
		if (close == std::string_view::npos)
			_Unclosed(open, "single quote");
		word.append(fText.substr(fOffset, close - fOffset));
		fOffset = close + 1;
	}

	// Between double quotes a backslash escapes just "$", "`", the quote, itself and a line break.
	// Before other characters it stays, so "a\nb" keeps both the backslash and the n.
	void _DoubleQuoted(std::string& word)
	{
		const size_t open = fOffset++;
		while (true) {
			if (fOffset >= fText.size())
				_Unclosed(open, "double quote");
			const char c = fText[fOffset];
			if (c == '"') {
				fOffset++;
				return;
			}
			// A backslash as the last byte is not treated as an escape, which keeps the read of
			// the next character in range; the loop then ends in the error for an open quote.
			if (c == '\\' && fOffset + 1 < fText.size()) {
				fOffset++;
				if (_SkipLineBreak())
					continue;
				// For an ordinary character just the backslash is added and the offset stays, so
				// that the next turn of the loop adds the character itself.
				const char next = fText[fOffset];
				if (next == '$' || next == '`' || next == '"' || next == '\\') {
					word += next;
					fOffset++;
				} else
					word += '\\';
				continue;
			}
			word += c;
			fOffset++;
		}
	}

	// Up to `count` hexadecimal digits from the offset; -1 when there is none.
	long _ReadHex(size_t count)
	{
		// Starting at -1 tells "no digits" from the value 0. The digits "1F" give 1 and then 1 *
		// 16 + 15 = 31; reading stops at the first character that is no digit.
		long value = -1;
		for (size_t i = 0; i < count && fOffset < fText.size(); i++) {
			const int digit = hex_digit_value(fText[fOffset]);
			if (digit < 0)
				break;
			value = (value < 0 ? 0 : value * 16) + digit;
			fOffset++;
		}
		return value;
	}

	// $'...': the C escapes of bash.
	void _AnsiQuoted(std::string& word)
	{
		// The offset of "$" is kept for the error message, and both opening characters are
		// skipped. A quote written as \' does not end the text, which is why this form cannot
		// search for the closing quote as _SingleQuoted does.
		const size_t open = fOffset;
		fOffset += 2;
		while (true) {
			if (fOffset >= fText.size())
				_Unclosed(open, "quote $'");
			const char c = fText[fOffset++];
			if (c == '\'')
				return;
			if (c != '\\') {
				word += c;
				continue;
			}
			if (fOffset >= fText.size())
				_Unclosed(open, "quote $'");
			const char escape = fText[fOffset++];
			switch (escape) {
				case 'a': word += '\a'; break;
				case 'b': word += '\b'; break;
				case 'e':
				case 'E': word += '\x1B'; break;
				case 'f': word += '\f'; break;
				case 'n': word += '\n'; break;
				case 'r': word += '\r'; break;
				case 't': word += '\t'; break;
				case 'v': word += '\v'; break;
				case '\\': word += '\\'; break;
				case '\'': word += '\''; break;
				case '"': word += '"'; break;
				case '?': word += '?'; break;
				case 'x': {
					const long value = _ReadHex(2);
					// Without a digit after it, \x stays as the two characters that were typed.
					if (value < 0)
						word += "\\x";
					else
						word += static_cast<char>(value);
					break;
				}
				case 'u':
				case 'U': {
					const long value = _ReadHex(escape == 'u' ? 4 : 8);
					if (value < 0) {
						word += '\\';
						word += escape;
					} else
						append_utf8(word, static_cast<uint32>(value));
					break;
				}
				case 'c':
					// Keeps the low five bits, which gives the control character: \cA is 0x41 &
					// 0x1F = 1.
					if (fOffset < fText.size())
						word += static_cast<char>(fText[fOffset++] & 0x1F);
					break;
				default:
					// Up to three octal digits, the first of them already read: \101 gives 1, then
					// 8, then 65, the letter A. Three digits can exceed a byte, so \777, which is
					// 511, is cut to 255.
					if (escape >= '0' && escape <= '7') {
						int value = escape - '0';
						for (int i = 0; i < 2 && fOffset < fText.size() && fText[fOffset] >= '0'
							&& fText[fOffset] <= '7'; i++)
							value = value * 8 + (fText[fOffset++] - '0');
						word += static_cast<char>(value & 0xFF);
					} else {
						// An unknown escape keeps its backslash.
						word += '\\';
						word += escape;
					}
			}
		}
	}

	// A view of the caller's text, which has to stay alive while the splitter works.
	std::string_view fText;
	size_t fOffset = 0;
};


// --- import ----------------------------------------------------------------------

enum class Option {
	// What an option means to the reader, not how it is spelled: several names can share one
	// value. Quiet stands for options that are accepted and dropped without a note, while the two
	// Other values end up in the note of options not imported.
	Request, Header, Data, DataRaw, DataBinary, DataUrlencode, Json, User, Digest, Location,
	MaxRedirs, Head, Get, Fail, UserAgent, Referer, Cookie, Url, Insecure, Quiet,
	// Not understood: with an argument or without.
	OtherWithArgument, Other
};

struct OptionName {
	char shortName;		// 0: none
	const char* longName;
	Option option;
};

// The kind given here decides whether the next word is used up. An option that takes an argument
// but is absent from the table counts as Other, and its argument is then read as a URL. Long names
// must match in full.
constexpr OptionName kOptions[] = {
	{'X', "request", Option::Request},
	{'H', "header", Option::Header},
	{'d', "data", Option::Data},
	{0, "data-ascii", Option::Data},
	{0, "data-raw", Option::DataRaw},
	{0, "data-binary", Option::DataBinary},
	{0, "data-urlencode", Option::DataUrlencode},
	{0, "json", Option::Json},
	{'u', "user", Option::User},
	{0, "digest", Option::Digest},
	{'L', "location", Option::Location},
	{0, "max-redirs", Option::MaxRedirs},
	{'I', "head", Option::Head},
	{'G', "get", Option::Get},
	{'f', "fail", Option::Fail},
	{'A', "user-agent", Option::UserAgent},
	{'e', "referer", Option::Referer},
	{'b', "cookie", Option::Cookie},
	{0, "url", Option::Url},
	{'k', "insecure", Option::Insecure},
	{0, "compressed", Option::Quiet},
	{'s', "silent", Option::Quiet},
	{'S', "show-error", Option::Quiet},
	{'v', "verbose", Option::Quiet},
	{'i', "include", Option::Quiet},
	// Options that are not understood but take an argument, so that it is not
	// taken for a URL.
	{'o', "output", Option::OtherWithArgument},
	{'w', "write-out", Option::OtherWithArgument},
	{'m', "max-time", Option::OtherWithArgument},
	{0, "connect-timeout", Option::OtherWithArgument},
	{'x', "proxy", Option::OtherWithArgument},
	{'U', "proxy-user", Option::OtherWithArgument},
	{0, "proxy-header", Option::OtherWithArgument},
	{0, "noproxy", Option::OtherWithArgument},
	{0, "cacert", Option::OtherWithArgument},
	{0, "capath", Option::OtherWithArgument},
	{'E', "cert", Option::OtherWithArgument},
	{0, "cert-type", Option::OtherWithArgument},
	{0, "key", Option::OtherWithArgument},
	{0, "key-type", Option::OtherWithArgument},
	{0, "pinnedpubkey", Option::OtherWithArgument},
	{0, "ciphers", Option::OtherWithArgument},
	{0, "resolve", Option::OtherWithArgument},
	{0, "connect-to", Option::OtherWithArgument},
	{0, "interface", Option::OtherWithArgument},
	{0, "local-port", Option::OtherWithArgument},
	{0, "unix-socket", Option::OtherWithArgument},
	{'c', "cookie-jar", Option::OtherWithArgument},
	{'D', "dump-header", Option::OtherWithArgument},
	{'T', "upload-file", Option::OtherWithArgument},
	{'F', "form", Option::OtherWithArgument},
	{0, "form-string", Option::OtherWithArgument},
	{'r', "range", Option::OtherWithArgument},
	{'C', "continue-at", Option::OtherWithArgument},
	{0, "retry", Option::OtherWithArgument},
	{0, "retry-delay", Option::OtherWithArgument},
	{0, "retry-max-time", Option::OtherWithArgument},
	{0, "limit-rate", Option::OtherWithArgument},
	{'y', "speed-time", Option::OtherWithArgument},
	{'Y', "speed-limit", Option::OtherWithArgument},
	{'z', "time-cond", Option::OtherWithArgument},
	{'K', "config", Option::OtherWithArgument},
	{0, "oauth2-bearer", Option::OtherWithArgument},
	{0, "aws-sigv4", Option::OtherWithArgument},
	{0, "request-target", Option::OtherWithArgument},
	{0, "url-query", Option::OtherWithArgument},
	{0, "variable", Option::OtherWithArgument},
	{0, "expand-url", Option::OtherWithArgument},
	{0, "output-dir", Option::OtherWithArgument},
	{0, "stderr", Option::OtherWithArgument},
	{0, "trace", Option::OtherWithArgument},
	{0, "trace-ascii", Option::OtherWithArgument},
	{0, "max-filesize", Option::OtherWithArgument},
	{0, "proto", Option::OtherWithArgument},
	{0, "proto-redir", Option::OtherWithArgument},
	{0, "tls-max", Option::OtherWithArgument},
	{0, "dns-servers", Option::OtherWithArgument},
	{0, "happy-eyeballs-timeout-ms", Option::OtherWithArgument},
	{0, "keepalive-time", Option::OtherWithArgument},
	{0, "expect100-timeout", Option::OtherWithArgument},
	{0, "socks5", Option::OtherWithArgument},
	{0, "socks5-hostname", Option::OtherWithArgument},
	{0, "preproxy", Option::OtherWithArgument},
	{0, "etag-save", Option::OtherWithArgument},
	{0, "etag-compare", Option::OtherWithArgument},
	{0, "alt-svc", Option::OtherWithArgument},
	{0, "hsts", Option::OtherWithArgument},
	{'Q', "quote", Option::OtherWithArgument},
	{'t', "telnet-option", Option::OtherWithArgument},
	{'P', "ftp-port", Option::OtherWithArgument},
	{0, "pass", Option::OtherWithArgument},
	{0, "crlfile", Option::OtherWithArgument},
	{0, "tls13-ciphers", Option::OtherWithArgument},
	{0, "curves", Option::OtherWithArgument},
	{0, "proxy-cacert", Option::OtherWithArgument},
	{0, "proxy-capath", Option::OtherWithArgument},
	{0, "proxy-cert", Option::OtherWithArgument},
	{0, "proxy-key", Option::OtherWithArgument},
	{0, "proxy1.0", Option::OtherWithArgument},
	{0, "socks4", Option::OtherWithArgument},
	{0, "socks4a", Option::OtherWithArgument},
	{0, "doh-url", Option::OtherWithArgument},
	{0, "netrc-file", Option::OtherWithArgument},
	{0, "abstract-unix-socket", Option::OtherWithArgument},
	{0, "parallel-max", Option::OtherWithArgument},
	{0, "rate", Option::OtherWithArgument},
};


// Must agree with _Apply, which dereferences the argument of the options it understands without
// testing it. A new option that carries a value belongs in the first group.
bool
takes_argument(Option option) noexcept
{
	switch (option) {
		case Option::Request:
		case Option::Header:
		case Option::Data:
		case Option::DataRaw:
		case Option::DataBinary:
		case Option::DataUrlencode:
		case Option::Json:
		case Option::User:
		case Option::MaxRedirs:
		case Option::UserAgent:
		case Option::Referer:
		case Option::Cookie:
		case Option::Url:
		case Option::OtherWithArgument:
			return true;
		case Option::Digest:
		case Option::Location:
		case Option::Head:
		case Option::Get:
		case Option::Fail:
		case Option::Insecure:
		case Option::Quiet:
		case Option::Other:
			return false;
	}
	return false;
}


Option
find_short(char name) noexcept
{
	for (const OptionName& entry : kOptions) {
		if (entry.shortName == name)
			return entry.option;
	}
	return Option::Other;
}


Option
find_long(std::string_view name) noexcept
{
	for (const OptionName& entry : kOptions) {
		if (name == entry.longName)
			return entry.option;
	}
	return Option::Other;
}


// curl's own escaping for --data-urlencode keeps the unreserved characters only.
const char* const kUnreserved = "-._~";


// The words no longer know their offsets in the command, so these errors carry 0 for line and
// column.
[[noreturn]] void
refuse(BString what)
{
	throw InputError(kImportOrigin, 0, 0, std::move(what));
}


// Removes blanks and tabs at both ends; line breaks stay.
std::string_view
trim(std::string_view text) noexcept
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
		text.remove_suffix(1);
	return text;
}


// Read walks the words, _Apply records each option in the members, and _Finish turns the members
// into a draft. The members add up and are not reset, so a reader is good for one command.
class CurlReader {
public:
	CurlReader(const CurlFileReader& readFile) : fReadFile(readFile) {}

	CurlImport Read(std::string_view command)
	{
		size_t rest = std::string_view::npos;
		const std::vector<BString> words = split_shell_words(command, &rest);
		if (words.empty() || !_IsCurl(words[0]))
			refuse("this is not a curl command: it does not start with \"curl\"");

		bool optionsEnded = false;
		for (size_t i = 1; i < words.size(); i++) {
			const std::string_view word(words[i]);
			// A lone "-", an empty word and any word after "--" count as URLs too. An empty URL is
			// refused later, in _Finish.
			if (optionsEnded || word.size() < 2 || word[0] != '-') {
				_AddUrl(words[i]);
				continue;
			}
			if (word == "--") {
				optionsEnded = true;
				continue;
			}
			if (word.substr(0, 2) == "--") {
				const std::string_view name = word.substr(2);
				const Option option = find_long(name);
				std::optional<BString> argument;
				if (takes_argument(option)) {
					// The next word is taken as the argument whatever it looks like: "-X" would be
					// given "-s" if that came next.
					if (i + 1 >= words.size())
						_MissingArgument(word);
					argument = words[++i];
				}
				_Apply(option, word, argument);
				continue;
			}
			// A cluster of short options ("-sSL"); an option with an argument takes
			// the rest of the word ("-XPOST") or the next word.
			for (size_t k = 1; k < word.size(); k++) {
				const Option option = find_short(word[k]);
				// Notes and errors name the single option, such as "-o", instead of the whole
				// cluster.
				const BString spelled(BString("-") << word[k]);
				if (!takes_argument(option)) {
					_Apply(option, spelled, std::nullopt);
					continue;
				}
				// In "-sXPOST" the s is applied alone and X gets "POST"; in "-su" the u is the
				// last letter, so it takes the next word. Either way the rest of the cluster is
				// used up and the loop ends.
				BString argument;
				if (k + 1 < word.size())
					argument = word.substr(k + 1);
				else if (i + 1 < words.size())
					argument = words[++i];
				else
					_MissingArgument(spelled);
				_Apply(option, spelled, argument);
				break;
			}
		}

		// rest was set if an unquoted shell operator cut the command short. Words before it are
		// still imported, and the note shows the operator.
		if (rest != std::string_view::npos) {
			BString note;
			note << "the command ends at \"" << command[rest] << "\"; what follows is not read";
			fNotes.push_back(note);
		}
		return _Finish();
	}

private:
	// Compares the part after the last slash, so /usr/bin/curl is accepted as well.
	static bool _IsCurl(std::string_view word)
	{
		const size_t slash = word.rfind('/');
		const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
		return name == "curl" || name == "curl.exe";
	}

	[[noreturn]] void _MissingArgument(std::string_view option) const
	{
		BString what;
		what << "the option " << option << " needs an argument";
		refuse(what);
	}

	// The first URL wins. Further ones set a flag, which makes one note however many there are.
	void _AddUrl(const BString& url)
	{
		if (fUrl.has_value())
			fExtraUrls = true;
		else
			fUrl = url;
	}

	// An empty reader function and one that returns no value both refuse the import, with the file
	// and option named. An empty file is a valid result.
	BString _ReadFile(const BString& path, std::string_view option) const
	{
		std::optional<BString> contents;
		if (fReadFile)
			contents = fReadFile(path);
		if (!contents.has_value()) {
			BString what;
			what << "the file \"" << path << "\" of " << option << " cannot be read";
			refuse(what);
		}
		return *contents;
	}

	// Pieces keep the order of the command. A file is only remembered here, and _Contents reads it
	// later if its bytes are needed.
	void _AddData(BString piece, std::optional<BString> file, std::string_view option,
		bool stripLineBreaks)
	{
		fData.push_back({std::move(piece), std::move(file), BString(option), stripLineBreaks});
	}

	// A repeated option replaces the earlier value for method, credentials and redirect limit,
	// whereas fields and data pieces add up. The dereferenced arguments are present because Read
	// supplies one wherever takes_argument says so.
	void _Apply(Option option, std::string_view spelled, const std::optional<BString>& argument)
	{
		switch (option) {
			case Option::Request:
				fMethod = *argument;
				break;
			case Option::Header:
				_AddHeader(*argument);
				break;
			case Option::Data:
			case Option::DataBinary:
			case Option::Json: {
				// Line breaks are dropped for -d alone, and just from files: data given directly
				// in the argument is added with false and keeps them.
				const bool strip = option == Option::Data;
				if (option == Option::Json)
					fJson = true;
				if (argument->StartsWith("@")) {
					const BString path(argument->String() + 1);
					if (path == "-")
						fNotes.push_back(BString("data from standard input (@-) is not read"));
					else
						_AddData(BString(), path, spelled, strip);
				} else
					_AddData(*argument, std::nullopt, spelled, false);
				break;
			}
			case Option::DataRaw:
				_AddData(*argument, std::nullopt, spelled, false);
				break;
			case Option::DataUrlencode:
				// The piece is encoded at once, so a file named here is read while the options are
				// still being walked.
				_AddData(_UrlencodedPiece(*argument, spelled), std::nullopt, spelled, false);
				break;
			case Option::User: {
				// The first colon splits, so "u:p:w" is user "u" with password "p:w". Without a
				// colon the password is empty.
				const int32 colon = argument->FindFirst(':');
				if (colon < 0)
					fCredentials = DraftCredentials{*argument, BString()};
				else {
					fCredentials = DraftCredentials{BString(argument->String(), colon),
						BString(argument->String() + colon + 1)};
				}
				break;
			}
			case Option::Digest:
				fDigest = true;
				break;
			case Option::Location:
				fFollow = true;
				break;
			// The whole argument has to be a number: end must stand at the terminating zero, and
			// an empty argument, where it would too, is tested apart. The limit has to fit the
			// eight bits of the draft, so 300 becomes 255, and so does -1, which means no limit to
			// curl.
			case Option::MaxRedirs: {
				char* end = nullptr;
				const long count = std::strtol(argument->String(), &end, 10);
				if (argument->IsEmpty() || *end != '\0') {
					BString what;
					what << "--max-redirs needs a number, not \"" << *argument << "\"";
					refuse(what);
				}
				fMaxRedirs = count < 0 || count > 255 ? 255 : static_cast<int>(count);
				break;
			}
			case Option::Head:
				fHead = true;
				break;
			case Option::Get:
				fGet = true;
				break;
			case Option::Fail:
				fFail = true;
				break;
			// These values go as field values, which keep no blanks around them
			// (as a value given with -H).
			case Option::UserAgent:
				fFields.push_back({"User-Agent", BString(trim(*argument))});
				break;
			case Option::Referer:
				fFields.push_back({"Referer", BString(trim(*argument))});
				break;
			case Option::Cookie:
				// Without "=" curl reads cookies from that file.
				if (argument->FindFirst('=') >= 0)
					fFields.push_back({"Cookie", BString(trim(*argument))});
				else
					_AddUnknown(spelled, argument);
				break;
			case Option::Url:
				_AddUrl(*argument);
				break;
			case Option::Insecure:
				fInsecure = true;
				break;
			case Option::Quiet:
				break;
			case Option::OtherWithArgument:
			case Option::Other:
				_AddUnknown(spelled, argument);
				break;
		}
	}

	// The argument is quoted as a shell would need it, so one with blanks can be told from two
	// words in the note.
	void _AddUnknown(std::string_view spelled, const std::optional<BString>& argument)
	{
		BString entry(spelled);
		if (argument.has_value())
			entry << " " << shell_quote(*argument);
		fUnknown.push_back(entry);
	}

	void _AddHeader(const BString& header)
	{
		const std::string_view text(header);
		const size_t colon = text.find(':');
		const size_t semicolon = text.find(';');
		// Whichever of the two marks comes first decides. "Accept: a;q=1" has the colon first and
		// is a normal field, "X-A;" sends an empty value, and "X;a:b" is neither and becomes a
		// note.
		if (colon != std::string_view::npos && (semicolon == std::string_view::npos
				|| colon < semicolon)) {
			const std::string_view name = trim(text.substr(0, colon));
			const std::string_view value = trim(text.substr(colon + 1));
			if (value.empty()) {
				// "Name:" makes curl leave out a field it would send itself.
				BString note;
				note << "-H \"" << name << ":\" (a field curl would leave out) is not imported";
				fNotes.push_back(note);
				return;
			}
			fFields.push_back({BString(name), BString(value)});
			return;
		}
		if (semicolon != std::string_view::npos && trim(text.substr(semicolon + 1)).empty()) {
			// "Name;" is curl's way to send a field with an empty value. An empty
			// Content-Type is no MIME type a body can be sent with.
			const std::string_view name = trim(text.substr(0, semicolon));
			if (BString(name).ICompare("Content-Type") == 0) {
				BString note;
				note << "-H \"" << name << ";\" (an empty type) is not imported";
				fNotes.push_back(note);
				return;
			}
			fFields.push_back({BString(name), BString()});
			return;
		}
		BString note;
		note << "-H " << shell_quote(header) << " is not a header field";
		fNotes.push_back(note);
	}

	BString _UrlencodedPiece(const BString& argument, std::string_view spelled) const
	{
		const std::string_view text(argument);
		// As curl reads it: "name=content" whenever there is a "=", else
		// "name@file"; the name stays as it is.
		size_t mark = text.find('=');
		// "=" is looked for first, wherever it stands: "a@b=c" has the name "a@b" and the content
		// "c", and no file is read.
		if (mark == std::string_view::npos)
			mark = text.find('@');
		if (mark == std::string_view::npos)
			return url_encode(text, kUnreserved);
		const std::string_view name = text.substr(0, mark);
		BString piece;
		if (text[mark] == '=') {
			// A leading "=" marks the rest as content without a name and is not sent itself.
			if (!name.empty())
				piece << name << "=";
			piece << url_encode(text.substr(mark + 1), kUnreserved);
			return piece;
		}
		const BString contents = _ReadFile(BString(text.substr(mark + 1)), spelled);
		if (!name.empty())
			piece << name << "=";
		piece << url_encode(contents, kUnreserved);
		return piece;
	}

	// Runs after the last option. The steps build on each other: the body must be settled before
	// the method is chosen, and the notes are moved out last.
	CurlImport _Finish()
	{
		if (!fUrl.has_value() || fUrl->IsEmpty())
			refuse("the curl command names no URL");

		CurlImport result;
		RequestDraft& draft = result.draft;
		draft.url = *fUrl;
		if (draft.url.FindFirst("://") < 0)
			draft.url.Prepend("http://");
		draft.fields = fFields;
		draft.credentials = fCredentials;
		// --digest without credentials has nothing to act on and is dropped here.
		if (draft.credentials.has_value() && fDigest)
			draft.credentials->scheme = DraftCredentials::Scheme::Digest;
		draft.stopOnError = fFail;
		// Without -L the limit is 0, even if --max-redirs was given. The cast loses nothing, as
		// fMaxRedirs is 50 or was limited to 255.
		draft.maxRedirections = fFollow ? static_cast<uint8>(fMaxRedirs) : 0;

		const bool hasData = !fData.empty();
		if (hasData && fGet) {
			// -G: the data goes into the query.
			BString query;
			for (const DataPiece& piece : fData) {
				if (!query.IsEmpty())
					query << "&";
				query << _Contents(piece);
			}
			draft.url << (draft.url.FindFirst('?') >= 0 ? "&" : "?") << query;
		} else if (hasData) {
			// A single file stays a reference to its path and is not read during the import. As
			// soon as there are two pieces they are joined with "&" into one text, and files among
			// them are read now.
			if (fData.size() == 1 && fData[0].file.has_value()) {
				draft.body.kind = DraftBody::Kind::File;
				draft.body.path = *fData[0].file;
				// The line breaks of a referenced file cannot be removed, since its bytes never
				// pass through here; the note tells the user about the difference.
				if (fData[0].stripLineBreaks) {
					BString note;
					note << "the file of " << fData[0].option << " @" << *fData[0].file
						<< " is sent as it is (curl would leave out its line breaks)";
					fNotes.push_back(note);
				}
			} else {
				draft.body.kind = DraftBody::Kind::Text;
				for (size_t i = 0; i < fData.size(); i++) {
					if (i > 0)
						draft.body.text << "&";
					draft.body.text << _Contents(fData[i]);
				}
			}
			// One --json among the data options sets the type for the whole body.
			draft.body.mimeType = fJson ? "application/json" : "application/x-www-form-urlencoded";
		}
		if (fJson) {
			// --json also asks for a JSON answer, unless the command names an Accept field itself,
			// in whatever letter case.
			bool hasAccept = false;
			for (const DraftField& field : draft.fields)
				hasAccept = hasAccept || field.name.ICompare("Accept") == 0;
			if (!hasAccept)
				draft.fields.push_back({"Accept", "application/json"});
		}

		// An explicit -X wins over --head, and that over the POST that data implies. With -G the
		// data has gone into the URL, so the method stays GET.
		if (fMethod.has_value())
			draft.method = *fMethod;
		else if (fHead)
			draft.method = "HEAD";
		else if (hasData && !fGet)
			draft.method = "POST";
		else
			draft.method = "GET";

		// Called when fields, credentials and body are complete, since it looks at the draft as a
		// whole. The names it returns make up one note.
		const std::vector<BString> leftOut = take_reserved_fields(draft);
		if (!leftOut.empty()) {
			BString note("fields the request writes itself are left out:");
			for (size_t i = 0; i < leftOut.size(); i++)
				note << (i > 0 ? ", " : " ") << leftOut[i];
			fNotes.push_back(note);
		}
		if (fInsecure)
			fNotes.push_back(BString("-k is not imported: certificates are still verified"));
		if (fExtraUrls)
			fNotes.push_back(BString("only the first URL is imported"));
		if (!fUnknown.empty()) {
			BString note("options not imported:");
			for (size_t i = 0; i < fUnknown.size(); i++)
				note << (i > 0 ? ", " : " ") << fUnknown[i];
			fNotes.push_back(note);
		}
		result.notes = std::move(fNotes);
		return result;
	}

	// One data option. If file is set, the bytes come from there and text is unused; option keeps
	// the spelling for error messages.
	struct DataPiece {
		BString text;
		std::optional<BString> file;
		BString option;
		bool stripLineBreaks;
	};

	BString _Contents(const DataPiece& piece) const
	{
		if (!piece.file.has_value())
			return piece.text;
		BString contents = _ReadFile(*piece.file, piece.option);
		if (piece.stripLineBreaks) {
			// Edits the local copy in place: a file holding "a=1\r\nb=2\n" is sent as "a=1b=2".
			std::string& bytes = contents.StdString();
			std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n'; });
		}
		return contents;
	}

	// A reference, so the caller's function has to outlive the reader.
	const CurlFileReader& fReadFile;
	std::optional<BString> fUrl;
	bool fExtraUrls = false;
	std::optional<BString> fMethod;
	std::vector<DraftField> fFields;
	std::optional<DraftCredentials> fCredentials;
	// --digest: the credentials answer a Digest challenge.
	bool fDigest = false;
	std::vector<DataPiece> fData;
	bool fJson = false;
	bool fFollow = false;
	// curl's own limit when -L comes without --max-redirs.
	int fMaxRedirs = 50;
	bool fHead = false;
	bool fGet = false;
	bool fFail = false;
	bool fInsecure = false;
	std::vector<BString> fUnknown;
	std::vector<BString> fNotes;
};


// Lists the characters that need no quotes. "?", "&", "*", "~" and "$" are left out because a
// shell acts on them; the zero is tested apart because strchr would find it.
bool
is_plain_shell_character(char c) noexcept
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
		|| (c != '\0' && std::strchr("_-./:@%+=,", c) != nullptr);
}


// Called before text goes into a command, because the arguments of a program end at their first
// zero byte and the rest would be lost.
void
check_no_zero_byte(std::string_view text, const char* what)
{
	if (text.find('\0') != std::string_view::npos) {
		BString message;
		message << "The " << what << " holds a zero byte, which no command line can carry";
		throw BRuntimeError(kExportOrigin, message);
	}
}

} // namespace


std::vector<BString>
split_shell_words(std::string_view text, size_t* rest)
{
	// Set before splitting, so npos afterwards means that the text was read to its end.
	if (rest != nullptr)
		*rest = std::string_view::npos;
	return ShellSplitter(text).Split(rest);
}


BString
shell_quote(std::string_view word)
{
	// An empty word is not plain: it has to be written as '' or the shell would drop the argument.
	bool plain = !word.empty();
	for (char c : word)
		plain = plain && is_plain_shell_character(c);
	if (plain)
		return BString(word);
	// Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
	// escaped quote and opens them again: it's becomes 'it'\''s'.
	BString quoted("'");
	for (char c : word) {
		if (c == '\'')
			quoted << "'\\''";
		else
			quoted << c;
	}
	quoted << "'";
	return quoted;
}


BString
CurlImport::NotesLine() const
{
	BString line;
	for (size_t i = 0; i < notes.size(); i++) {
		if (i > 0)
			line << "; ";
		line << notes[i];
	}
	return line;
}


// A quick test of the first word, with nothing parsed. "curly" fails on its fifth character, and
// the backslash is allowed there for a line continued right after the name. A path such as
// /usr/bin/curl is not recognized here, though import_curl accepts it.
bool
is_curl_command(std::string_view text)
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'
			|| text.front() == '\r'))
		text.remove_prefix(1);
	if (text.substr(0, 4) != "curl")
		return false;
	return text.size() == 4 || text[4] == ' ' || text[4] == '\t' || text[4] == '\n'
		|| text[4] == '\r' || text[4] == '\\';
}


CurlImport
import_curl(std::string_view command, const CurlFileReader& readFile)
{
	// A fresh reader for each command, because its members are not reset.
	return CurlReader(readFile).Read(command);
}


BString
export_curl(const RequestDraft& draft)
{
	check_no_zero_byte(draft.method, "method");
	check_no_zero_byte(draft.url, "URL");
	BString command("curl");
	const DraftBody& body = draft.body;
	const bool hasBody = body.kind != DraftBody::Kind::None;
	// curl picks GET without data and POST with data by itself, so those get no -X. HEAD is
	// written as --head because -X HEAD would change just the word sent and leave curl waiting for
	// a body.
	if (draft.method == "HEAD" && !hasBody)
		command << " --head";
	else if (!(draft.method == "GET" && !hasBody) && !(draft.method == "POST" && hasBody))
		command << " -X " << shell_quote(draft.method);
	// A URL that starts with "-" would be read as options.
	command << (draft.url.StartsWith("-") ? " --url " : " ") << shell_quote(draft.url);
	for (const DraftField& field : draft.fields) {
		check_no_zero_byte(field.name, "name of a field");
		check_no_zero_byte(field.value, "value of a field");
		BString header(field.name);
		// "Name:" would tell curl to leave the field out, so an empty value is written as "Name;",
		// the form _AddHeader reads back as an empty field.
		if (field.value.IsEmpty())
			header << ";";
		else
			header << ": " << field.value;
		command << " -H " << shell_quote(header);
	}
	// A bearer token is written as a plain Authorization field, the other schemes as -u.
	if (draft.credentials.has_value()
		&& draft.credentials->scheme == DraftCredentials::Scheme::Bearer) {
		BString header("Authorization: Bearer ");
		header << draft.credentials->token;
		check_no_zero_byte(header, "token");
		command << " -H " << shell_quote(header);
	} else if (draft.credentials.has_value()) {
		// The colon is written even if the password is empty, since curl would ask for a password
		// without it.
		BString user(draft.credentials->username);
		user << ":" << draft.credentials->password;
		check_no_zero_byte(user, "credentials");
		if (draft.credentials->scheme == DraftCredentials::Scheme::Digest)
			command << " --digest";
		command << " -u " << shell_quote(user);
	}
	// Without this field curl would label the data as a web form.
	if (hasBody && !body.mimeType.IsEmpty()) {
		check_no_zero_byte(body.mimeType, "MIME type");
		command << " -H " << shell_quote(BString("Content-Type: ") << body.mimeType);
	}
	switch (body.kind) {
		case DraftBody::Kind::None:
			break;
		case DraftBody::Kind::Text:
			check_no_zero_byte(body.text, "body");
			// Not "-d": curl would drop the line breaks of a body read from a file, and
			// an argument starting with "@" would name one.
			if (body.text.StartsWith("@"))
				command << " --data-raw " << shell_quote(body.text);
			else
				command << " --data-binary " << shell_quote(body.text);
			break;
		case DraftBody::Kind::File:
			check_no_zero_byte(body.path, "path of the body file");
			// The "@" makes curl read the file itself, and --data-binary keeps its line breaks.
			// The path is quoted together with the "@", so blanks in it do no harm.
			command << " --data-binary " << shell_quote(BString("@") << body.path);
			break;
	}
	if (draft.stopOnError)
		command << " --fail";
	// A limit of 0 means that redirects are not followed, which is what curl does without -L, so
	// nothing is written; import_curl reads that back as 0.
	if (draft.maxRedirections > 0)
		command << " -L --max-redirs " << static_cast<int>(draft.maxRedirections);
	return command;
}

} // namespace Workspace
} // namespace BPrivate
