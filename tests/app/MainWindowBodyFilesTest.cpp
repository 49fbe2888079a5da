// A body kept in memory stays within its memory limit and spills the whole body
// to a body file, which "Save Response Body..." saves without a second download;
// and however a request ends, no body file outlives the window.
#include "MainWindowFixture.h"

#include <QAction>

using namespace TestServers;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

constexpr size_t kLimit = 1000;


std::string
Lines(size_t size)
{
	std::string body;
	for (int i = 0; body.size() < size; i++)
		body += "line " + std::to_string(i) + "\n";
	body.resize(size);
	return body;
}


std::string
TextResponse(const std::string& body)
{
	return HttpResponse(200, "OK", {{"Content-Type", "text/plain"}}, body);
}


class MainWindowBodyFilesTest : public MainWindowFixture {
public:
	void SetUp() override
	{
		MainWindowFixture::SetUp();
		fWindow->SetMemoryBodyLimit(kLimit);
	}

	QAction* SaveBodyAction() const { return Find<QAction>("saveResponseBody"); }

	void ChooseInPanel(const std::string& path)
	{
		Find<QLineEdit>("fileNameEdit", SavePanel())->setText(QString::fromStdString(path));
		QMetaObject::invokeMethod(SavePanel(), "accept");
		process_events();
	}

	bool WaitForTemporaryFileOf(size_t size)
	{
		return WaitUntil([this, size]() {
			const std::vector<std::string> names = TemporaryFiles();
			return names.size() == 1 && std::filesystem::file_size(fTemporary->File(names[0])) >= size;
		});
	}
};


TEST_F(MainWindowBodyFilesTest, TheWholeBodyIsSavedFromMemoryOrItsFileWithoutASecondDownload)
{
	for (size_t size : {kLimit / 2, kLimit * 5}) {
		SCOPED_TRACE(size);
		const std::string body = Lines(size);
		// One answer only: a second download would fail.
		ScriptedServer server;
		server.AddScript(ConnectionScript::Respond(TextResponse(body)));
		EXPECT_FALSE(SaveBodyAction()->isEnabled());
		Fetch(server.BaseUrl() + "/notes.txt");

		// The view shows what memory holds, and says how large the body is.
		EXPECT_EQ(Std(BodyText()), body.substr(0, kLimit));
		if (size > kLimit) {
			EXPECT_THAT(Std(BodyNotice()->text()), HasSubstr("of this 4.9 KiB body"));
			ASSERT_THAT(TemporaryFiles(), SizeIs(1));
			EXPECT_EQ(ReadFile(TemporaryFile()), body);
		} else
			EXPECT_THAT(TemporaryFiles(), IsEmpty());

		ASSERT_TRUE(SaveBodyAction()->isEnabled());
		SaveBodyAction()->trigger();
		process_events();
		ASSERT_NE(SavePanel(), nullptr);
		ASSERT_TRUE(SavePanel()->isVisible());
		EXPECT_EQ(Find<QLineEdit>("fileNameEdit", SavePanel())->text(), QStringLiteral("notes.txt"));
		const std::string saved = fFiles->File("notes-" + std::to_string(size) + ".txt");
		ChooseInPanel(saved);
		EXPECT_EQ(ReadFile(saved), body);
		EXPECT_THAT(TemporaryFiles(), IsEmpty());
		EXPECT_EQ(server.ConnectionCount(), 1u);
		// What memory holds is not the whole body any more once its file is gone.
		EXPECT_FALSE(SaveBodyAction()->isEnabled());
	}
}


TEST_F(MainWindowBodyFilesTest, AFailedOrCancelledBodyLeavesNoFileBehind)
{
	// Ended by the server: a body cut short, past the memory limit.
	{
		ScriptedServer server;
		const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9000\r\n\r\n";
		server.AddScript(ConnectionScript().ReadRequest().Send(head + Lines(3000)).Close());
		Fetch(server.BaseUrl() + "/cut");
		EXPECT_FALSE(SaveBodyAction()->isEnabled());
		// What arrived is shown from memory, marked as partial.
		EXPECT_EQ(Std(BodyText()), Lines(3000).substr(0, kLimit));
		EXPECT_THAT(Std(BodyNotice()->text()),
			HasSubstr("This body is partial: the request failed after 2.9 KiB of it had arrived."));
		// The next request starts without the last one's file.
		server.AddScript(ConnectionScript::Respond(TextResponse("small")));
		Fetch(server.BaseUrl() + "/small");
		EXPECT_EQ(Std(BodyText()), "small");
		EXPECT_THAT(TemporaryFiles(), IsEmpty());
	}
	// Cancelled mid-body, in memory mode and in file mode: the file stays until
	// the next request or the window's end.
	for (bool toDisk : {false, true}) {
		SCOPED_TRACE(toDisk);
		SaveBodyToDisk(toDisk);
		ScriptedServer server;
		const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9000\r\n\r\n";
		server.AddScript(ConnectionScript().ReadRequest().Send(head + Lines(3000)).Hold());
		Send(server.BaseUrl() + "/slow");
		ASSERT_TRUE(WaitForTemporaryFileOf(3000));
		Click(SendButton());
		ASSERT_TRUE(WaitForEvent("RequestCompleted"));
		if (SavePanel() != nullptr && SavePanel()->isVisible()) {
			SavePanel()->reject();
			process_events();
		}
		server.Release(0);
		SaveBodyToDisk(false);
		server.AddScript(ConnectionScript::Respond(TextResponse("next")));
		Fetch(server.BaseUrl() + "/next");
		EXPECT_THAT(TemporaryFiles(), IsEmpty());
	}
}


TEST_F(MainWindowBodyFilesTest, ClosingTheWindowRemovesItsBodyFiles)
{
	enum class Moment { AfterSuccess, MidBody };
	for (Moment moment : {Moment::AfterSuccess, Moment::MidBody}) {
		for (bool toDisk : {false, true}) {
			SCOPED_TRACE(testing::Message() << "mid body " << (moment == Moment::MidBody)
				<< ", to disk " << toDisk);
			if (fWindow == nullptr) {
				fWindow = std::make_unique<MainWindow>();
				fWindow->SetMemoryBodyLimit(kLimit);
				fWindow->show();
				process_events();
			}
			SaveBodyToDisk(toDisk);
			ScriptedServer server;
			if (moment == Moment::AfterSuccess) {
				server.AddScript(ConnectionScript::Respond(TextResponse(Lines(3000))));
				Fetch(server.BaseUrl() + "/done");
			} else {
				const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n";
				server.AddScript(ConnectionScript().ReadRequest().Send(head + Lines(3000)).Hold());
				Send(server.BaseUrl() + "/slow");
				ASSERT_TRUE(WaitForTemporaryFileOf(3000));
			}
			EXPECT_THAT(TemporaryFiles(), SizeIs(1));
			// The session is gone with the window: the lent target goes with it.
			for (QMessageBox* box : fWindow->findChildren<QMessageBox*>())
				delete box;
			fWindow.reset();
			process_events();
			EXPECT_THAT(TemporaryFiles(), IsEmpty());
			server.Release(0);
		}
	}
}

} // namespace
