// The "Authorization" editor: no authorization, HTTP Basic or Digest with a user
// name and a password, or a Bearer token. While a scheme is chosen the fields list
// shows one "Authorization" system row; the credentials themselves are read only
// when a request starts. The password and the token are never shown.
#pragma once

#include "MessageTarget.h"

#include <HttpRequest.h>

#include <QWidget>

#include <optional>

class QLineEdit;
class QRadioButton;
class QStackedWidget;

class RequestAuthorizationView : public QWidget, public MessageTarget {
	Q_OBJECT

public:
	enum : uint32 {
		kAuthTypeNone = 0x4175744E,		// 'AutN', radio button "None"
		kAuthTypeBasic = 0x41757442,	// 'AutB', radio button "Basic"
		kAuthTypeDigest = 0x41757444,	// 'AutD', radio button "Digest"
		kAuthTypeBearer = 0x41757454,	// 'AutT', radio button "Bearer"
		kCredentialsEdit = 0x43726545,	// 'CreE', an edit of a text was committed
	};

	explicit RequestAuthorizationView(QWidget* parent = nullptr);
	~RequestAuthorizationView() override;

	void MessageReceived(BMessage* message) override;

	// Empty while "None" is on; otherwise the scheme with the texts as they stand.
	std::optional<BPrivate::Network::BHttpAuthentication> Authorization() const;
	// "None", or the scheme with these texts, as a kept request had it.
	void SetAuthorization(const std::optional<BPrivate::Network::BHttpAuthentication>& credentials);

protected:
	bool event(QEvent* event) override;

private:
	void _UpdateRequestHeaders() const;
	void _ClearRequestHeaders() const;
	// Enables the controls of the scheme chosen and shows its row.
	void _Choose(QRadioButton* button);

	QRadioButton* fNoneButton;
	QRadioButton* fBasicButton;
	QRadioButton* fDigestButton;
	QRadioButton* fBearerButton;
	QLineEdit* fUsernameControl;
	QLineEdit* fPasswordControl;
	QLineEdit* fTokenControl;
	QStackedWidget* fCredentialCards;
};
