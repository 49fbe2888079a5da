// Turns what OpenSSL knows about a connection into BTlsConnectionInfo. It runs
// once per connection, never per byte.
#include "TlsConnectionInfo.h"

#include <arpa/inet.h>
#include <ctime>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Prints into a memory BIO because X509_NAME_print_ex() writes to a BIO. A null name or a BIO that
// cannot be made gives an empty string.
BString
name_text(const X509_NAME* name)
{
	if (name == nullptr)
		return BString();
	BIO* bio = BIO_new(BIO_s_mem());
	if (bio == nullptr)
		return BString();
	// RFC 2253, but with UTF-8 kept as it is rather than escaped byte by byte.
	X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
	char* data = nullptr;
	long length = BIO_get_mem_data(bio, &data);
	// The BIO's bytes have no closing NUL, so the length goes along. data points into the BIO,
	// which is why the text is built before BIO_free().
	BString text(std::string_view(data, length > 0 ? static_cast<size_t>(length) : 0));
	BIO_free(bio);
	return text;
}


BString
time_text(const ASN1_TIME* time)
{
	// The null test must come first: ASN1_TIME_to_tm() takes a null time to mean the current one,
	// which would pass for a real date. It converts to GMT, hence the fixed "UTC".
	struct tm parts {};
	if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
		return BString();
	char text[32];
	if (strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
		return BString();
	return BString(text);
}


BString
ia5_text(const ASN1_IA5STRING* string)
{
	return BString(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
		static_cast<size_t>(ASN1_STRING_length(string))));
}


std::vector<BString>
alt_names(X509* certificate)
{
	std::vector<BString> result;
	// Decodes the extension into a structure of our own, freed below. Null, for a certificate
	// without the extension or one that cannot be decoded, gives an empty list.
	auto* names = static_cast<GENERAL_NAMES*>(
		X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
	if (names == nullptr)
		return result;
	for (int i = 0; i < sk_GENERAL_NAME_num(names); i++) {
		const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
		switch (name->type) {
			case GEN_DNS:
				result.push_back(BString("DNS:") << ia5_text(name->d.dNSName));
				break;
			case GEN_EMAIL:
				result.push_back(BString("email:") << ia5_text(name->d.rfc822Name));
				break;
			case GEN_URI:
				result.push_back(BString("URI:") << ia5_text(name->d.uniformResourceIdentifier));
				break;
			case GEN_IPADD:
			{
				const int length = ASN1_STRING_length(name->d.iPAddress);
				const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
				char text[INET6_ADDRSTRLEN] = "";
				const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
				if (family != AF_UNSPEC && inet_ntop(family, bytes, text, sizeof(text)) != nullptr)
					result.push_back(BString("IP:") << text);
				else
					result.push_back(BString("IP:(malformed)"));
				break;
			}
			// Other kinds of name leave a placeholder, so the list still has one entry per name in
			// the extension.
			default:
				result.push_back(BString("other"));
				break;
		}
	}
	GENERAL_NAMES_free(names);
	return result;
}


BString
fingerprint(const X509* certificate)
{
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
		return BString();
	// Two digits per byte and a colon between bytes: 0x0A, 0xF3 becomes "0A:F3", and the 32 bytes
	// of SHA-256 give 95 characters.
	static const char kHex[] = "0123456789ABCDEF";
	BString text;
	for (unsigned int i = 0; i < length; i++) {
		if (i > 0)
			text << ':';
		const char pair[2] = {kHex[digest[i] >> 4], kHex[digest[i] & 0xF]};
		// pair has no closing NUL, so its length is passed.
		text.Append(pair, 2);
	}
	return text;
}


// The names and times are borrowed from the certificate, so nothing is freed here. A field that
// cannot be read stays empty and does not stop the others.
BCertificateInfo
certificate_info(X509* certificate)
{
	BCertificateInfo info;
	info.subject = name_text(X509_get_subject_name(certificate));
	info.issuer = name_text(X509_get_issuer_name(certificate));
	info.notBefore = time_text(X509_get0_notBefore(certificate));
	info.notAfter = time_text(X509_get0_notAfter(certificate));
	info.subjectAltNames = alt_names(certificate);
	info.sha256Fingerprint = fingerprint(certificate);
	return info;
}

} // namespace


BTlsConnectionInfo
read_tls_connection_info(const ssl_st* ssl)
{
	BTlsConnectionInfo info;
	if (ssl == nullptr)
		return info;
	info.version = SSL_get_version(ssl);
	// A handshake refused before it ended (the peer's certificate failed) has
	// chosen its suite without putting it to use yet.
	const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
	if (cipher == nullptr)
		cipher = SSL_get_pending_cipher(ssl);
	if (cipher != nullptr)
		info.cipher = SSL_CIPHER_standard_name(cipher);
	const unsigned char* alpn = nullptr;
	unsigned int alpnLength = 0;
	// The protocol name is borrowed from the connection and not NUL-terminated: "h2" arrives as
	// two bytes and a length of 2.
	SSL_get0_alpn_selected(ssl, &alpn, &alpnLength);
	if (alpn != nullptr && alpnLength > 0)
		info.alpn = BString(std::string_view(reinterpret_cast<const char*>(alpn), alpnLength));

	// On a client the chain as sent includes the peer's own certificate.
	if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
		for (int i = 0; i < sk_X509_num(chain); i++)
			info.chain.push_back(certificate_info(sk_X509_value(chain, i)));
	} else if (X509* peer = SSL_get0_peer_certificate(ssl)) {
		// Without a chain the list holds the peer's certificate alone. Both calls lend what they
		// return, so neither result is freed.
		info.chain.push_back(certificate_info(peer));
	}
	return info;
}
