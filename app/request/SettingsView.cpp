// The settings of the next request.
#include "SettingsView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

using BPrivate::Network::BHttpRequest;


SettingsView::SettingsView(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("Settings"));

	// The groups scroll inside the tab rather than make the window taller.
	QScrollArea* scroll = new QScrollArea(this);
	scroll->setObjectName(QStringLiteral("settingsScroll"));
	scroll->setWidgetResizable(true);
	scroll->setFrameShape(QFrame::NoFrame);
	QWidget* content = new QWidget(scroll);
	content->setObjectName(QStringLiteral("settingsContent"));
	scroll->setWidget(content);
	QVBoxLayout* outer = new QVBoxLayout(this);
	outer->setContentsMargins(0, 0, 0, 0);
	outer->addWidget(scroll);

	fSaveBodyBox = new QCheckBox(QStringLiteral("Save Response Body to Disk"), content);
	fSaveBodyBox->setObjectName(QStringLiteral("saveResponseBody"));
	fStopOnErrorBox = new QCheckBox(QStringLiteral("Stop on Error"), content);
	fStopOnErrorBox->setObjectName(QStringLiteral("stopOnError"));
	fStopOnErrorBox->setToolTip(
		QStringLiteral("End the request at a 4xx or 5xx status, without its body"));

	fMaxRedirectSpinner = new QSpinBox(content);
	fMaxRedirectSpinner->setObjectName(QStringLiteral("maxRedirect"));
	// The request counts redirections in eight bits.
	fMaxRedirectSpinner->setRange(0, 255);
	fMaxRedirectSpinner->setValue(8);
	QLabel* redirectLabel = new QLabel(QStringLiteral("Maximum Redirections"), content);
	redirectLabel->setBuddy(fMaxRedirectSpinner);
	QHBoxLayout* redirectRow = new QHBoxLayout();
	redirectRow->addWidget(redirectLabel);
	redirectRow->addWidget(fMaxRedirectSpinner);
	redirectRow->addStretch(1);

	fLayout = new QVBoxLayout(content);
	fLayout->addWidget(fSaveBodyBox);
	fLayout->addWidget(fStopOnErrorBox);
	fLayout->addLayout(redirectRow);
	fLayout->addStretch(1);

	_AddGroup(_MakeTimeoutGroup());
}


SettingsView::~SettingsView() = default;


bool
SettingsView::SaveBodyToDisk() const
{
	return fSaveBodyBox->isChecked();
}


void
SettingsView::ApplyTo(BHttpRequest& request) const
{
	if (fStopOnErrorBox->isChecked())
		request.SetStopOnError(true);
	request.SetMaxRedirections(static_cast<uint8>(fMaxRedirectSpinner->value()));
	const int connectTimeout = fConnectTimeoutSpinner->value();
	request.SetTimeout(connectTimeout == 0 ? B_INFINITE_TIMEOUT
		: static_cast<bigtime_t>(connectTimeout) * 1000000);
}


int
SettingsView::OverallLimitSeconds() const
{
	return fOverallLimitSpinner->value();
}


QWidget*
SettingsView::_MakeTimeoutGroup()
{
	QGroupBox* group = new QGroupBox(QStringLiteral("Timeout"), this);
	group->setObjectName(QStringLiteral("timeoutGroup"));

	// The connection, the TLS handshake included, must be up within this time.
	fConnectTimeoutSpinner = new QSpinBox(group);
	fConnectTimeoutSpinner->setObjectName(QStringLiteral("connectTimeout"));
	fConnectTimeoutSpinner->setRange(0, 3600);
	fConnectTimeoutSpinner->setSuffix(QStringLiteral(" s"));
	fConnectTimeoutSpinner->setSpecialValueText(QStringLiteral("None"));
	fConnectTimeoutSpinner->setValue(kDefaultConnectTimeout);

	fOverallLimitSpinner = new QSpinBox(group);
	fOverallLimitSpinner->setObjectName(QStringLiteral("overallTimeout"));
	fOverallLimitSpinner->setRange(0, 24 * 3600);
	fOverallLimitSpinner->setSuffix(QStringLiteral(" s"));
	fOverallLimitSpinner->setSpecialValueText(QStringLiteral("No limit"));
	fOverallLimitSpinner->setValue(0);

	QFormLayout* layout = new QFormLayout(group);
	layout->addRow(QStringLiteral("Connect"), fConnectTimeoutSpinner);
	layout->addRow(QStringLiteral("Whole request"), fOverallLimitSpinner);
	return group;
}


bool
SettingsView::StopOnError() const
{
	return fStopOnErrorBox->isChecked();
}


uint8
SettingsView::MaxRedirections() const
{
	return static_cast<uint8>(fMaxRedirectSpinner->value());
}


void
SettingsView::SetTo(uint8 maxRedirections, bool stopOnError, bool saveBodyToDisk)
{
	fMaxRedirectSpinner->setValue(maxRedirections);
	fStopOnErrorBox->setChecked(stopOnError);
	fSaveBodyBox->setChecked(saveBodyToDisk);
}


void
SettingsView::_AddGroup(QWidget* group)
{
	fLayout->insertWidget(fLayout->count() - 1, group);
}
