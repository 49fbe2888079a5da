// Takes a picture of the window with one tab of the response view in front, as
// the docs show it: sends a GET through the window's own controls, waits for the
// response, brings the named tab forward and saves the window's picture.
//   app-screenshot PICTURE TAB [PATH]
// With a PATH the GET goes to that path of a local nginx (a PATH ending in
// ".json" is first written into its site as a small JSON document of users, for
// the Body tab); without one, to a
// scripted server that answers after a pause with a redirect to a second one
// over TLS (the test CA's), which sends its body in pieces: an exchange whose
// phases all show. It drives the real window on the platform it is given
// (offscreen does).
#include <MainWindow.h>
#include <ResponseTabView.h>

#include "TestServers.h"
#include "ViewTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char* const kUsersJson = R"({"page":1,"per_page":3,"total":12,"users":[)"
	R"({"id":7,"name":"Ada Lovelace","email":"ada@example.org","roles":["admin","dev"],)"
	R"("active":true,"last_login":"2025-06-30T08:14:03Z"},)"
	R"({"id":8,"name":"Ren\u00e9 Descartes","email":"rene@example.org","roles":[],)"
	R"("active":false,"last_login":null},)"
	R"({"id":9,"name":"Grace \"Amazing\" Hopper","email":"grace@example.org","roles":["dev"],)"
	R"("active":true,"score":98.5}],"links":{"next":"/api/users?page=2","prev":null}})";

} // namespace


int
main(int argc, char** argv)
{
	if (argc != 3 && argc != 4) {
		std::fprintf(stderr, "usage: %s PICTURE TAB [PATH]\n", argv[0]);
		return 2;
	}
	const QString picture = QString::fromLocal8Bit(argv[1]);
	const QString tabName = QString::fromLocal8Bit(argv[2]);

	// The window's kept settings and its history go to a directory of this run's
	// own.
	TestServers::TempDirectory home("screenshot-home");
	setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
	setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
	setenv("SSL_CERT_FILE", TestServers::TestCertificates::Get().CaFile().c_str(), 1);

	using namespace std::chrono_literals;
	using TestServers::ConnectionScript;
	using TestServers::HttpResponse;
	std::unique_ptr<TestServers::NginxServer> nginx;
	std::unique_ptr<TestServers::ScriptedServer> first;
	std::unique_ptr<TestServers::ScriptedServer> second;
	std::string target;
	if (argc == 4) {
		nginx = std::make_unique<TestServers::NginxServer>();
		const std::string path = argv[3];
		if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0)
			TestServers::WriteFile(nginx->Prefix() + "/html" + path, kUsersJson);
		target = nginx->BaseUrl() + path;
	} else {
		second = std::make_unique<TestServers::ScriptedServer>(
			TestServers::ScriptedServer::Options{.tls = TestServers::TestCertificates::Get().Server()});
		second->AddScript(ConnectionScript().ReadRequest().Pause(90ms)
			.SendInPieces(HttpResponse(200, "OK", {{"Content-Type", "application/json"}},
				std::string(24 * 1024, ' ') + "{}"), 4096, 12ms)
			.Close());
		first = std::make_unique<TestServers::ScriptedServer>();
		first->AddScript(ConnectionScript().ReadRequest().Pause(25ms)
			.Send(HttpResponse(302, "Found", {{"Location", second->BaseUrl("localhost") + "/report"}}))
			.Close());
		target = first->BaseUrl() + "/report";
	}

	QApplication application(argc, argv);
	MainWindow window;
	window.resize(820, 940);
	window.show();
	// Most of the height for the response.
	if (QSplitter* halves = window.findChild<QSplitter*>(QStringLiteral("splitter")))
		halves->setSizes({140, 800});

	QLineEdit* url = window.findChild<QLineEdit*>(QStringLiteral("url"));
	QPushButton* send = window.findChild<QPushButton*>(QStringLiteral("send"));
	ResponseTabView* response = window.findChild<ResponseTabView*>();
	if (url == nullptr || send == nullptr || response == nullptr) {
		std::fprintf(stderr, "app-screenshot: the window lacks its controls\n");
		return 1;
	}
	url->setText(QString::fromStdString(target));
	send->click();
	if (!wait_until([send]() { return send->text() == QStringLiteral("Send"); }, 20000)) {
		std::fprintf(stderr, "app-screenshot: no response\n");
		return 1;
	}
	for (int i = 0; i < response->count(); i++) {
		if (response->tabText(i) == tabName)
			response->setCurrentIndex(i);
	}
	if (response->tabText(response->currentIndex()) != tabName) {
		std::fprintf(stderr, "app-screenshot: no tab %s\n", argv[2]);
		return 1;
	}
	wait_until([]() { return false; }, 300);
	// A large body goes into the Body tab in slices.
	wait_until([response]() { return !response->Body()->IsBusy(); }, 20000);
	if (!window.grab().save(picture)) {
		std::fprintf(stderr, "app-screenshot: cannot write %s\n", argv[1]);
		return 1;
	}
	std::printf("app-screenshot: %s\n", argv[1]);
	return 0;
}
