/*
 * Thin layer over OpenSSL's EVP digests and its random generator. Each function is a single call
 * without state kept between calls; a failed digest shows as an empty string, a failed random
 * source as B_ERROR.
 */
#include "Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>


BString
hash_hex(BHashAlgorithm algorithm, std::string_view data)
{
	const EVP_MD* method = nullptr;
	switch (algorithm) {
		case BHashAlgorithm::MD5:
			method = EVP_md5();
			break;
		case BHashAlgorithm::SHA256:
			method = EVP_sha256();
			break;
		case BHashAlgorithm::SHA512_256:
			method = EVP_sha512_256();
			break;
	}

	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (method == nullptr
		|| EVP_Digest(data.data(), data.size(), digest, &length, method, nullptr) != 1)
		return BString();

	static const char kHex[] = "0123456789abcdef";
	BString text;
	for (unsigned int i = 0; i < length; i++) {
		// High half first, so the byte 0x0a gives "0a" and every byte takes two digits.
		text += kHex[digest[i] >> 4];
		text += kHex[digest[i] & 0xf];
	}
	return text;
}


status_t
secure_random_bytes(void* buffer, size_t size)
{
	unsigned char* bytes = static_cast<unsigned char*>(buffer);
	while (size > 0) {
		// RAND_bytes() takes an int count, so larger requests are split: 3221225472 bytes go as
		// 2147483647 and then 1073741825.
		int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
		if (RAND_bytes(bytes, chunk) != 1)
			return B_ERROR;
		bytes += chunk;
		size -= static_cast<size_t>(chunk);
	}
	return B_OK;
}
