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
	// Stop on error and the maximum number of redirections, as the controls stand.
	void ApplyTo(BPrivate::Network::BHttpRequest& request) const;

	bool StopOnError() const;
	uint8 MaxRedirections() const;
	// The settings a kept request went out with.
	void SetTo(uint8 maxRedirections, bool stopOnError, bool saveBodyToDisk);

private:
	// Appends a group below those already there, above the closing stretch.
	void _AddGroup(QWidget* group);

	QCheckBox* fSaveBodyBox;
	QCheckBox* fStopOnErrorBox;
	QSpinBox* fMaxRedirectSpinner;
	QVBoxLayout* fLayout;
};
