#include "NetworkMisc.h"

// The base64 encoder used for the credentials of the Authorization field.

namespace BPrivate {
namespace Network {

namespace {

constexpr char kBase64Alphabet[]
	= "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace


// Three input bytes make four symbols of six bits each, the first byte's top
// bits first. A final group of one byte gives two symbols and "==", of two bytes
// three symbols and "=".
BString
encode_to_base64(const BString& string)
{
	const std::string_view input(string);
	std::string output;
	output.reserve((input.size() + 2) / 3 * 4);

	size_t i = 0;
	for (; i + 3 <= input.size(); i += 3) {
		const uint32 group = static_cast<uint32>(static_cast<uint8>(input[i])) << 16
			| static_cast<uint32>(static_cast<uint8>(input[i + 1])) << 8
			| static_cast<uint32>(static_cast<uint8>(input[i + 2]));
		output += kBase64Alphabet[(group >> 18) & 0x3F];
		output += kBase64Alphabet[(group >> 12) & 0x3F];
		output += kBase64Alphabet[(group >> 6) & 0x3F];
		output += kBase64Alphabet[group & 0x3F];
	}

	const size_t rest = input.size() - i;
	if (rest > 0) {
		uint32 group = static_cast<uint32>(static_cast<uint8>(input[i])) << 16;
		if (rest == 2)
			group |= static_cast<uint32>(static_cast<uint8>(input[i + 1])) << 8;
		output += kBase64Alphabet[(group >> 18) & 0x3F];
		output += kBase64Alphabet[(group >> 12) & 0x3F];
		output += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
		output += '=';
	}

	return BString(std::move(output));
}

} // namespace Network
} // namespace BPrivate
