// The request editors seen as one draft: what they hold read out as a
// RequestDraft (to send, record, save or copy it), and a kept draft put back
// into them (from the history, a request file or a curl command).
#pragma once

#include <RequestDraft.h>

#include <QStringList>

class MethodField;
class QLineEdit;
class RequestAuthorizationView;
class RequestBodyView;
class RequestFieldsView;
class SettingsView;

class RequestEditors {
public:
	RequestEditors(MethodField* method, QLineEdit* url, RequestFieldsView* fields,
		RequestAuthorizationView* authorization, RequestBodyView* body, SettingsView* settings);

	// The editors as they stand, {{name}} references and all. A file body without
	// a selected file has an empty path.
	BPrivate::Workspace::RequestDraft Draft() const;

	enum class Settings { Keep, Restore };
	// Fills the editors; with Settings::Restore the settings too. Returns what
	// could not be put back, one sentence each (a body that was not kept, a body
	// file that cannot be read).
	QStringList Apply(const BPrivate::Workspace::RequestDraft& draft, Settings settings);

private:
	MethodField* fMethod;
	QLineEdit* fUrl;
	RequestFieldsView* fFields;
	RequestAuthorizationView* fAuthorization;
	RequestBodyView* fBody;
	SettingsView* fSettings;
};
