// Saving a response body with "Save Response Body to Disk" on: a fresh name in
// the folder last saved to, the panel's question before a file is replaced, no
// panel after a request that delivered nothing, the mode of the saved file, and
// a second chance after the panel was closed without a choice.
#include "MainWindowFixture.h"

#include <sys/stat.h>

using namespace TestServers;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

const std::string kPicture("\x89PNG\r\n\x1A\n picture bytes", 22);


class MainWindowSaveTest : public MainWindowFixture {
public:
	void SetUp() override
	{
		MainWindowFixture::SetUp();
		fPreviousMask = umask(022);
		SaveBodyToDisk(true);
	}

	void TearDown() override
	{
		umask(fPreviousMask);
		MainWindowFixture::TearDown();
	}

	static std::string Picture()
	{
		return HttpResponse(200, "OK", {{"Content-Type", "image/png"}}, kPicture);
	}

	QString SuggestedName() const
	{
		return Find<QLineEdit>("fileNameEdit", SavePanel())->text();
	}

	std::string SuggestedFolder() const
	{
		return SavePanel()->directory().absolutePath().toStdString();
	}

	// The user types the name into the panel and presses its Save button.
	void ChooseInPanel(const std::string& path)
	{
		Find<QLineEdit>("fileNameEdit", SavePanel())->setText(QString::fromStdString(path));
		QMetaObject::invokeMethod(SavePanel(), "accept");
		process_events();
	}

	static mode_t Mode(const std::string& path)
	{
		struct stat st;
		return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
	}

	mode_t fPreviousMask = 0;
};


TEST_F(MainWindowSaveTest, ASavedFileIsNeverReplacedWithoutAQuestion)
{
	ScriptedServer server;
	server.SetDefaultScript(ConnectionScript::Respond(Picture()));
	const std::string saved = fFiles->File("a.png");

	// The first save: the panel suggests the URL's last segment.
	Fetch(server.BaseUrl() + "/images/a.png");
	ASSERT_NE(SavePanel(), nullptr);
	ASSERT_TRUE(SavePanel()->isVisible());
	EXPECT_EQ(SuggestedName(), QStringLiteral("a.png"));
	ChooseInPanel(saved);
	EXPECT_EQ(ReadFile(saved), kPicture);
	// Made like any new file of the user, not like the private temporary file.
	EXPECT_EQ(Mode(saved), 0644u);
	EXPECT_EQ(Std(Status()), "HTTP/1.1 200 OK");
	EXPECT_EQ(Notes(), " \u00B7 saved to " + saved + " (22 bytes)");
	EXPECT_THAT(TemporaryFiles(), IsEmpty());

	// A request that delivers nothing offers nothing to save over it.
	const ClosedPort closed;
	Fetch("http://127.0.0.1:" + std::to_string(closed.Port()) + "/images/a.png");
	EXPECT_FALSE(SavePanel()->isVisible());
	EXPECT_NE(Card(), BODY_VIEW_SAVED);
	EXPECT_EQ(ReadFile(saved), kPicture);
	EXPECT_THAT(TemporaryFiles(), IsEmpty());

	// The next body is offered under a name that is free, in the same folder.
	Fetch(server.BaseUrl() + "/images/a.png");
	ASSERT_TRUE(SavePanel()->isVisible());
	EXPECT_EQ(SuggestedFolder(), fFiles->Path());
	EXPECT_EQ(SuggestedName(), QStringLiteral("a (1).png"));

	// Choosing the taken name asks first; "No" keeps the file and the panel.
	WriteFile(saved, "keep me");
	AnswerNextQuestion(QMessageBox::No);
	ChooseInPanel(saved);
	EXPECT_EQ(ReadFile(saved), "keep me");
	EXPECT_TRUE(SavePanel()->isVisible());
	EXPECT_THAT(TemporaryFiles(), SizeIs(1));
	SavePanel()->reject();
	process_events();
}


TEST_F(MainWindowSaveTest, ABodyNotSavedCanBeSavedLater)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "application/octet-stream"},
			{"Content-Disposition", "attachment; filename=\"report.bin\""}}, "report")));
	Fetch(server.BaseUrl() + "/download?id=7");
	ASSERT_TRUE(SavePanel()->isVisible());
	EXPECT_EQ(SuggestedName(), QStringLiteral("report.bin"));
	EXPECT_FALSE(Find<QLabel>("body_not_saved", Response())->isVisible());

	// Escape in the panel: the Body tab says so, and offers the panel again.
	SavePanel()->reject();
	process_events();
	Response()->setCurrentIndex(1);
	process_events();
	EXPECT_TRUE(Find<QLabel>("body_not_saved", Response())->isVisible());
	EXPECT_EQ(Find<QLabel>("body_not_saved", Response())->text(),
		QStringLiteral("The response body was not saved."));
	EXPECT_THAT(TemporaryFiles(), SizeIs(1));

	Click(Find<QPushButton>("saveBodyAgain", Response()));
	ASSERT_TRUE(SavePanel()->isVisible());
	EXPECT_EQ(SuggestedName(), QStringLiteral("report.bin"));
	const std::string saved = fFiles->File("report.bin");
	ChooseInPanel(saved);
	EXPECT_EQ(ReadFile(saved), "report");
	EXPECT_EQ(Card(), BODY_VIEW_SAVED);
	EXPECT_THAT(TemporaryFiles(), IsEmpty());
}


TEST_F(MainWindowSaveTest, AFailedSaveKeepsTheBodyForAnotherTry)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond(HttpResponse(200, "OK",
		{{"Content-Type", "text/plain"}}, "the body")));
	Fetch(server.BaseUrl() + "/notes.txt");
	ASSERT_TRUE(SavePanel()->isVisible());
	SavePanel()->hide();

	const std::string nowhere = fFiles->File("no-such-directory");
	const std::string name = "notes.txt";
	Post(SaveRequest(&nowhere, &name));
	ASSERT_THAT(Alerts(), SizeIs(1));
	EXPECT_EQ(Alerts()[0]->windowTitle(), QStringLiteral("Error Saving Response"));
	Alerts()[0]->close();
	Response()->setCurrentIndex(1);
	process_events();
	EXPECT_TRUE(Find<QLabel>("body_not_saved", Response())->isVisible());

	Click(Find<QPushButton>("saveBodyAgain", Response()));
	ASSERT_TRUE(SavePanel()->isVisible());
	ChooseInPanel(fFiles->File(name));
	EXPECT_EQ(ReadFile(fFiles->File(name)), "the body");
}

} // namespace
