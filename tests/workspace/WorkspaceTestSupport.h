// Helpers shared by the workspace suites: drafts spelled out briefly and shown
// readably when an expectation fails.
#pragma once

#include "RequestDraft.h"

#include <ostream>

namespace BPrivate {
namespace Workspace {

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// RequestDraft. The redirect limit is cast to int because a one-byte integer would print as a
// character.
inline void
PrintTo(const RequestDraft& draft, std::ostream* out)
{
	*out << "{name \"" << draft.name.String() << "\", " << draft.method.String() << " "
		<< draft.url.String();
	for (const DraftField& field : draft.fields)
		*out << ", [" << field.name.String() << ": " << field.value.String() << "]";
	if (draft.credentials.has_value()) {
		*out << ", user \"" << draft.credentials->username.String() << "\" password \""
			<< draft.credentials->password.String() << "\" scheme "
			<< static_cast<int>(draft.credentials->scheme) << " token \""
			<< draft.credentials->token.String() << "\"";
	}
	// A body of kind None adds nothing, which tells it from an empty text body, shown as a type
	// and "".
	switch (draft.body.kind) {
		case DraftBody::Kind::None:
			break;
		case DraftBody::Kind::Text:
			*out << ", text body (" << draft.body.mimeType.String() << ") \""
				<< draft.body.text.StdString() << "\"";
			break;
		case DraftBody::Kind::File:
			*out << ", file body (" << draft.body.mimeType.String() << ") "
				<< draft.body.path.String();
			break;
	}
	*out << ", redirects " << static_cast<int>(draft.maxRedirections) << "}";
}


// Takes a view, so a text that holds a zero byte can be passed with its length.
inline DraftBody
text_body(const char* mimeType, std::string_view text)
{
	DraftBody body;
	body.kind = DraftBody::Kind::Text;
	body.mimeType = mimeType;
	body.text = text;
	return body;
}


// The path is stored as given; nothing here looks for the file.
inline DraftBody
file_body(const char* mimeType, const char* path)
{
	DraftBody body;
	body.kind = DraftBody::Kind::File;
	body.mimeType = mimeType;
	body.path = path;
	return body;
}


// Members without a parameter, such as maxRedirections and stopOnError, keep the defaults of
// RequestDraft, and expected drafts built here compare with those.
inline RequestDraft
draft_of(const char* method, const char* url, std::vector<DraftField> fields = {},
	DraftBody body = DraftBody(), std::optional<DraftCredentials> credentials = std::nullopt,
	const char* name = "")
{
	RequestDraft draft;
	draft.name = name;
	draft.method = method;
	draft.url = url;
	draft.fields = std::move(fields);
	draft.body = std::move(body);
	draft.credentials = std::move(credentials);
	return draft;
}

} // namespace Workspace
} // namespace BPrivate
