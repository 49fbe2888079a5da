// The few cryptographic pieces the HTTP library needs, on OpenSSL: message
// digests as lower-case hex (MD5 and the SHA-2 family of Digest authentication),
// and bytes from the system's secure random source.
#pragma once

#include <Support/String.h>
#include <Support/SupportDefs.h>

#include <string_view>

enum class BHashAlgorithm {
	MD5,
	SHA256,
	SHA512_256
};

// The digest of the bytes in lower-case hex: 32 digits for MD5, 64 for the others.
BString hash_hex(BHashAlgorithm algorithm, std::string_view data);

// Fills the buffer from a cryptographically secure source. B_OK, or B_ERROR when
// the source has failed (the buffer must not be used then).
status_t secure_random_bytes(void* buffer, size_t size);
