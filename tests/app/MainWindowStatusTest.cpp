// What the status line and the header list show at the end of an exchange: what
// arrived before a late failure, with the error after it; the URL a redirect
// chain ended at; a chain stopped by "Maximum Redirections".
#include "MainWindowFixture.h"

#include <QSpinBox>

using namespace TestServers;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using MainWindowStatusTest = MainWindowFixture;


TEST_F(MainWindowStatusTest, WhatArrivedBeforeALateFailureStaysOnDisplay)
{
	const struct {
		const char* name;
		std::string response;
		const char* status;
		bool fields;
	} cases[] = {
		{"body cut short",
			"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n"
				"sixteen bytes..!",
			"HTTP/1.1 200 OK \u00B7 failed: Protocol error: Message body is incomplete; less "
				"data received than expected",
			true},
		{"header line too long",
			"HTTP/1.1 200 OK\r\nX-Long: " + std::string(9000, 'x') + "\r\n\r\n",
			"HTTP/1.1 200 OK \u00B7 failed: ", false},
	};
	ScriptedServer server;
	for (const auto& failure : cases) {
		SCOPED_TRACE(failure.name);
		// Everything at once, then the end: the events come after the failure.
		server.AddScript(ConnectionScript().ReadRequest().Send(failure.response).Close());
		Fetch(server.BaseUrl() + "/");
		EXPECT_THAT(Std(Status()), StartsWith(failure.status));
		// The text is longer than the line: it is cut, not the size and time after
		// it.
		const QLabel* summary = Find<QLabel>("status_summary");
		EXPECT_GT(Find<QLabel>("status")->sizeHint().width(), summary->parentWidget()->width());
		EXPECT_GE(summary->width(), summary->sizeHint().width());
		if (failure.fields) {
			EXPECT_THAT(HeaderRows(), Contains("Content-Length=1000"));
			EXPECT_THAT(HeaderRows(), Contains("Content-Type=text/plain"));
		} else
			EXPECT_THAT(HeaderRows(), IsEmpty());
		EXPECT_EQ(DebugRows().back().second, QStringLiteral("Request completed  in error"));
	}
}


TEST_F(MainWindowStatusTest, TheUrlARedirectChainEndedAtIsShown)
{
	ScriptedServer server;
	const std::string base = server.BaseUrl();
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found",
		{{"Location", "/second"}})));
	server.AddScript(ConnectionScript::Respond(HttpResponse(301, "Moved Permanently",
		{{"Location", base + "/third?x=1"}})));
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "text/plain"}}, "here")));
	Fetch(base + "/first");
	// The status line as it came; beside it, where the chain ended.
	EXPECT_EQ(Std(Status()), "HTTP/1.1 200 OK");
	EXPECT_EQ(Notes(), " \u00B7 final URL " + base + "/third?x=1 after 2 redirects");

	// Without a redirect nothing is added.
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "text/plain"}}, "here")));
	Fetch(base + "/direct");
	EXPECT_EQ(Std(Status()), "HTTP/1.1 200 OK");
	EXPECT_EQ(Notes(), "");
}


TEST_F(MainWindowStatusTest, AChainStoppedByTheRedirectLimitSaysSo)
{
	ScriptedServer server;
	const std::string base = server.BaseUrl();
	server.SetDefaultScript(ConnectionScript::Respond(HttpResponse(302, "Found",
		{{"Location", "/again"}})));
	Find<QSpinBox>("maxRedirect")->setValue(2);
	Fetch(base + "/loop");
	EXPECT_EQ(Std(Status()), "HTTP/1.1 302 Found");
	EXPECT_EQ(Notes(), " \u00B7 final URL " + base + "/again after 2 redirects \u00B7 redirect "
		"not followed: \"Maximum Redirections\" (2) reached");
	EXPECT_EQ(server.ConnectionCount(), 3u);
	// The notes are longer than the line: they are cut, never the status line
	// before them.
	QLabel* status = Find<QLabel>("status");
	EXPECT_GE(status->width(), status->sizeHint().width());
	EXPECT_LE(Find<QLabel>("status_notes")->geometry().right(), status->parentWidget()->width());

	// A redirect status without a Location is no stopped chain.
	server.AddScript(ConnectionScript::Respond(HttpResponse(302, "Found", {})));
	Find<QSpinBox>("maxRedirect")->setValue(0);
	Fetch(base + "/nowhere");
	EXPECT_EQ(Std(Status()), "HTTP/1.1 302 Found");
	EXPECT_EQ(Notes(), "");
}

} // namespace
