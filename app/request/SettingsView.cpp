// The settings of the next request.
#include "SettingsView.h"

#include "QtStrings.h"

#include <HttpProxy.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

using BPrivate::Network::BHttpProxy;
using BPrivate::Network::BHttpRequest;
using BPrivate::Network::BNetworkRequestError;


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
	// The tab asks for the room of these first controls; the groups below scroll.
	fFirstControlsHint = fLayout->sizeHint();

	_AddGroup(_MakeTimeoutGroup());
	_AddGroup(_MakeTlsGroup());
	_AddGroup(_MakeProxyGroup());
}


SettingsView::~SettingsView() = default;


QSize
SettingsView::sizeHint() const
{
	return fFirstControlsHint;
}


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

	request.SetCaBundle(to_bstring(fCaBundleControl->text().trimmed()),
		fCaBundleOnlyBox->isChecked());
	request.SetClientCertificate(to_bstring(fCertificateControl->text().trimmed()),
		to_bstring(fKeyControl->text().trimmed()));
	request.SetVerifyCertificates(fVerifyBox->isChecked());

	if (fProxyManualButton->isChecked())
		request.SetProxy(BHttpProxy(to_bstring(fProxyUrlControl->text().trimmed())));
	else if (fProxyEnvironmentButton->isChecked())
		request.SetProxy(BHttpProxy::FromEnvironment());
	else
		request.SetProxy(BHttpProxy());
}


QString
SettingsView::ProxyProblem() const
{
	if (!fProxyManualButton->isChecked())
		return QString();
	try {
		BPrivate::Network::parse_proxy_url(std::string_view(
			to_bstring(fProxyUrlControl->text())));
	} catch (const BNetworkRequestError& error) {
		return QString::fromUtf8(error.CustomMessage());
	}
	return QString();
}


QLineEdit*
SettingsView::_AddFileRow(QWidget* parent, QGridLayout* grid, int row, const QString& label,
	const char* name, const QString& placeholder)
{
	QLineEdit* path = new QLineEdit(parent);
	path->setObjectName(QString::fromUtf8(name));
	path->setPlaceholderText(placeholder);
	QLabel* caption = new QLabel(label, parent);
	caption->setBuddy(path);
	QPushButton* browse = new QPushButton(QStringLiteral("Browse..."), parent);
	browse->setObjectName(QString::fromUtf8(name) + QStringLiteral("Browse"));
	connect(browse, &QPushButton::clicked, this, [this, path, label]() {
		// open(), never exec(): the window goes on while the panel is up.
		QFileDialog* panel = new QFileDialog(this, label);
		panel->setObjectName(path->objectName() + QStringLiteral("Panel"));
		panel->setAttribute(Qt::WA_DeleteOnClose);
		panel->setFileMode(QFileDialog::ExistingFile);
		panel->setNameFilters({QStringLiteral("PEM files (*.pem *.crt *.cer *.key)"),
			QStringLiteral("All files (*)")});
		connect(panel, &QFileDialog::fileSelected, path, &QLineEdit::setText);
		panel->open();
	});
	grid->addWidget(caption, row, 0);
	grid->addWidget(path, row, 1);
	grid->addWidget(browse, row, 2);
	return path;
}


QGroupBox*
SettingsView::_MakeTlsGroup()
{
	QGroupBox* group = new QGroupBox(QStringLiteral("TLS"), this);
	group->setObjectName(QStringLiteral("tlsGroup"));
	QGridLayout* grid = new QGridLayout(group);

	fCaBundleControl = _AddFileRow(group, grid, 0, QStringLiteral("CA Bundle"), "caBundle",
		QStringLiteral("none: the system's trust store"));
	fCaBundleOnlyBox = new QCheckBox(
		QStringLiteral("Trust only this bundle, not the system's store"), group);
	fCaBundleOnlyBox->setObjectName(QStringLiteral("caBundleOnly"));
	grid->addWidget(fCaBundleOnlyBox, 1, 1, 1, 2);
	fCertificateControl = _AddFileRow(group, grid, 2, QStringLiteral("Client Certificate"),
		"clientCertificate", QStringLiteral("none"));
	fKeyControl = _AddFileRow(group, grid, 3, QStringLiteral("Client Key"), "clientKey",
		QStringLiteral("in the certificate file"));

	fVerifyBox = new QCheckBox(QStringLiteral("Verify certificates"), group);
	fVerifyBox->setObjectName(QStringLiteral("verifyCertificates"));
	fVerifyBox->setChecked(true);
	fVerifyBox->setToolTip(QStringLiteral("Off: any certificate is accepted, for this window "
		"only; the response then says \"Certificate not verified\""));
	grid->addWidget(fVerifyBox, 4, 0, 1, 3);
	return group;
}


QGroupBox*
SettingsView::_MakeProxyGroup()
{
	QGroupBox* group = new QGroupBox(QStringLiteral("Proxy"), this);
	group->setObjectName(QStringLiteral("proxyGroup"));

	fProxyNoneButton = new QRadioButton(QStringLiteral("None"), group);
	fProxyNoneButton->setObjectName(QStringLiteral("proxyNone"));
	fProxyEnvironmentButton = new QRadioButton(QStringLiteral("From environment"), group);
	fProxyEnvironmentButton->setObjectName(QStringLiteral("proxyEnvironment"));
	fProxyEnvironmentButton->setToolTip(
		QStringLiteral("http_proxy, https_proxy and no_proxy, as curl reads them"));
	fProxyEnvironmentButton->setChecked(true);
	fProxyManualButton = new QRadioButton(QStringLiteral("Manual URL"), group);
	fProxyManualButton->setObjectName(QStringLiteral("proxyManual"));
	fProxyUrlControl = new QLineEdit(group);
	fProxyUrlControl->setObjectName(QStringLiteral("proxyUrl"));
	fProxyUrlControl->setPlaceholderText(QStringLiteral("http://user:password@proxy:3128"));
	fProxyUrlControl->setEnabled(false);
	connect(fProxyManualButton, &QRadioButton::toggled, fProxyUrlControl, &QLineEdit::setEnabled);

	QHBoxLayout* manual = new QHBoxLayout();
	manual->addWidget(fProxyManualButton);
	manual->addWidget(fProxyUrlControl, 1);
	QVBoxLayout* layout = new QVBoxLayout(group);
	layout->addWidget(fProxyNoneButton);
	layout->addWidget(fProxyEnvironmentButton);
	layout->addLayout(manual);
	return group;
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
