// The redirects of one request.
#include "RedirectTrail.h"

#include "QtStrings.h"

using namespace BPrivate::Network;


void
RedirectTrail::Start(const BUrl& url, uint8 maxRedirections)
{
	fFinalUrl = url;
	fCount = 0;
	fMaxRedirections = maxRedirections;
}


void
RedirectTrail::Follow(const BString& location)
{
	// Resolved against where the request was, as the session resolves it.
	const BUrl next(fFinalUrl, location);
	if (next.IsValid())
		fFinalUrl = next;
	fCount++;
}


QStringList
RedirectTrail::Details(const BHttpStatus& status, const BHttpFields& fields) const
{
	QStringList details;
	if (fCount > 0) {
		details.append(QStringLiteral("final URL ") + to_qstring(fFinalUrl.UrlString())
			+ (fCount == 1 ? QStringLiteral(" after 1 redirect")
				: QStringLiteral(" after %1 redirects").arg(fCount)));
	}
	// A redirect the session was not allowed to follow is delivered as the final
	// response; one it could not follow for another reason (a body it cannot send
	// again) comes before the limit.
	switch (status.StatusCode()) {
		case 301:
		case 302:
		case 303:
		case 307:
		case 308:
			if (fCount >= fMaxRedirections && fields.FindField("Location") != fields.end()) {
				details.append(QStringLiteral(
					"redirect not followed: \"Maximum Redirections\" (%1) reached")
					.arg(fMaxRedirections));
			}
			break;
		default:
			break;
	}
	return details;
}
