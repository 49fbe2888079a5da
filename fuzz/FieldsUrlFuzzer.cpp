// Arbitrary bytes as a header field line and as a URL. The input is parsed as one
// field line and as one URL; when it holds a line feed, the text before it is
// also a base URL and the text after it a reference resolved against that base.
#include "HttpFields.h"

#include <Support/String.h>
#include <Support/Url.h>

#include <cstdint>
#include <string_view>

using namespace BPrivate::Network;

namespace {

void
check_field_line(std::string_view input)
{
	BString line(input);
	try {
		BHttpFields::Field field(line);
		// A field takes the line over whole and its views lie inside it.
		std::string_view raw = field.RawField();
		std::string_view name = field.Name();
		std::string_view value = field.Value();
		if (!line.IsEmpty() || raw != input)
			__builtin_trap();
		if (name.empty() || value.empty() || raw.substr(0, name.size()) != name
			|| raw[name.size()] != ':')
			__builtin_trap();
		if (value.data() < raw.data() || value.data() + value.size() > raw.data() + raw.size())
			__builtin_trap();
		if (!validate_http_token_string(name) || !validate_value_string(value))
			__builtin_trap();

		// What was accepted from a line is accepted as a name and a value, and a
		// copy holds its own line.
		BHttpFields::Field rebuilt(name, value);
		if (!(rebuilt.Name() == field.Name()) || rebuilt.Value() != value)
			__builtin_trap();
		BHttpFields::Field copy(field);
		if (copy.RawField() != raw || copy.RawField().data() == raw.data())
			__builtin_trap();
	} catch (const BHttpFields::InvalidInput&) {
		// A refused line is left to its owner unchanged.
		if (std::string_view(line) != input)
			__builtin_trap();
	}
}


void
check_url(std::string_view input)
{
	BUrl url{BString(input)};
	if (url.IsValid()) {
		BString text = url.UrlString();
		BUrl copy(url);
		if (copy != url)
			__builtin_trap();
	}

	size_t lineEnd = input.find('\n');
	if (lineEnd == std::string_view::npos)
		return;
	BUrl base{BString(input.substr(0, lineEnd))};
	BUrl resolved(base, BString(input.substr(lineEnd + 1)));
	if (resolved.IsValid())
		(void)resolved.UrlString();
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string_view input(reinterpret_cast<const char*>(data), size);
	check_field_line(input);
	check_url(input);
	return 0;
}
