// The window's ways to reach a server: the red "Certificate not verified" notice
// for a response fetched with verification off, the passphrase prompt of an
// encrypted client key (which never blocks the window), and the proxy, which the
// debug log names.
#include "MainWindowFixture.h"

#include <KeyPassphrasePrompt.h>
#include <RequestAuthorizationView.h>
#include <StatusLine.h>

#include <QInputDialog>
#include <QRadioButton>

using ::testing::HasSubstr;

namespace {

// Fills in the window's connection settings by widget name, sends requests through its controls
// and checks the status line, the certificate notice and the debug log. Fetch() sends and waits
// until the window is idle, while Send() only clicks, for the cases where a prompt or an alert
// comes up instead of a request. One nginx server serves the whole suite, but each test gets a new
// window.
class MainWindowConnectionTest : public MainWindowFixture {
protected:
	bool NoticeShown() const { return Find<QLabel>("certificateNotice")->isVisible(); }

	void SetText(const char* name, const std::string& text)
	{
		Find<QLineEdit>(name)->setText(QString::fromStdString(text));
	}

	void Verify(bool on) { Find<QCheckBox>("verifyCertificates")->setChecked(on); }

	std::string HttpsUrl(uint16_t port) const
	{
		return "https://localhost:" + std::to_string(port) + "/small.txt";
	}

	// The passphrase prompt, once it is up.
	QInputDialog* Prompt() const
	{
		// Looked up directly because a missing prompt is a normal answer while WaitUntil() polls,
		// whereas Find() would record a failure. A dialog that exists but is hidden counts as
		// none.
		QInputDialog* dialog = fWindow->findChild<QInputDialog*>("keyPassphrase");
		return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
	}

	bool HasDebugRow(const QString& text) const
	{
		// DebugRows() flushes the waiting messages first and leaves out rows that start with
		// "INFO: Request", so the answer covers the session's events only.
		for (const auto& [event, message] : DebugRows()) {
			if (message.contains(text))
				return true;
		}
		return false;
	}
};

} // namespace


TEST_F(MainWindowConnectionTest, AnUnverifiedCertificateIsShownBesideTheStatusLine)
{
	const TestServers::TestCertificates& certificates = TestServers::TestCertificates::Get();
	SetText("caBundle", certificates.CaFile());
	EXPECT_FALSE(NoticeShown());

	Verify(false);
	Fetch(HttpsUrl(sNginx->ExpiredHttpsPort()));
	EXPECT_THAT(Std(Status()), HasSubstr("HTTP/1.1 200 OK"));
	EXPECT_TRUE(NoticeShown());
	EXPECT_EQ(Find<QLabel>("certificateNotice")->text(), QStringLiteral("Certificate not verified"));
	EXPECT_TRUE(HasDebugRow(QStringLiteral("WARNING: Certificate not verified")));
	EXPECT_TRUE(HasDebugRow(QStringLiteral("certificate has expired")));

	// Plain HTTP has no certificate to leave unverified; the next request clears it.
	Fetch(SmallUrl());
	EXPECT_THAT(Std(Status()), HasSubstr("HTTP/1.1 200 OK"));
	// Verification is still switched off here, so the notice follows the last response and not the
	// checkbox.
	EXPECT_FALSE(NoticeShown());

	// Verified again, the expired certificate is refused.
	Verify(true);
	Fetch(HttpsUrl(sNginx->ExpiredHttpsPort()));
	EXPECT_FALSE(NoticeShown());
	EXPECT_TRUE(HasDebugRow(QStringLiteral("certificate has expired")));
	// The plain HTTP request before left "200 OK" in the status line, so this also shows that the
	// refused request replaced it.
	EXPECT_THAT(Std(Status()), ::testing::Not(HasSubstr("200 OK")));
}


TEST_F(MainWindowConnectionTest, AnEncryptedKeyAsksForItsPassphraseWithoutBlocking)
{
	const TestServers::TestCertificates& certificates = TestServers::TestCertificates::Get();
	SetText("caBundle", certificates.CaFile());
	SetText("clientCertificate", certificates.Client().certificateFile);
	SetText("clientKey", certificates.EncryptedClientKeyFile());

	// Cancelled, the prompt starts nothing.
	Send(HttpsUrl(sNginx->ClientCertificateHttpsPort()));
	// Fetch() would not do here: it takes the window for idle when the button says "Send", which
	// it still does while the prompt is up.
	ASSERT_TRUE(WaitUntil([this]() { return Prompt() != nullptr; }));
	EXPECT_EQ(Prompt()->textEchoMode(), QLineEdit::Password);
	EXPECT_THAT(Std(Prompt()->labelText()), HasSubstr(certificates.EncryptedClientKeyFile()));
	// Send returned with the prompt up: the window's own loop goes on.
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
	Prompt()->reject();
	process_events();
	EXPECT_EQ(Status(), kInitialStatus);
	EXPECT_TRUE(DebugRows().empty());

	Send(HttpsUrl(sNginx->ClientCertificateHttpsPort()));
	ASSERT_TRUE(WaitUntil([this]() { return Prompt() != nullptr; }));
	Prompt()->setTextValue(QString::fromUtf8(TestServers::TestCertificates::ClientKeyPassphrase()));
	Prompt()->accept();
	process_events();
	// Waiting makes sense only after the prompt is accepted, since before that the window already
	// counts as idle.
	ASSERT_TRUE(WaitUntilIdle());
	EXPECT_THAT(Std(Status()), HasSubstr("HTTP/1.1 200 OK"));
	EXPECT_EQ(BodyText(), QString::fromStdString(sNginx->FileContents("/small.txt")));
	// The passphrase shows up nowhere.
	EXPECT_FALSE(HasDebugRow(QString::fromUtf8(TestServers::TestCertificates::ClientKeyPassphrase())));
}


TEST_F(MainWindowConnectionTest, BearerAndDigestChosenInTheEditorReachTheServer)
{
	using namespace TestServers;
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK", {}, "token")));
	// The second fetch uses up two answers: this challenge, then the 200 that follows the repeated
	// request. Requests are therefore numbered 0 for Bearer, 1 and 2 for Digest.
	server.AddScript(ConnectionScript::Respond(HttpResponse(401, "Unauthorized",
		{{"WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", qop=auth"}}, "")));
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK", {}, "digest")));

	RequestAuthorizationView* editor = ShowEditor<RequestAuthorizationView>();
	Click(Find<QRadioButton>("bearer", editor));
	Find<QLineEdit>("token", editor)->setText(QStringLiteral("tok-1"));
	Fetch(server.BaseUrl() + "/b");
	EXPECT_THAT(server.WaitForRequest(0), HasSubstr("\r\nAuthorization: Bearer tok-1\r\n"));

	Click(Find<QRadioButton>("digest", editor));
	Find<QLineEdit>("username", editor)->setText(QStringLiteral("user"));
	Find<QLineEdit>("password", editor)->setText(QStringLiteral("pw"));
	Fetch(server.BaseUrl() + "/d");
	EXPECT_THAT(Std(Status()), HasSubstr("HTTP/1.1 200 OK"));
	// A Digest answer needs the server's nonce, so the first request goes out without credentials.
	// It also shows that the Bearer token is not sent once Digest is chosen.
	EXPECT_THAT(server.WaitForRequest(1), ::testing::Not(HasSubstr("Authorization")));
	EXPECT_THAT(server.WaitForRequest(2), HasSubstr("\r\nAuthorization: Digest username=\"user\""));
	EXPECT_TRUE(HasDebugRow(QStringLiteral("INFO: Answering the Digest challenge of realm \"r\"")));
}


TEST_F(MainWindowConnectionTest, TheDebugLogNamesTheProxy)
{
	TestServers::TinyproxyServer proxy;
	Find<QRadioButton>("proxyManual")->setChecked(true);
	SetText("proxyUrl", proxy.Url());
	Fetch(SmallUrl());
	EXPECT_THAT(Std(Status()), HasSubstr("HTTP/1.1 200 OK"));
	EXPECT_TRUE(HasDebugRow(QString::fromStdString("INFO: Connecting through proxy " + proxy.Url())));
	// A request line with the full URL is the form sent to an HTTP proxy, so the proxy's own log
	// confirms that the request passed through it.
	EXPECT_THAT(proxy.Log(), HasSubstr("GET http://127.0.0.1:"));

	SetText("proxyUrl", "socks5://127.0.0.1:1080");
	Send(SmallUrl());
	std::vector<QMessageBox*> alerts = Alerts();
	// Fatal on purpose, since the checks below index into the list.
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0]->windowTitle(), QStringLiteral("Invalid Proxy"));
	EXPECT_THAT(Std(alerts[0]->text()), HasSubstr("only http:// proxies are supported"));
	// The button still offers "Send", so the rejected proxy URL started no request.
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
}
