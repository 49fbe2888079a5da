/*
 * Wraps an OpenSSL digest context so that SHA-256 can be fed in pieces and read out as hex. Both
 * free functions take one object through its whole life: construct, Add, then HexDigest once.
 * OpenSSL failures surface as std::runtime_error.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace TestServers {

void
Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
	EVP_MD_CTX_free(context);
}


Sha256::Sha256()
	:
	fContext(EVP_MD_CTX_new())
{
	// A throw here still frees the context, because fContext is already constructed.
	if (!fContext || EVP_DigestInit_ex(fContext.get(), EVP_sha256(), nullptr) != 1)
		throw std::runtime_error("Sha256: cannot set up the digest");
}


Sha256::~Sha256() = default;


void
Sha256::Add(std::string_view bytes)
{
	if (EVP_DigestUpdate(fContext.get(), bytes.data(), bytes.size()) != 1)
		throw std::runtime_error("Sha256: digest update failed");
}


std::string
Sha256::HexDigest()
{
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (EVP_DigestFinal_ex(fContext.get(), digest, &length) != 1)
		throw std::runtime_error("Sha256: digest final failed");
	std::string hex;
	for (unsigned int i = 0; i < length; i++) {
		// Two digits and the terminating NUL: byte 10 becomes "0a", so leading zeros survive.
		char pair[3];
		std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
		hex += pair;
	}
	return hex;
}


std::string
Sha256Hex(std::string_view bytes)
{
	Sha256 digest;
	digest.Add(bytes);
	return digest.HexDigest();
}


std::string
Sha256HexOfFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("Sha256HexOfFile: cannot open " + path);
	Sha256 digest;
	std::vector<char> buffer(1 << 16);
	while (in) {
		in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
		// The last read comes up short and fails, yet gcount() is right: 70000 bytes arrive as
		// 65536 and then 4464.
		digest.Add(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
	}
	if (in.bad())
		throw std::runtime_error("Sha256HexOfFile: cannot read " + path);
	return digest.HexDigest();
}

}	// namespace TestServers
