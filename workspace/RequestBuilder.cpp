/*
 * Turns a stored draft into a request ready to send, and converts credentials between the draft's
 * form and the request's. The request is filled step by step in a local object, so an exception
 * from a setter or from opening the body leaves the caller with no half-built request. A text body
 * is copied into a memory stream and a file body is opened for reading; either stream is then
 * handed over to the request.
 */
#include "RequestBuilder.h"

#include <ErrorsExt.h>

#include <Storage/File.h>
#include <Support/DataIO.h>

#include <memory>

using namespace BPrivate::Network;

namespace BPrivate {
namespace Workspace {

BHttpAuthentication
http_authentication(const DraftCredentials& credentials)
{
	BHttpAuthentication authentication{credentials.username, credentials.password};
	switch (credentials.scheme) {
		case DraftCredentials::Scheme::Basic:
			// Nothing to set: the scheme a new BHttpAuthentication starts with has to be Basic for
			// this to hold. A token the draft still carries is dropped here.
			break;
		case DraftCredentials::Scheme::Digest:
			authentication.scheme = BHttpAuthentication::Digest;
			break;
		case DraftCredentials::Scheme::Bearer:
			authentication.scheme = BHttpAuthentication::Bearer;
			authentication.token = credentials.token;
			break;
	}
	return authentication;
}


DraftCredentials
draft_credentials(const BHttpAuthentication& authentication)
{
	DraftCredentials credentials{authentication.username, authentication.password};
	switch (authentication.scheme) {
		case BHttpAuthentication::Basic:
			break;
		case BHttpAuthentication::Digest:
			credentials.scheme = DraftCredentials::Scheme::Digest;
			break;
		case BHttpAuthentication::Bearer:
			credentials.scheme = DraftCredentials::Scheme::Bearer;
			credentials.token = authentication.token;
			break;
	}
	return credentials;
}


BHttpRequest
build_http_request(const RequestDraft& draft)
{
	BHttpRequest request{BUrl(draft.url)};
	request.SetMethod(BHttpMethod(std::string_view(draft.method)));

	BHttpFields fields;
	for (const DraftField& field : draft.fields) {
		try {
			fields.AddField(std::string_view(field.name), std::string_view(field.value));
		} catch (const BHttpFields::InvalidInput& error) {
			// Whether the name or the value broke the rules, the user finds the
			// field by its name (an empty value would name nothing).
			throw BHttpFields::InvalidInput(error.Origin(), field.name);
		}
	}
	request.SetFields(fields);

	if (draft.credentials.has_value())
		request.SetAuthentication(http_authentication(*draft.credentials));
	request.SetMaxRedirections(draft.maxRedirections);
	request.SetStopOnError(draft.stopOnError);

	const DraftBody& body = draft.body;
	switch (body.kind) {
		case DraftBody::Kind::None:
			break;
		case DraftBody::Kind::Text: {
			// An empty text still sets a body, of length 0, so its MIME type is handed over as
			// well.
			auto stream = std::make_unique<BMallocIO>();
			if (!body.text.IsEmpty()) {
				const status_t status = stream->WriteExactly(body.text.String(), body.text.Size());
				if (status != B_OK)
					throw BSystemError("BMallocIO::WriteExactly()", status);
				// Writing leaves the position at the end; without going back to the start, a
				// reader of the stream would find nothing.
				stream->Seek(0, SEEK_SET);
			}
			request.SetRequestBody(std::move(stream), body.mimeType,
				static_cast<off_t>(body.text.Size()));
			break;
		}
		case DraftBody::Kind::File: {
			auto file = std::make_unique<BFile>(body.path.String(), B_READ_ONLY);
			if (file->InitCheck() != B_OK)
				throw BSystemError("BFile::SetTo()", file->InitCheck());
			off_t size = 0;
			// A size stored in the draft wins over the file's present one, so the file is asked
			// only when none is stored.
			if (body.size.has_value())
				size = *body.size;
			else if (const status_t status = file->GetSize(&size); status != B_OK)
				throw BSystemError("BFile::GetSize()", status);
			request.SetRequestBody(std::move(file), body.mimeType, size);
			break;
		}
	}
	return request;
}

} // namespace Workspace
} // namespace BPrivate
