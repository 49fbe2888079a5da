// The "Settings" tab: how the next request goes out and where its body goes. The
// window reads it when a request starts: ApplyTo() puts the settings that shape
// the request into it, SaveBodyToDisk() chooses the body target. Nothing here
// sends a message. Each concern is a group of its own under the first controls.
#pragma once

#include <HttpRequest.h>

#include <QWidget>

class QCheckBox;
class QSpinBox;
class QVBoxLayout;

class SettingsView : public QWidget {
	Q_OBJECT

public:
	explicit SettingsView(QWidget* parent = nullptr);
	~SettingsView() override;

	// "Save Response Body to Disk".
	bool SaveBodyToDisk() const;
	// Stop on error, the maximum number of redirections and the connect timeout,
	// as the controls stand.
	void ApplyTo(BPrivate::Network::BHttpRequest& request) const;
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
	// Appends a group below those already there, above the closing stretch.
	void _AddGroup(QWidget* group);

	QCheckBox* fSaveBodyBox;
	QCheckBox* fStopOnErrorBox;
	QSpinBox* fMaxRedirectSpinner;
	QSpinBox* fConnectTimeoutSpinner;
	QSpinBox* fOverallLimitSpinner;
	QVBoxLayout* fLayout;
};
