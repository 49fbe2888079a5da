// The editors as one draft.
#include "RequestEditors.h"

#include "MethodField.h"
#include "QtStrings.h"
#include "RequestAuthorizationView.h"
#include "RequestBodyView.h"
#include "RequestFieldsView.h"
#include "SettingsView.h"

#include <RequestBuilder.h>

#include <QLineEdit>

using namespace BPrivate::Workspace;
using BPrivate::Network::BHttpAuthentication;


// Translates between the separate editor widgets and one RequestDraft, in both directions. Draft()
// reads the widgets anew on each call and Apply() writes a draft into them; no copy of the request
// is kept in between. The widgets are held by plain pointers and not deleted here, so they must
// outlive this object.
RequestEditors::RequestEditors(MethodField* method, QLineEdit* url, RequestFieldsView* fields,
	RequestAuthorizationView* authorization, RequestBodyView* body, SettingsView* settings)
	:
	fMethod(method),
	fUrl(url),
	fFields(fields),
	fAuthorization(authorization),
	fBody(body),
	fSettings(settings)
{
}


RequestDraft
RequestEditors::Draft() const
{
	RequestDraft draft;
	// The text is taken rather than Method(), so a custom method that breaks the rules is still
	// part of the draft.
	draft.method = fMethod->MethodText();
	draft.url = to_bstring(fUrl->text());
	for (int row = 0; row < fFields->CountRows(); row++) {
		// A row switched off is not part of the request.
		const RequestFieldRow& field = fFields->RowAt(row);
		if (!field.IsSystem() && field.IsEnabled())
			draft.fields.push_back({field.Key(), field.Value()});
	}
	// Without an authorization the draft's credentials stay unset, which Apply() takes as an order
	// to clear that editor.
	if (std::optional<BHttpAuthentication> credentials = fAuthorization->Authorization())
		draft.credentials = draft_credentials(*credentials);

	const RequestBodyView::Contents body = fBody->Current();
	switch (body.card) {
		case RequestBodyView::kCardNone:
			break;
		case RequestBodyView::kCardRaw:
			draft.body.kind = DraftBody::Kind::Text;
			draft.body.mimeType = body.mimeType;
			draft.body.text = body.text;
			break;
		case RequestBodyView::kCardFile:
			draft.body.kind = DraftBody::Kind::File;
			draft.body.mimeType = body.mimeType;
			draft.body.path = body.filePath.value_or(BString());
			// An unknown size stays unset, which is different from a size of 0 for an empty file.
			if (body.fileSize.has_value())
				draft.body.size = static_cast<off_t>(*body.fileSize);
			break;
	}

	draft.maxRedirections = fSettings->MaxRedirections();
	draft.stopOnError = fSettings->StopOnError();
	draft.saveBodyToDisk = fSettings->SaveBodyToDisk();
	return draft;
}


QStringList
RequestEditors::Apply(const RequestDraft& draft, Settings settings)
{
	QStringList notes;
	fMethod->SetMethod(draft.method);
	// This raises textChanged at once, before the fields, the authorization and the body are
	// filled. Whoever listens to the URL field must not rely on the other editors at that moment.
	fUrl->setText(to_qstring(draft.url));

	std::vector<std::pair<BString, BString>> fields;
	for (const DraftField& field : draft.fields)
		fields.emplace_back(field.name, field.value);
	fFields->ReplaceUserFields(fields);

	if (draft.credentials.has_value())
		fAuthorization->SetAuthorization(http_authentication(*draft.credentials));
	else
		fAuthorization->SetAuthorization(std::nullopt);

	switch (draft.body.kind) {
		case DraftBody::Kind::None:
			fBody->ShowNoBody();
			break;
		case DraftBody::Kind::Text:
			fBody->SetRawBody(draft.body.mimeType, draft.body.text);
			// For a text body a size means that the text itself was not kept. Draft() sets a size
			// only for a file body, so a draft read from the editors does not cause this note.
			if (draft.body.size.has_value()) {
				notes << QStringLiteral("the body (%1 bytes) was too long to be kept")
					.arg(static_cast<qlonglong>(*draft.body.size));
			}
			break;
		case DraftBody::Kind::File:
			// A failure here only adds a note: the other editors keep what they were given, and
			// the settings below are still handled.
			if (!fBody->SetFileBody(draft.body.path, draft.body.mimeType)) {
				notes << QStringLiteral("the body file %1 cannot be read")
					.arg(to_qstring(draft.body.path));
			}
			break;
	}

	if (settings == Settings::Restore)
		fSettings->SetTo(draft.maxRedirections, draft.stopOnError, draft.saveBodyToDisk);
	return notes;
}
