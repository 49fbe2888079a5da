// A request never waits for ever: the connect timeout of the settings (30 s by
// default) ends a connection or a TLS handshake that does not come up, an overall
// limit (none by default) ends a request that takes too long, and Escape cancels
// the request in flight. A double click on Send starts one request and does not
// cancel it.
#include "MainWindowFixture.h"

#include <SettingsView.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSpinBox>

using namespace TestServers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using MainWindowTimeoutTest = MainWindowFixture;


TEST_F(MainWindowTimeoutTest, TheSettingsHaveAConnectTimeoutAndNoOverallLimit)
{
	QSpinBox* connect = Find<QSpinBox>("connectTimeout");
	QSpinBox* overall = Find<QSpinBox>("overallTimeout");
	ASSERT_NE(connect, nullptr);
	ASSERT_NE(overall, nullptr);
	EXPECT_EQ(connect->value(), 30);
	EXPECT_EQ(overall->value(), 0);
	EXPECT_EQ(overall->text(), QStringLiteral("No limit"));
	EXPECT_TRUE(Find<QWidget>("Settings")->isAncestorOf(connect));

	// What goes into the request: the connect timeout in microseconds, none for 0.
	SettingsView settings;
	const struct {
		int seconds;
		bigtime_t timeout;
	} cases[] = {{30, 30000000}, {1, 1000000}, {0, B_INFINITE_TIMEOUT}};
	for (const auto& timeout : cases) {
		SCOPED_TRACE(timeout.seconds);
		settings.findChild<QSpinBox*>(QStringLiteral("connectTimeout"))
			->setValue(timeout.seconds);
		BPrivate::Network::BHttpRequest request(BUrl("http://127.0.0.1/"));
		settings.ApplyTo(request);
		EXPECT_EQ(request.Timeout(), timeout.timeout);
	}
}


TEST_F(MainWindowTimeoutTest, AConnectionThatDoesNotComeUpEndsAtTheConnectTimeout)
{
	ScriptedServer::Options silent;
	silent.acceptNothing = true;
	ScriptedServer noAccept(silent);
	ScriptedServer noHandshake;
	noHandshake.SetDefaultScript(ConnectionScript().NeverAnswer());
	const struct {
		const char* name;
		std::string url;
	} cases[] = {
		{"TCP connect", noAccept.BaseUrl() + "/"},
		{"TLS handshake",
			"https://127.0.0.1:" + std::to_string(noHandshake.Port()) + "/"},
	};
	Find<QSpinBox>("connectTimeout")->setValue(1);
	for (const auto& silentPeer : cases) {
		SCOPED_TRACE(silentPeer.name);
		Fetch(silentPeer.url);
		EXPECT_THAT(Std(Status()), StartsWith("Request failed: Network error during operation"));
		EXPECT_THAT(Std(DebugRows().at(DebugRows().size() - 2).second),
			HasSubstr(status_text(B_TIMED_OUT)));
	}
}


TEST_F(MainWindowTimeoutTest, TheOverallLimitEndsARequestThatTakesTooLong)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().ReadRequest()
		.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")
		.Hold()
		.Close());
	Find<QSpinBox>("overallTimeout")->setValue(1);
	Fetch(server.BaseUrl() + "/");
	EXPECT_EQ(Status(), QStringLiteral("Request Cancelled"));
	EXPECT_EQ(Notes(), " \u00B7 the time limit of 1 s passed");
	server.Release(0);

	// A request within the limit is not touched, and the next one has its own.
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK", {})));
	Fetch(server.BaseUrl() + "/");
	EXPECT_EQ(Std(Status()), "HTTP/1.1 200 OK");
}


TEST_F(MainWindowTimeoutTest, EscapeCancelsTheRequestInFlight)
{
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript().ReadRequest().Hold().Close());
	fWindow->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));

	// Idle, Escape changes nothing.
	QTest::keyClick(Url(), Qt::Key_Escape);
	EXPECT_EQ(Status(), kInitialStatus);

	for (const char* focus : {"requestFields", "Debug"}) {
		SCOPED_TRACE(focus);
		Send(server.BaseUrl() + "/");
		ASSERT_TRUE(WaitForEvent("ConnectionOpened"));
		QWidget* widget = Find<QWidget>(focus);
		widget->setFocus();
		process_events();
		QTest::keyClick(widget, Qt::Key_Escape);
		process_events();
		EXPECT_EQ(Status(), QStringLiteral("Request Cancelled"));
		EXPECT_EQ(SendButton()->text(), QStringLiteral("Send"));
		server.Release(server.ConnectionCount() - 1);
	}
}


// The events of a mouse click on the button at `time` (ms); the second click of a
// double click also brings a double-click event after its press.
void
ClickAt(QWidget* button, quint64 time, bool secondOfDouble = false)
{
	const QPointF position(button->rect().center());
	const QPointF global(button->mapToGlobal(position.toPoint()));
	QMouseEvent press(QEvent::MouseButtonPress, position, global, Qt::LeftButton,
		Qt::LeftButton, Qt::NoModifier);
	press.setTimestamp(time);
	QApplication::sendEvent(button, &press);
	if (secondOfDouble) {
		QMouseEvent dblClick(QEvent::MouseButtonDblClick, position, global, Qt::LeftButton,
			Qt::LeftButton, Qt::NoModifier);
		dblClick.setTimestamp(time);
		QApplication::sendEvent(button, &dblClick);
	}
	QMouseEvent release(QEvent::MouseButtonRelease, position, global, Qt::LeftButton,
		Qt::NoButton, Qt::NoModifier);
	release.setTimestamp(time + 5);
	QApplication::sendEvent(button, &release);
	process_events();
}


TEST_F(MainWindowTimeoutTest, ADoubleClickOnSendStartsOneRequestAndKeepsIt)
{
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript().ReadRequest().Hold()
		.Send(HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, "kept"))
		.Close());
	Url()->setText(QString::fromStdString(server.BaseUrl() + "/"));
	const quint64 interval = static_cast<quint64>(QApplication::doubleClickInterval());
	const quint64 start = 1000000;

	ClickAt(SendButton(), start);
	ClickAt(SendButton(), start + interval / 2, true);
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Cancel"));
	EXPECT_EQ(Status(), QStringLiteral("Processing Request"));
	ASSERT_TRUE(server.WaitForConnectionCount(1));
	server.Release(0);
	ASSERT_TRUE(WaitUntilIdle());
	EXPECT_EQ(Status(), QStringLiteral("HTTP/1.1 200 OK"));
	EXPECT_EQ(BodyText(), QStringLiteral("kept"));

	// A click after the interval is a click of its own: it cancels.
	ClickAt(SendButton(), start + 10 * interval);
	EXPECT_EQ(SendButton()->text(), QStringLiteral("Cancel"));
	ClickAt(SendButton(), start + 12 * interval);
	EXPECT_EQ(Status(), QStringLiteral("Request Cancelled"));
}

} // namespace
