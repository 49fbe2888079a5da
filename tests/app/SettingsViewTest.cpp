// The "Settings" tab's TLS group and Proxy setting: what a request gets from
// them, their defaults (verification on, the proxy from the environment), and a
// manual proxy URL that cannot be used.
#include "ViewTestSupport.h"

#include <SettingsView.h>

#include <HttpRequest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace BPrivate::Network;
using ::testing::HasSubstr;

namespace {

// Fixture for the tests of the settings. Each test sets widgets in fView by their object names,
// then looks at what ApplyTo() writes into a request or at what ProxyProblem() says. GoogleTest
// builds a new fixture object for each test, so each one starts from a fresh SettingsView.
class SettingsViewTest : public ::testing::Test {
protected:
	template<typename Widget>
	Widget* Find(const char* name) const
	{
		// findChild() matches the type as well as the object name, so a widget of another class
		// under the same name counts as missing.
		Widget* widget = fView.findChild<Widget*>(QString::fromUtf8(name));
		// EXPECT, since the ASSERT macros return without a value and cannot stand in a function
		// that returns one.
		EXPECT_NE(widget, nullptr) << name;
		return widget;
	}

	BHttpRequest Applied() const
	{
		// A new request for each call, so nothing from an earlier ApplyTo() can carry over into
		// the next check.
		BHttpRequest request(BUrl("https://example.com/"));
		fView.ApplyTo(request);
		return request;
	}

	SettingsView fView;
};

} // namespace


TEST_F(SettingsViewTest, DefaultsVerifyAndTakeTheProxyFromTheEnvironment)
{
	EXPECT_EQ(Find<QGroupBox>("tlsGroup")->title(), QStringLiteral("TLS"));
	EXPECT_EQ(Find<QGroupBox>("proxyGroup")->title(), QStringLiteral("Proxy"));
	EXPECT_TRUE(Find<QRadioButton>("proxyEnvironment")->isChecked());
	EXPECT_FALSE(Find<QLineEdit>("proxyUrl")->isEnabled());

	BHttpRequest request = Applied();
	EXPECT_TRUE(request.TlsOptions().IsDefault());
	EXPECT_TRUE(request.VerifyCertificates());
	EXPECT_EQ(request.Proxy().GetMode(), BHttpProxy::Environment);
	// No problem is an empty text; QString() compares equal to any empty string.
	EXPECT_EQ(fView.ProxyProblem(), QString());
}


TEST_F(SettingsViewTest, WhatIsSetGoesToTheRequest)
{
	// The spaces around the path must be gone in the request, which expects "/etc/ca.pem".
	Find<QLineEdit>("caBundle")->setText(QStringLiteral(" /etc/ca.pem "));
	Find<QCheckBox>("caBundleOnly")->setChecked(true);
	Find<QLineEdit>("clientCertificate")->setText(QStringLiteral("/home/me/client.pem"));
	Find<QLineEdit>("clientKey")->setText(QStringLiteral("/home/me/client.key"));
	Find<QCheckBox>("verifyCertificates")->setChecked(false);
	Find<QRadioButton>("proxyManual")->setChecked(true);
	EXPECT_TRUE(Find<QLineEdit>("proxyUrl")->isEnabled());
	Find<QLineEdit>("proxyUrl")->setText(QStringLiteral("http://proxy.example:3128"));

	BHttpRequest request = Applied();
	EXPECT_EQ(request.CaBundleFile(), "/etc/ca.pem");
	EXPECT_TRUE(request.CaBundleReplacesSystemStore());
	EXPECT_EQ(request.ClientCertificateFile(), "/home/me/client.pem");
	EXPECT_EQ(request.ClientKeyFile(), "/home/me/client.key");
	EXPECT_FALSE(request.VerifyCertificates());
	EXPECT_EQ(request.Proxy().GetMode(), BHttpProxy::Manual);
	EXPECT_EQ(request.Proxy().Url(), "http://proxy.example:3128");
	EXPECT_EQ(fView.ProxyProblem(), QString());

	// The manual URL is still in its field here, but the mode follows the radio button.
	Find<QRadioButton>("proxyNone")->setChecked(true);
	EXPECT_EQ(Applied().Proxy().GetMode(), BHttpProxy::Direct);
}


TEST_F(SettingsViewTest, AManualProxyUrlThatCannotBeUsedSaysWhy)
{
	Find<QRadioButton>("proxyManual")->setChecked(true);
	// In turn: nothing entered, two schemes that are refused, and an http URL refused for its
	// path.
	for (const char* text : {"", "socks5://proxy:1080", "https://proxy:443", "http://proxy:1/path"}) {
		SCOPED_TRACE(text);
		Find<QLineEdit>("proxyUrl")->setText(QString::fromUtf8(text));
		EXPECT_THAT(fView.ProxyProblem().toStdString(), HasSubstr("Invalid proxy URL"));
	}
	// The message may be shown to the user, so it must not repeat the password from the URL.
	Find<QLineEdit>("proxyUrl")->setText(QStringLiteral("socks5://user:pw@proxy:1080"));
	EXPECT_THAT(fView.ProxyProblem().toStdString(), ::testing::Not(HasSubstr("pw")));
	// Only the manual choice reads the field.
	Find<QRadioButton>("proxyEnvironment")->setChecked(true);
	// The field still holds the refused URL, yet there is no problem to report.
	EXPECT_EQ(fView.ProxyProblem(), QString());
}
