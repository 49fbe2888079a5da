// Where a request went: its URL, then each redirect's target as the session
// resolved it, so that the window can name the URL the chain ended at and say
// when "Maximum Redirections" stopped it. Fed from the request's HttpRedirect
// events.
#pragma once

#include <HttpFields.h>
#include <HttpResult.h>

#include <Support/Url.h>

#include <QStringList>

class RedirectTrail {
public:
	// A request to `url` that may follow `maxRedirections` redirects.
	void Start(const BUrl& url, uint8 maxRedirections);
	// A redirect to this Location value, relative or not.
	void Follow(const BString& location);

	const BUrl& FinalUrl() const { return fFinalUrl; }
	int Count() const { return fCount; }

	// What the status line adds after the final status: the URL the chain ended
	// at, and that a redirect was not followed because of the limit.
	QStringList Details(const BPrivate::Network::BHttpStatus& status,
		const BPrivate::Network::BHttpFields& fields) const;

private:
	BUrl fFinalUrl;
	int fCount = 0;
	uint8 fMaxRedirections = 0;
};
