// The "Settings" tab: how the next request goes out and where its body goes. The
// window reads it when a request starts: ApplyTo() puts the settings that shape
// the request into it, SaveBodyToDisk() chooses the body target. Nothing here
// sends a message. Each concern is a group of its own under the first controls:
// "Timeout", "TLS" (a CA bundle, a client certificate and key, "Verify
// certificates") and "Proxy" (None, From environment, Manual URL). None of it is
// kept across runs: verification switched off lasts as long as the window.
#pragma once

#include <HttpRequest.h>

#include <QWidget>

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

class SettingsView : public QWidget {
	Q_OBJECT

public:
	explicit SettingsView(QWidget* parent = nullptr);
	~SettingsView() override;

	// As much room as the first controls need; the groups below them scroll.
	QSize sizeHint() const override;

	// "Save Response Body to Disk".
	bool SaveBodyToDisk() const;
	// Stop on error, the maximum number of redirections, the connect timeout,
	// the TLS options and the proxy, as the controls stand.
	void ApplyTo(BPrivate::Network::BHttpRequest& request) const;
	// Why the manual proxy URL cannot be used; empty when it can, or when
	// another choice is made.
	QString ProxyProblem() const;
	// How long a request may take as a whole, in seconds; 0 for no limit. The
	// window ends a request that takes longer.
	int OverallLimitSeconds() const;

	static constexpr int kDefaultConnectTimeout = 30;

	bool StopOnError() const;
	uint8 MaxRedirections() const;
	// The settings a kept request went out with.
	void SetTo(uint8 maxRedirections, bool stopOnError, bool saveBodyToDisk);

private:
	QWidget* _MakeTimeoutGroup();
	QGroupBox* _MakeTlsGroup();
	QGroupBox* _MakeProxyGroup();
	// A path field with a "Browse..." button that picks a file without blocking.
	QLineEdit* _AddFileRow(QWidget* parent, QGridLayout* grid, int row, const QString& label,
		const char* name, const QString& placeholder);
	// Appends a group below those already there, above the closing stretch.
	void _AddGroup(QWidget* group);

	QCheckBox* fSaveBodyBox;
	QCheckBox* fStopOnErrorBox;
	QSpinBox* fMaxRedirectSpinner;
	QSpinBox* fConnectTimeoutSpinner;
	QSpinBox* fOverallLimitSpinner;
	QLineEdit* fCaBundleControl;
	QCheckBox* fCaBundleOnlyBox;
	QLineEdit* fCertificateControl;
	QLineEdit* fKeyControl;
	QCheckBox* fVerifyBox;
	QRadioButton* fProxyNoneButton;
	QRadioButton* fProxyEnvironmentButton;
	QRadioButton* fProxyManualButton;
	QLineEdit* fProxyUrlControl;
	QVBoxLayout* fLayout;
	QSize fFirstControlsHint;
};
