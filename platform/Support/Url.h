// A URL as RFC 3986 reads it, parsed with uriparser. Holds the components a
// request needs and resolves relative references (Location values) against a base.
#pragma once

#include <Support/String.h>

class BUrl {
public:
	// An empty URL; not valid.
	BUrl();
	// Parses the text. A text that is not a URL (no scheme, an http(s) URL without
	// a host, a blank or a control byte that would land in the request line, a port
	// that is not a number from 0 to 65535) gives a URL that is not valid.
	explicit BUrl(const char* url);
	explicit BUrl(const BString& url);
	// Resolves `relative` against `base` (RFC 3986 section 5.2). The result is not
	// valid when either part is not.
	BUrl(const BUrl& base, const BString& relative);

	BUrl(const BUrl&) = default;
	BUrl(BUrl&&) noexcept = default;
	BUrl& operator=(const BUrl&) = default;
	BUrl& operator=(BUrl&&) noexcept = default;
	~BUrl() = default;

	BUrl& SetUrlString(const BString& url);

	bool IsValid() const { return fValid; }

	// The whole URL, recomposed from its components.
	BString UrlString() const;

	// Scheme in lower case ("HTTP://h/" is an http URL).
	const BString& Protocol() const { return fProtocol; }
	bool HasProtocol() const { return !fProtocol.IsEmpty(); }

	const BString& UserName() const { return fUser; }
	const BString& Password() const { return fPassword; }
	bool HasUserName() const { return fHasUserInfo; }
	bool HasUserInfo() const { return fHasUserInfo; }
	// "user:password" as written, without the "@".
	BString UserInfo() const;

	// The host as written; an IPv6 literal keeps its brackets ("[::1]").
	const BString& Host() const { return fHost; }
	bool HasHost() const { return fHasHost; }

	// The explicit port; Port() is 0 without one.
	int Port() const { return fPort; }
	bool HasPort() const { return fHasPort; }

	// The path as written; HasPath() is false for an empty path.
	const BString& Path() const { return fPath; }
	bool HasPath() const { return !fPath.IsEmpty(); }

	// The query without its "?"; HasRequest() is true for "http://h/p?" too.
	const BString& Request() const { return fRequest; }
	bool HasRequest() const { return fHasRequest; }

	const BString& Fragment() const { return fFragment; }
	bool HasFragment() const { return fHasFragment; }

	bool operator==(const BUrl& other) const;
	bool operator!=(const BUrl& other) const { return !(*this == other); }

private:
	void _Parse(const BString& text);

	bool fValid = false;
	// The text as given; UrlString() shows it for a URL that is not valid.
	BString fText;
	// "//" was present, even with an empty host ("file:///tmp").
	bool fHasAuthority = false;
	// The user info held a ":" (its password may still be empty).
	bool fHasPassword = false;
	BString fProtocol;
	BString fUser;
	BString fPassword;
	bool fHasUserInfo = false;
	BString fHost;
	bool fHasHost = false;
	int fPort = 0;
	bool fHasPort = false;
	BString fPath;
	BString fRequest;
	bool fHasRequest = false;
	BString fFragment;
	bool fHasFragment = false;
};
