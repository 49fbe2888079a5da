// The main window's view of how an exchange went, against the scripted server:
// the Timing tab of a slow answer and of a redirect chain, the raw headers, the
// Connection section over HTTPS, the status line's summary, and the progress
// bar of an upload and of a download.
#include "MainWindowFixture.h"

#include <HeaderFieldsTab.h>
#include <TimingText.h>
#include <TimingView.h>
#include <TimingWaterfall.h>
#include <TransferProgress.h>

#include <RequestBodyView.h>

#include <QGroupBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>

#include <cstdlib>

using namespace BPrivate::Network;
using namespace TestServers;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

// Each test runs an exchange in a real window and then reads the widgets the user would see, found
// by their object names. The lookups under Response() keep to the response side of the window.
// Nothing is cached, so a getter called twice can give two answers while an exchange is going on.
class MainWindowTimingTest : public MainWindowFixture {
protected:
	TimingView* Timing() const { return Find<TimingView>("Timing", Response()); }
	QString TimingText() const { return Find<QPlainTextEdit>("timing_text", Response())->toPlainText(); }
	QString Summary() const { return Find<QLabel>("status_summary")->text(); }
	TransferProgress* Progress() const { return Find<TransferProgress>("transfer_progress"); }

	// The milliseconds of each line of the timing text that starts with the name.
	static std::vector<double> Milliseconds(const QString& text, const QString& name)
	{
		std::vector<double> values;
		// The name is escaped because "Waiting (TTFB)" holds parentheses that would otherwise form
		// a group. The multiline option lets ^ match at the start of each line, not just of the
		// text. A line "  Total   203.4 ms" gives 203.4; a name that is not found gives an empty
		// vector.
		const QRegularExpression line(QStringLiteral("^\\s*") + QRegularExpression::escape(name)
			+ QStringLiteral("\\s+([0-9]+\\.[0-9]) ms"), QRegularExpression::MultilineOption);
		for (auto match = line.globalMatch(text); match.hasNext();)
			values.push_back(match.next().captured(1).toDouble());
		return values;
	}
};


TEST_F(MainWindowTimingTest, SlowAnswerShowsItsWaitAndPhasesThatMakeTheTotal)
{
	ScriptedServer server;
	// The pause lies between reading the request and the first byte of the answer, so it counts as
	// waiting. Only a lower bound is checked below, as a busy machine may take longer.
	server.AddScript(ConnectionScript().ReadRequest().Pause(200ms)
		.Send(HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "hello")).Close());
	Fetch(server.BaseUrl() + "/slow");
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));

	const QString text = TimingText();
	const std::vector<double> waits = Milliseconds(text, QStringLiteral("Waiting (TTFB)"));
	ASSERT_EQ(waits.size(), 1u) << Std(text);
	EXPECT_GE(waits[0], 200.0);

	// The phases in the text make up the total, give or take the rounding of each.
	double sum = 0;
	int count = 0;
	// Walks the moments as plain numbers and looks up the text by each one's phase name. A phase
	// without a line in the text adds nothing to the sum or the count.
	for (size_t moment = BHttpHopTiming::ResolveStarted; moment < BHttpHopTiming::MomentCount;
			moment++) {
		for (double value : Milliseconds(text, QString::fromUtf8(
				BHttpHopTiming::PhaseName(static_cast<BHttpHopTiming::Moment>(moment))))) {
			sum += value;
			count++;
		}
	}
	const std::vector<double> total = Milliseconds(text, QStringLiteral("Total"));
	ASSERT_EQ(total.size(), 1u);
	EXPECT_GE(count, 7);
	// Each printed value has one decimal and so is off by up to 0.05 ms. With seven phases and the
	// total that makes 8 * 0.05 = 0.4 ms of tolerance.
	EXPECT_NEAR(sum, total[0], 0.05 * (count + 1));
	EXPECT_EQ(Find<TimingWaterfall>("timing_waterfall", Response())->GroupCount(), 1);

	// The status line: the status, then the size and the time.
	EXPECT_THAT(Std(Summary()), MatchesRegex(" \u00b7 5 bytes \u00b7 [0-9]+\\.[0-9] ms"));
	// The pattern above checks the form; this checks that the time is the same total the Timing
	// tab holds.
	EXPECT_EQ(Std(Summary()), Std(QStringLiteral(" \u00b7 5 bytes \u00b7 ")) + Std(
		format_milliseconds(Timing()->Timing().Total())));
	EXPECT_FALSE(Find<QGroupBox>("connection", Response())->isVisible());
}


TEST_F(MainWindowTimingTest, RedirectChainGivesAGroupPerHopAndRawShowsEachHop)
{
	ScriptedServer server;
	// The first script answers /first and the second the request that follows the redirect. The
	// relative Location has to show up as a full URL in the second group.
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {{"Location", "/next"}})));
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "final")));
	Fetch(server.BaseUrl() + "/first");

	EXPECT_EQ(Find<TimingWaterfall>("timing_waterfall", Response())->GroupCount(), 2);
	const std::string text = Std(TimingText());
	EXPECT_THAT(text, HasSubstr("1. GET " + server.BaseUrl() + "/first\n   HTTP/1.1 302 Found"));
	EXPECT_THAT(text, HasSubstr("2. GET " + server.BaseUrl() + "/next\n   HTTP/1.1 200 OK"));

	// Raw: each request as the server read it, each response head as it was sent.
	Response()->setCurrentIndex(0);
	QTest::mouseClick(Find<QToolButton>("raw_headers_switch", Response()), Qt::LeftButton);
	process_events();
	const QString raw = Find<QPlainTextEdit>("raw_headers", Response())->toPlainText();
	// The server's bytes end their lines with CR LF, the text view's with LF alone, so they are
	// converted before the comparison.
	auto lines = [](std::string bytes) {
		QString text = QString::fromStdString(bytes);
		text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
		return text;
	};
	// The last head is spelled out because HttpResponse() would add the body "final", which the
	// raw view leaves out. The 5 is that body's length.
	EXPECT_EQ(raw, lines(server.WaitForRequest(0))
		+ lines(HttpResponse(302, "Found", {{"Location", "/next"}}))
		+ lines(server.WaitForRequest(1))
		+ QStringLiteral("HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 5\n\n"));
}


TEST_F(MainWindowTimingTest, HttpsShowsTheConnectionAndItsChain)
{
	const char* previous = std::getenv("SSL_CERT_FILE");
	// Copied at once, since setenv() may invalidate the pointer getenv() returned. Afterwards the
	// pointer only tells whether the variable was set at all.
	const std::string kept = previous != nullptr ? previous : "";
	// OpenSSL takes its default certificate authorities from this variable. It has to name the
	// test authority before the fetch, or the server's certificate would not verify.
	setenv("SSL_CERT_FILE", TestCertificates::Get().CaFile().c_str(), 1);
	ScriptedServer server(ScriptedServer::Options{.tls = TestCertificates::Get().Server()});
	server.AddScript(ConnectionScript::Respond(
		HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "secure")));
	// The certificate is issued to "localhost", so the URL must use that name and not the address
	// the peer line shows.
	Fetch(server.BaseUrl("localhost") + "/");
	if (previous != nullptr)
		setenv("SSL_CERT_FILE", kept.c_str(), 1);
	else
		unsetenv("SSL_CERT_FILE");
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));

	// A widget counts as visible only when all its parents are, so the tab must be in front before
	// the group is checked.
	Response()->setCurrentWidget(Timing());
	process_events();
	EXPECT_TRUE(Find<QGroupBox>("connection", Response())->isVisible());
	const std::string connection
		= Std(Find<QPlainTextEdit>("connection_text", Response())->toPlainText());
	EXPECT_THAT(connection, HasSubstr("TLS version: TLSv1.3\n"));
	EXPECT_THAT(connection, HasSubstr("  Subject: CN=localhost\n"));
	EXPECT_THAT(connection, HasSubstr("  Issuer: CN=Brevan Test CA\n"));
	EXPECT_THAT(connection, HasSubstr("Peer: 127.0.0.1:" + std::to_string(server.Port()) + "\n"));
	EXPECT_THAT(Std(TimingText()), HasSubstr("TLS handshake"));
}


TEST_F(MainWindowTimingTest, RefusedCertificateStillShowsTheChainItWas)
{
	const char* previous = std::getenv("SSL_CERT_FILE");
	const std::string kept = previous != nullptr ? previous : "";
	setenv("SSL_CERT_FILE", TestCertificates::Get().CaFile().c_str(), 1);
	// The test authority did not issue this certificate, so verification fails even though the
	// authority's file is set.
	ScriptedServer server(ScriptedServer::Options{.tls = TestCertificates::Get().SelfSigned()});
	server.SetDefaultScript(ConnectionScript().WaitForClose());
	Fetch(server.BaseUrl("localhost") + "/");
	if (previous != nullptr)
		setenv("SSL_CERT_FILE", kept.c_str(), 1);
	else
		unsetenv("SSL_CERT_FILE");

	EXPECT_THAT(Std(Status()), StartsWith("Request failed"));
	// No body arrived, so the summary has a time but no size.
	EXPECT_THAT(Std(Summary()), MatchesRegex(" \u00b7 [0-9]+\\.[0-9] ms"));
	const std::string connection
		= Std(Find<QPlainTextEdit>("connection_text", Response())->toPlainText());
	// Subject and issuer are the same: the certificate signed itself.
	EXPECT_THAT(connection, HasSubstr("  Subject: CN=localhost\n  Issuer: CN=localhost\n"));
	EXPECT_THAT(Std(TimingText()), HasSubstr("TLS handshake"));
}


TEST_F(MainWindowTimingTest, ProgressBarFollowsAnUploadToItsTotalAndGoes)
{
	ScriptedServer server;
	// The answer waits until the test has seen the bar.
	server.AddScript(ConnectionScript().ReadRequest().Hold()
		.Send(HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "stored")).Close());
	RequestBodyView* body = ShowEditor<RequestBodyView>();
	Click(Find<QRadioButton>("raw", body));
	// 200 * 1024 one-byte characters, which the label below shows as 200.0 KiB.
	Find<QPlainTextEdit>("request_body_text", body)->setPlainText(QString(200 * 1024, QLatin1Char('u')));
	Post(BMessage(MainWindow::kPostRequest));
	// Send() and not Fetch(), as the bar has to be looked at while the answer is still held back.
	Send(server.BaseUrl() + "/upload");

	QProgressBar* bar = Find<QProgressBar>("transfer_progress_bar");
	// A bar without a known total has a maximum of 0, and its value could equal that. Asking for a
	// positive maximum makes sure that the full upload is what is seen.
	EXPECT_TRUE(WaitUntil([&]() {
		return Progress()->isVisible() && bar->maximum() > 0 && bar->value() == bar->maximum();
	}));
	EXPECT_THAT(Std(Find<QLabel>("transfer_progress_text")->text()),
		StartsWith("Uploading 200.0 KiB of 200.0 KiB"));
	// A redirect (as a 307 would send the body again) starts the bar over for
	// the next hop.
	BMessage redirect(UrlEvent::HttpRedirect);
	redirect.AddString(UrlEventData::HttpRedirectUrl, "/again");
	Post(std::move(redirect));
	EXPECT_TRUE(WaitUntil([&]() { return !Progress()->isVisible(); }));
	// Released only after the bar has gone; otherwise the end of the exchange could have hidden it
	// instead of the redirect.
	server.Release(0);
	ASSERT_TRUE(WaitUntilIdle());
	EXPECT_FALSE(Progress()->isVisible());
}


TEST_F(MainWindowTimingTest, ProgressBarShowsWhileABodyArrivesAndGoes)
{
	ScriptedServer server;
	const std::string response = HttpResponse(200, "OK", {{"Content-Type", "application/octet-stream"}},
		std::string(64 * 1024, 'd'));
	// The body alone makes 16 pieces and the head pushes it to 17, so at 25 ms apart the download
	// lasts about 400 ms, long enough to catch the bar halfway.
	server.AddScript(ConnectionScript().ReadRequest().SendInPieces(response, 4096, 25ms).Close());
	Send(server.BaseUrl() + "/download");

	QProgressBar* bar = Find<QProgressBar>("transfer_progress_bar");
	EXPECT_TRUE(WaitUntil([&]() { return Progress()->isVisible() && bar->value() > 0; }));
	// The received amount depends on when the test looks, so only the total is fixed.
	EXPECT_THAT(Std(Find<QLabel>("transfer_progress_text")->text()),
		MatchesRegex("Downloading .* of 64\\.0 KiB.*"));
	ASSERT_TRUE(WaitUntilIdle());
	EXPECT_FALSE(Progress()->isVisible());
}

} // namespace
