// The "Authorization" editor: no authorization, or HTTP Basic with a user name and
// a password. While Basic is chosen the fields list shows one "Authorization"
// system row; the credentials themselves are read only when a request starts.
#pragma once

#include "MessageTarget.h"

#include <HttpRequest.h>

#include <QWidget>

#include <optional>

class QLineEdit;
class QRadioButton;

class RequestAuthorizationView : public QWidget, public MessageTarget {
	Q_OBJECT

public:
	enum : uint32 {
		kAuthTypeNone = 0x4175744E,		// 'AutN', radio button "None"
		kAuthTypeBasic = 0x41757442,	// 'AutB', radio button "Basic"
		kCredentialsEdit = 0x43726545,	// 'CreE', an edit of either text was committed
	};

	explicit RequestAuthorizationView(QWidget* parent = nullptr);
	~RequestAuthorizationView() override;

	void MessageReceived(BMessage* message) override;

	// Empty while "None" is on; otherwise the two texts as they stand.
	std::optional<BPrivate::Network::BHttpAuthentication> Authorization() const;
	// "None", or "Basic" with these texts, as a kept request had it.
	void SetAuthorization(const std::optional<BPrivate::Network::BHttpAuthentication>& credentials);

protected:
	bool event(QEvent* event) override;

private:
	void _UpdateRequestHeaders() const;
	void _ClearRequestHeaders() const;

	QRadioButton* fNoneButton;
	QRadioButton* fBasicButton;
	QLineEdit* fUsernameControl;
	QLineEdit* fPasswordControl;
};
