// The timing's views: the texts made from it (milliseconds, the table of phases,
// the connection, the raw headers, the status summary), the waterfall's groups
// and bars, the Timing tab, and the raw view of the Header Fields tab.
#include "ViewTestSupport.h"

#include <HeaderFieldsTab.h>
#include <ResponseTabView.h>
#include <TimingText.h>
#include <TimingView.h>
#include <TimingWaterfall.h>

#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace BPrivate::Network;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Moment = BHttpHopTiming::Moment;


// A hop that went through every step, each `step` microseconds after the one
// before, the wait for the first byte `wait` long.
BHttpHopTiming
make_hop(const char* url, bigtime_t queued, bigtime_t step, bigtime_t wait, const char* head)
{
	BHttpHopTiming hop;
	hop.method = "GET";
	hop.url = url;
	hop.responseHead = head;
	// The size equals the kept head, so the raw text of this hop does not report any bytes as
	// dropped.
	hop.responseHeadSize = hop.responseHead.Size();
	bigtime_t when = queued;
	hop.Mark(Moment::Queued, when);
	// In the order of the exchange, since each moment is counted on from the one before. After
	// Queued come seven steps and one wait: with a step of 100 and a wait of 200'000, FirstByte
	// falls 200'400 after Queued and Completed 200'700 after it.
	for (Moment moment : {Moment::ResolveStarted, Moment::ResolveDone, Moment::ConnectDone,
			Moment::HeaderSent, Moment::FirstByte, Moment::HeaderParsed, Moment::LastByte,
			Moment::Completed}) {
		when += moment == Moment::FirstByte ? wait : step;
		hop.Mark(moment, when);
	}
	return hop;
}


BHttpTiming
redirect_chain()
{
	// Two hops, a redirect and its target, with durations different enough to tell the hops apart
	// in the texts. Several tests depend on these numbers: the first hop takes 7 * 100 + 200'000 =
	// 200'700 microseconds, the second 7 * 1'000 + 50'000 = 57'000.
	BHttpTiming timing;
	// The clock starts at 1'000'000, not at zero, so a text that forgot to count from the first
	// hop's start would show times a second too late.
	timing.hops.push_back(make_hop("http://a.example/first", 1'000'000, 100, 200'000,
		"HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n"));
	// Queued at the very moment the first hop completed: with no gap between them, the total is
	// the sum of the two hops, 257.7 ms.
	timing.hops.push_back(make_hop("http://a.example/next",
		timing.hops[0].At(Moment::Completed), 1'000, 50'000,
		"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"));
	// Just the second hop gets a peer, so the table is tested both with and without one.
	timing.hops[1].peer = "127.0.0.1:80";
	return timing;
}


BTlsConnectionInfo
tls_info()
{
	// ALPN is left unset, which connection_text() must give as "none".
	BTlsConnectionInfo tls;
	// Another port than the hop's own peer has, so the test can tell which of the two the
	// connection text takes.
	tls.peer = "127.0.0.1:8443";
	tls.version = "TLSv1.3";
	tls.cipher = "TLS_AES_256_GCM_SHA384";
	BCertificateInfo certificate;
	certificate.subject = "CN=localhost";
	certificate.issuer = "CN=Brevan Test CA";
	certificate.notBefore = "2025-01-01 00:00:00 UTC";
	certificate.notAfter = "2027-01-01 00:00:00 UTC";
	certificate.subjectAltNames = {"DNS:localhost", "IP:127.0.0.1"};
	certificate.sha256Fingerprint = "AB:CD";
	tls.chain.push_back(certificate);
	return tls;
}


TEST(TimingText, MillisecondsToOneDecimal)
{
	const struct {
		bigtime_t microseconds;
		const char* text;
	} kCases[] = {
		{0, "0.0 ms"},
		{49, "0.0 ms"},
		{51, "0.1 ms"},
		{48'200, "48.2 ms"},
		{200'000, "200.0 ms"},
		{1'234'567, "1234.6 ms"},
	};
	// The values 49 and 51 lie on either side of the rounding step at 50 microseconds; 1'234'567
	// shows that long times stay in milliseconds, without a thousands separator.
	for (const auto& c : kCases)
		EXPECT_EQ(format_milliseconds(c.microseconds), QString::fromUtf8(c.text)) << c.microseconds;
}


TEST(TimingText, StatusSummaryGivesTheSizesAndTheTotal)
{
	BHttpTiming timing;
	// The reference stays good because no further hop is added to the vector.
	BHttpHopTiming& hop = timing.hops.emplace_back();
	hop.Mark(Moment::Queued, 10);
	hop.Mark(Moment::Completed, 10 + 48'200);
	// 1434 / 1024 is 1.4 KiB after decoding; the 512 bytes are what came over the wire, and are
	// named only where a real coding was used.
	hop.bodyBytesDecoded = 1434;
	hop.bodyBytesReceived = 512;

	const struct {
		const char* what;
		bool succeeded;
		const char* encoding;
		const char* summary;
	} kCases[] = {
		{"gzip", true, "gzip", " \u00b7 1.4 KiB (gzip 512 bytes) \u00b7 48.2 ms"},
		{"no coding", true, "", " \u00b7 1.4 KiB \u00b7 48.2 ms"},
		{"identity", true, "identity", " \u00b7 1.4 KiB \u00b7 48.2 ms"},
		{"failed", false, "gzip", " \u00b7 48.2 ms"},
	};
	for (const auto& c : kCases) {
		// "identity" counts as no coding, and a failed request gives its time but no sizes.
		EXPECT_EQ(status_summary(timing, c.succeeded, QString::fromUtf8(c.encoding)),
			QString::fromUtf8(c.summary)) << c.what;
	}
	// Without a hop there is no time to give, so the summary is empty, not "0.0 ms".
	EXPECT_EQ(status_summary(BHttpTiming(), true, QString()), QString());
}


TEST(TimingText, TableListsEachHopsPhasesAndTheTotal)
{
	const QString text = timing_text(redirect_chain());
	const std::string table = text.toStdString();
	// This hop has no peer, so its status line ends right after the reason phrase.
	EXPECT_THAT(table, HasSubstr("1. GET http://a.example/first\n   HTTP/1.1 302 Found\n"));
	EXPECT_THAT(table, HasSubstr("2. GET http://a.example/next\n"
		"   HTTP/1.1 200 OK \u00b7 peer 127.0.0.1:80\n"));
	// Name, duration, and when it ended counted from the first hop's start.
	EXPECT_THAT(table, HasSubstr("   Waiting (TTFB)    200.0 ms   at   200.4 ms\n"));
	// The two hop lines are durations of their own: the second says 57.0 ms, not the 257.7 ms at
	// which it ended. The last line adds them up.
	EXPECT_THAT(table, HasSubstr("   Hop               200.7 ms\n"));
	EXPECT_THAT(table, HasSubstr("   Hop                57.0 ms\n"));
	EXPECT_THAT(table, testing::EndsWith("Total                257.7 ms\n"));
	EXPECT_EQ(timing_text(BHttpTiming()), QString());
}


TEST(TimingText, ConnectionNamesTheTlsParametersAndEachCertificate)
{
	BHttpTiming timing = redirect_chain();
	// Neither hop has TLS details yet, and a chain over plain HTTP gives no text at all.
	EXPECT_EQ(connection_text(timing), QString());
	// TLS on the second hop alone: the text must skip the first one and still number this one by
	// its place in the chain, as "Hop 2".
	timing.hops[1].tls = tls_info();
	const std::string text = connection_text(timing).toStdString();
	// Compared whole, so a changed label, order or indent fails here.
	EXPECT_EQ(text,
		"Hop 2: http://a.example/next\n"
		"Peer: 127.0.0.1:8443\n"
		"TLS version: TLSv1.3\n"
		"Cipher suite: TLS_AES_256_GCM_SHA384\n"
		"ALPN: none\n"
		"Certificate 1 of 1\n"
		"  Subject: CN=localhost\n"
		"  Issuer: CN=Brevan Test CA\n"
		"  Not before: 2025-01-01 00:00:00 UTC\n"
		"  Not after: 2027-01-01 00:00:00 UTC\n"
		"  Subject alternative names: DNS:localhost, IP:127.0.0.1\n"
		"  SHA-256: AB:CD\n");
}


TEST(TimingText, RawHeadersAreTheBytesAsSentAndReceived)
{
	BHttpTiming timing;
	BHttpHopTiming& hop = timing.hops.emplace_back();
	// These two bytes are valid UTF-8 and become one character, while the lone byte in the
	// response below is not and is read as one character by itself. Both end up as the same
	// letter.
	hop.KeepRequestHeader("GET /caf\xc3\xa9 HTTP/1.1\r\nHost: a\r\n\r\n");
	// Not UTF-8: one character per byte; nothing trimmed.
	hop.KeepResponseHead("HTTP/1.1 200 OK\r\nX-Name:  caf\xe9 \r\n\r\n");
	// Each CRLF turns into a plain newline, and the empty line that ends a header stays, which
	// separates the request from the response.
	EXPECT_EQ(raw_headers_text(timing),
		QStringLiteral("GET /caf\u00e9 HTTP/1.1\nHost: a\n\nHTTP/1.1 200 OK\nX-Name:  caf\u00e9 \n\n"));

	// The size counts the whole head, the kept text may be shorter; the difference of 100 is what
	// the note at the end reports.
	hop.responseHeadSize += 100;
	EXPECT_THAT(raw_headers_text(timing).toStdString(),
		testing::EndsWith("\n\n[100 more bytes not kept]\n"));
}


TEST(TimingText, SecretValuesAreMaskedUnlessShown)
{
	// Each pair is a header and its masked form. Names match whole and whatever their case, so
	// "proxy-authorization" is masked but "X-Cookie" and "Cookies" are not. The blanks between the
	// colon and the value stay as they were sent.
	const std::pair<const char*, const char*> cases[] = {
		{"GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
			"proxy-authorization:Basic eA==\r\nCookie: \t a=b; c=d\r\n"
			"X-Cookie: visible\r\nCookies: visible\r\nX-Note: Cookie: visible\r\n\r\n",
		"GET / HTTP/1.1\r\nHost: a\r\nAuthorization: <secret>\r\n"
			"proxy-authorization:<secret>\r\nCookie: \t <secret>\r\n"
			"X-Cookie: visible\r\nCookies: visible\r\nX-Note: Cookie: visible\r\n\r\n"},
		// The request line is no field; an empty value hides nothing.
		{"GET /Cookie:x HTTP/1.1\r\nCookie:\r\n\r\n",
			"GET /Cookie:x HTTP/1.1\r\nCookie:\r\n\r\n"},
		// A header cut off where it was no longer kept, in the middle of a secret.
		{"GET / HTTP/1.1\r\nAuthorization: Bearer abc", "GET / HTTP/1.1\r\nAuthorization: <secret>"},
		{"", ""},
	};
	for (const auto& [header, masked] : cases) {
		SCOPED_TRACE(header);
		EXPECT_EQ(std::string_view(mask_secret_values(BString(header))), masked);
	}

	BHttpTiming timing;
	BHttpHopTiming& hop = timing.hops.emplace_back();
	hop.KeepRequestHeader("GET / HTTP/1.1\r\nCookie: id=42\r\n\r\n");
	hop.KeepResponseHead("HTTP/1.1 200 OK\r\n\r\n");
	// Without a second argument the secrets are masked; showing them has to be asked for.
	EXPECT_EQ(raw_headers_text(timing),
		QStringLiteral("GET / HTTP/1.1\nCookie: <secret>\n\nHTTP/1.1 200 OK\n\n"));
	EXPECT_EQ(raw_headers_text(timing, SecretValues::Shown),
		QStringLiteral("GET / HTTP/1.1\nCookie: id=42\n\nHTTP/1.1 200 OK\n\n"));
}


TEST(TimingViewTest, WaterfallHasAGroupPerHopAndTheTextTheSameNumbers)
{
	TimingView view;
	view.resize(600, 500);
	// isVisible() is true only if the parents are shown too, so the view must be on show before
	// the checks on the connection group mean anything.
	view.show();
	process_events();
	auto* waterfall = view.findChild<TimingWaterfall*>(QStringLiteral("timing_waterfall"));
	auto* text = view.findChild<QPlainTextEdit*>(QStringLiteral("timing_text"));
	auto* connection = view.findChild<QGroupBox*>(QStringLiteral("connection"));
	ASSERT_NE(waterfall, nullptr);
	ASSERT_NE(text, nullptr);
	ASSERT_NE(connection, nullptr);
	// Taken before there is a timing, so the height that the hops add can be measured apart from
	// what an empty waterfall asks for.
	const int emptyHeight = waterfall->sizeHint().height();

	BHttpTiming timing = redirect_chain();
	view.SetTiming(timing);
	process_events();
	EXPECT_EQ(waterfall->GroupCount(), 2);
	// A heading and eight phases per hop.
	EXPECT_GE(waterfall->sizeHint().height() - emptyHeight, 18 * waterfall->fontMetrics().height());
	EXPECT_EQ(text->toPlainText(), timing_text(timing));
	EXPECT_TRUE(text->isReadOnly());
	EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
	// No hop has TLS details yet, so there is nothing to show in the connection group.
	EXPECT_FALSE(connection->isVisible());

	// The long wait of the first hop is painted in its colour, the other steps
	// in theirs.
	const QImage picture = waterfall->grab().toImage();
	int waiting = 0;
	int connecting = 0;
	for (int y = 0; y < picture.height(); y++) {
		for (int x = 0; x < picture.width(); x++) {
			// The mask drops the alpha byte, leaving the bare RGB value. The comparison is exact,
			// so pixels blended with another colour at the edge of a bar do not count.
			const QRgb pixel = picture.pixel(x, y) & 0xffffff;
			waiting += pixel == 0x3d8fd6 ? 1 : 0;
			connecting += pixel == 0xef8f2f ? 1 : 0;
		}
	}
	// The waits of 200 ms and 50 ms fill most of the 257.7 ms and must give wide bars. Connecting
	// takes 0.1 ms and 1 ms, so a single pixel is enough, but it must not vanish.
	EXPECT_GT(waiting, 100);
	EXPECT_GT(connecting, 0);

	timing.hops[1].tls = tls_info();
	// A second timing replaces the first in the same view, and the group that was hidden now
	// appears.
	view.SetTiming(timing);
	process_events();
	EXPECT_TRUE(connection->isVisible());
	EXPECT_THAT(view.findChild<QPlainTextEdit*>(QStringLiteral("connection_text"))
		->toPlainText().toStdString(), HasSubstr("Issuer: CN=Brevan Test CA\n"));

	// Clear() must also take away the connection group, which the TLS hop had just brought up.
	view.Clear();
	process_events();
	EXPECT_EQ(waterfall->GroupCount(), 0);
	EXPECT_EQ(text->toPlainText(), QString());
	EXPECT_FALSE(connection->isVisible());
}


// The tab is filled while another one is in front: when it comes to the front,
// the waterfall is as tall as its groups, not as the last one it showed.
TEST(TimingViewTest, WaterfallSetWhileHiddenIsWholeWhenShown)
{
	TimingView view;
	view.resize(600, 700);
	view.show();
	auto* waterfall = view.findChild<TimingWaterfall*>(QStringLiteral("timing_waterfall"));
	ASSERT_NE(waterfall, nullptr);
	BHttpTiming timing = redirect_chain();
	BHttpTiming one;
	// One hop first, to give the waterfall a small height that would be too short for the two hops
	// set later.
	one.hops.push_back(timing.hops[0]);
	view.SetTiming(one);
	process_events();
	EXPECT_GE(waterfall->height(), waterfall->sizeHint().height());

	view.hide();
	// Set while hidden, when the layout has no need to follow the new size hint; showing the view
	// must make up for it.
	view.SetTiming(timing);
	process_events();
	view.show();
	process_events();
	// A waterfall that had kept its height for one hop would be lower than its size hint for two,
	// and its last lines would be cut off.
	EXPECT_GE(waterfall->height(), waterfall->sizeHint().height());
}


TEST(HeaderFieldsTabTest, RawSwitchShowsTheHeadersAsOnTheWire)
{
	ResponseTabView view;
	view.show();
	process_events();
	auto* tab = view.findChild<HeaderFieldsTab*>();
	auto* list = view.findChild<QTreeView*>(QStringLiteral("Header Fields"));
	auto* raw = view.findChild<QPlainTextEdit*>(QStringLiteral("raw_headers"));
	ASSERT_NE(tab, nullptr);
	ASSERT_NE(raw, nullptr);
	EXPECT_TRUE(list->isVisible());
	EXPECT_FALSE(raw->isVisible());

	BHttpTiming timing = redirect_chain();
	timing.hops[0].KeepRequestHeader("GET /first HTTP/1.1\r\nHost: a.example\r\n\r\n");
	timing.hops[1].KeepRequestHeader("GET /next HTTP/1.1\r\nHost: a.example\r\n\r\n");
	// The timing arrives while the raw view is still hidden, so the check of its text below also
	// shows that it is filled without being in front.
	view.SetTiming(timing);
	QTest::mouseClick(view.findChild<QToolButton*>(QStringLiteral("raw_headers_switch")),
		Qt::LeftButton);
	process_events();
	EXPECT_TRUE(tab->IsRawShown());
	EXPECT_TRUE(raw->isVisible());
	EXPECT_FALSE(list->isVisible());
	EXPECT_EQ(raw->toPlainText(), raw_headers_text(timing));
	// Hop by hop, each request is followed by its own response, not all requests first.
	EXPECT_THAT(raw->toPlainText().toStdString(),
		HasSubstr("GET /first HTTP/1.1\nHost: a.example\n\nHTTP/1.1 302 Found\nLocation: /next\n\n"
			"GET /next HTTP/1.1\n"));
	// QFontInfo tells about the font that was really found, while font() would just repeat what
	// was asked for.
	EXPECT_TRUE(QFontInfo(raw->font()).fixedPitch()) << raw->font().family().toStdString();

	// A new request empties it and keeps the choice; Fields brings the list back.
	view.Clear();
	// The text goes at once, without a turn of the event loop.
	EXPECT_EQ(raw->toPlainText(), QString());
	EXPECT_TRUE(tab->IsRawShown());
	QTest::mouseClick(view.findChild<QToolButton*>(QStringLiteral("header_fields_switch")),
		Qt::LeftButton);
	process_events();
	EXPECT_TRUE(list->isVisible());
	EXPECT_FALSE(tab->IsRawShown());
}

TEST(HeaderFieldsTabTest, ShowSecretsRevealsTheValuesAsSentUntilTheNextRequest)
{
	ResponseTabView view;
	view.show();
	process_events();
	auto* raw = view.findChild<QPlainTextEdit*>(QStringLiteral("raw_headers"));
	auto* secrets = view.findChild<QToolButton*>(QStringLiteral("show_secrets"));
	ASSERT_NE(raw, nullptr);
	ASSERT_NE(secrets, nullptr);
	EXPECT_FALSE(secrets->isVisible()) << "the field list has no secrets to show";

	BHttpTiming timing = redirect_chain();
	timing.hops[0].KeepRequestHeader(
		"GET /first HTTP/1.1\r\nHost: a.example\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n");
	timing.hops[1].KeepRequestHeader(
		"GET /next HTTP/1.1\r\nHost: a.example\r\nCookie: session=s3cr3t\r\n\r\n");
	view.SetTiming(timing);
	QTest::mouseClick(view.findChild<QToolButton*>(QStringLiteral("raw_headers_switch")),
		Qt::LeftButton);
	process_events();
	// The clicks below need the button in view, so the test stops here if it did not come with the
	// raw view.
	ASSERT_TRUE(secrets->isVisible());
	EXPECT_EQ(secrets->text(), QStringLiteral("Show secrets"));
	EXPECT_FALSE(secrets->isChecked());
	// Kept as the reference: after the secrets are hidden again, and after a new request, the text
	// must be exactly this.
	const std::string masked = raw->toPlainText().toStdString();
	EXPECT_THAT(masked, HasSubstr("Authorization: <secret>\n"));
	EXPECT_THAT(masked, HasSubstr("Cookie: <secret>\n"));
	// Looks for the values themselves as well, since a mask in one place does not prove that the
	// secret is absent elsewhere.
	EXPECT_THAT(masked, Not(HasSubstr("dXNlcjpwYXNz")));
	EXPECT_THAT(masked, Not(HasSubstr("s3cr3t")));

	QTest::mouseClick(secrets, Qt::LeftButton);
	process_events();
	EXPECT_EQ(raw->toPlainText(), raw_headers_text(timing, SecretValues::Shown));
	EXPECT_THAT(raw->toPlainText().toStdString(), HasSubstr("Authorization: Basic dXNlcjpwYXNz\n"));
	QTest::mouseClick(secrets, Qt::LeftButton);
	process_events();
	EXPECT_EQ(raw->toPlainText().toStdString(), masked);

	// A new request masks them again.
	QTest::mouseClick(secrets, Qt::LeftButton);
	// The third click has left the switch on, so it is Clear() that must turn it off; the same
	// timing set again then comes out masked.
	view.Clear();
	EXPECT_FALSE(secrets->isChecked());
	view.SetTiming(timing);
	process_events();
	EXPECT_EQ(raw->toPlainText().toStdString(), masked);
}

} // namespace
