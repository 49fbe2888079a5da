// A draft made into the request the session sends: URL, method, caller fields,
// credentials, body stream and settings, each checked by the request's own
// rules. The window builds what it sends here, after variables are expanded.
#pragma once

#include "RequestDraft.h"

#include <HttpRequest.h>

namespace BPrivate {
namespace Workspace {

// Throws what the request's setters throw (BInvalidUrl, BUnsupportedProtocol,
// BHttpMethod::InvalidMethod, BHttpFields::InvalidInput naming a field whose
// name or value breaks the field rules (an empty value too) or that the request
// writes itself, std::invalid_argument for
// an invalid MIME type), and BSystemError when a body file cannot be opened. A
// text body goes out as it stands; a file body with the size it had when it was
// chosen, or, without one, the size it has now.
Network::BHttpRequest build_http_request(const RequestDraft& draft);

// The credentials as a request takes them, and back; the token goes with Bearer
// alone.
Network::BHttpAuthentication http_authentication(const DraftCredentials& credentials);
DraftCredentials draft_credentials(const Network::BHttpAuthentication& authentication);

} // namespace Workspace
} // namespace BPrivate
