// SHA-256 over bytes or a file, as lower-case hex, for comparing what a client
// downloaded with what a server holds.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace TestServers {

class Sha256 {
public:
	Sha256();
	~Sha256();

	Sha256(const Sha256&) = delete;
	Sha256& operator=(const Sha256&) = delete;

	void Add(std::string_view bytes);
	// The digest of everything added, as 64 hex digits; the object is spent.
	std::string HexDigest();

private:
	struct ContextDeleter {
		void operator()(evp_md_ctx_st* context) const;
	};
	std::unique_ptr<evp_md_ctx_st, ContextDeleter> fContext;
};


std::string Sha256Hex(std::string_view bytes);
// Throws std::runtime_error when the file cannot be read.
std::string Sha256HexOfFile(const std::string& path);

}	// namespace TestServers
