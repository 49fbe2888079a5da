// The body editor in a window stand-in: Body() for each choice, the MIME type
// presets and the custom type with its mark, and a chosen file with the rows it
// announces.
#include "ViewTestSupport.h"

#include <FieldMessages.h>
#include <InvalidMark.h>
#include <RequestBodyView.h>
#include <RequestFieldsView.h>

#include <Application/Message.h>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class RequestBodyViewTest : public ::testing::Test {
protected:
	RequestBodyViewTest()
		:
		fView(fWindow.Add(new RequestBodyView()))
	{
		fWindow.show();
	}

	~RequestBodyViewTest() override
	{
		// Alerts belong to the window; close them so that none outlives a test.
		for (QMessageBox* box : fWindow.findChildren<QMessageBox*>())
			delete box;
	}

	// A missing child is reported under its name, but the null pointer is still returned, so a
	// caller that uses it at once crashes after the report.
	template<typename Widget>
	Widget* Find(const char* name) const
	{
		Widget* widget = fView->findChild<Widget*>(QString::fromUtf8(name));
		EXPECT_NE(widget, nullptr) << name;
		return widget;
	}

	QLineEdit* Mime() const { return Find<QLineEdit>("mimeType"); }

	void Click(const char* radio)
	{
		QTest::mouseClick(Find<QRadioButton>(radio), Qt::LeftButton);
		process_events();
	}

	// Triggers the action with exactly this text without opening the menu. A text that matches no
	// item fails the test, so a renamed preset does not pass unnoticed.
	void ChooseType(const QString& item)
	{
		for (QAction* action : Find<QMenu>("fRawBodyTypeMenu")->actions()) {
			if (action->text() == item) {
				action->trigger();
				process_events();
				return;
			}
		}
		ADD_FAILURE() << "no menu item " << item.toStdString();
	}

	void CommitMime(const char* text)
	{
		Mime()->setFocus();
		Mime()->selectAll();
		type_text(Mime(), QString::fromUtf8(text));
		QTest::keyClick(Mime(), Qt::Key_Return);
		process_events();
	}

	// Hands the view the message for a chosen file directly, so no dialog is needed. The events
	// are then delivered because the view's row changes go through the window's queue.
	void SelectFile(const QString& path)
	{
		BMessage message(B_REFS_RECEIVED);
		const entry_ref ref(path.toUtf8().constData());
		message.AddRef("refs", &ref);
		fView->MessageReceived(&message);
		process_events();
	}

	// The file is closed when the function returns, so its whole content is on disk before a test
	// selects it. EXPECT is used because ASSERT works only in functions that return void.
	QString WriteFile(const char* name, const QByteArray& content)
	{
		const QString path = fDirectory.filePath(QString::fromUtf8(name));
		QFile file(path);
		EXPECT_TRUE(file.open(QIODevice::WriteOnly));
		file.write(content);
		return path;
	}

	// The rows the body editor owns, as "key=value".
	std::vector<QString> BodyRows() const
	{
		std::vector<QString> rows;
		for (int i = 0; i < fWindow.Fields()->CountRows(); i++) {
			const RequestFieldRow& row = fWindow.Fields()->RowAt(i);
			// Filtering by tag leaves out Host and the other default rows, so an empty result
			// means that the body editor has announced nothing.
			if (row.Tag() == FIELD_TAG_REQUEST_BODY) {
				rows.push_back(QString::fromUtf8(row.Key().String()) + QLatin1Char('=')
					+ QString::fromUtf8(row.Value().String()));
			}
		}
		return rows;
	}

	// Reads in pieces of up to 500 bytes, so a body of 1234 bytes takes at least three reads. The
	// loop ends on 0, the end of the stream, and on a negative error code; the check after it
	// tells the two apart.
	static QByteArray ReadAll(BDataIO* stream)
	{
		QByteArray bytes;
		char buffer[500];
		ssize_t read;
		while ((read = stream->Read(buffer, sizeof(buffer))) > 0)
			bytes.append(buffer, read);
		EXPECT_EQ(read, 0);
		return bytes;
	}

	QMessageBox* Alert() const { return fWindow.findChild<QMessageBox*>(); }

	// Declared first and therefore destroyed last: the chosen files exist until the window and its
	// view are gone.
	QTemporaryDir fDirectory;
	HostWindow fWindow;
	RequestBodyView* fView;
};


TEST_F(RequestBodyViewTest, StartsWithoutBody)
{
	// No body is a null stream, an empty type and the length -1. An empty raw text is something
	// else: it has a stream and the length 0.
	auto [stream, type, length] = fView->Body();
	EXPECT_EQ(stream, nullptr);
	EXPECT_EQ(type, "");
	EXPECT_EQ(length, -1);
	EXPECT_TRUE(BodyRows().empty());
	EXPECT_TRUE(Find<QRadioButton>("none")->isChecked());
	EXPECT_EQ(Find<QStackedWidget>("bodyCards")->currentIndex(), RequestBodyView::kCardNone);
	EXPECT_EQ(Mime()->text(), QStringLiteral("text/plain"));
	EXPECT_FALSE(Mime()->isEnabled());
	// The cards by their names; the raw text inside its scroll view.
	for (const char* card : {"noBodyGroup", "rawBodyGroup", "fileBodyGroup"})
		EXPECT_EQ(Find<QWidget>(card)->parentWidget(), Find<QStackedWidget>("bodyCards")) << card;
	const QWidget* scroll = Find<QWidget>("rawBodyScroll");
	ASSERT_NE(scroll, nullptr);
	EXPECT_TRUE(scroll->isAncestorOf(Find<QPlainTextEdit>("request_body_text")));
}


TEST_F(RequestBodyViewTest, RawGivesTheTextAsItStandsWhenAsked)
{
	Click("raw");
	EXPECT_EQ(Find<QStackedWidget>("bodyCards")->currentIndex(), RequestBodyView::kCardRaw);
	const std::vector<QString> rows = {"Content-Type=text/plain",
		"Content-Length=<calculated by system>"};
	EXPECT_EQ(BodyRows(), rows);

	{
		auto [stream, type, length] = fView->Body();
		ASSERT_NE(stream, nullptr);
		EXPECT_EQ(type, "text/plain");
		EXPECT_EQ(length, 0);
		EXPECT_EQ(ReadAll(stream.get()), QByteArray());
	}

	QPlainTextEdit* text = Find<QPlainTextEdit>("request_body_text");
	text->setFocus();
	type_text(text, QString::fromUtf8("{\"name\": \"Ren\xc3\xa9\"}"));
	auto [stream, type, length] = fView->Body();
	// Later edits do not reach a body already handed out.
	type_text(text, QStringLiteral(" tail"));
	ASSERT_NE(stream, nullptr);
	// The length counts UTF-8 bytes, not characters: the text has 16 characters, and the accented
	// one takes two bytes, which makes 17. The tail typed after Body() would have added five.
	EXPECT_EQ(length, 17);
	EXPECT_EQ(ReadAll(stream.get()), QByteArray("{\"name\": \"Ren\xc3\xa9\"}"));
}


TEST_F(RequestBodyViewTest, PresetSetsTheTypeAndTheRowsShowIt)
{
	Click("raw");
	ChooseType(QStringLiteral("JSON"));

	EXPECT_EQ(Mime()->text(), QStringLiteral("application/json"));
	// Only the custom choice opens the field for typing; a preset fills it and leaves it disabled.
	EXPECT_FALSE(Mime()->isEnabled());
	EXPECT_EQ(std::get<1>(fView->Body()), "application/json");
	// The list shows the type that will be sent.
	const std::vector<QString> rows = {"Content-Type=application/json",
		"Content-Length=<calculated by system>"};
	EXPECT_EQ(BodyRows(), rows);

	ChooseType(QStringLiteral("XML"));
	EXPECT_EQ(std::get<1>(fView->Body()), "application/xml");
	EXPECT_EQ(BodyRows().front(), QStringLiteral("Content-Type=application/xml"));
	ChooseType(QStringLiteral("Plain Text"));
	EXPECT_EQ(std::get<1>(fView->Body()), "text/plain");
	EXPECT_EQ(BodyRows().front(), QStringLiteral("Content-Type=text/plain"));
	// Three type changes in a row have updated the same two rows and added none.
	EXPECT_EQ(BodyRows().size(), 2u);

	// While another card is shown no body is sent, and no row comes back.
	Click("none");
	// The menu works while None is chosen, but the new type is only remembered. It shows up in the
	// rows once Raw is chosen again.
	ChooseType(QStringLiteral("JSON"));
	EXPECT_TRUE(BodyRows().empty());
	Click("raw");
	EXPECT_EQ(BodyRows().front(), QStringLiteral("Content-Type=application/json"));
}


TEST_F(RequestBodyViewTest, InvalidCustomTypeIsMarkedAndRefused)
{
	Click("raw");
	ChooseType(QString::fromUtf8("Custom\xe2\x80\xa6"));
	EXPECT_TRUE(Mime()->isEnabled());
	EXPECT_EQ(Mime()->text(), QStringLiteral("text/plain")) << "the text does not change";

	CommitMime("not a type");
	EXPECT_TRUE(is_marked_invalid(Mime()));
	EXPECT_TRUE(BodyRows().empty());
	// Body() reports a bad custom type by throwing, so a caller cannot mistake it for the null
	// stream that stands for no body.
	EXPECT_THROW(fView->Body(), RequestBodyView::InvalidCustomMimeType);

	// A preset replaces the text and brings the rows back; the mark stays until
	// a good custom edit.
	ChooseType(QStringLiteral("XML"));
	EXPECT_EQ(Mime()->text(), QStringLiteral("application/xml"));
	EXPECT_FALSE(Mime()->isEnabled());
	EXPECT_TRUE(is_marked_invalid(Mime()));
	EXPECT_EQ(BodyRows().front(), QStringLiteral("Content-Type=application/xml"));
	// The mark alone does not block sending: the field is still marked here, yet Body() accepts
	// the preset's type.
	EXPECT_EQ(std::get<1>(fView->Body()), "application/xml");

	ChooseType(QString::fromUtf8("Custom\xe2\x80\xa6"));
	CommitMime("text/csv; charset=utf-8");
	EXPECT_FALSE(is_marked_invalid(Mime()));
	const std::vector<QString> rows = {"Content-Type=text/csv; charset=utf-8",
		"Content-Length=<calculated by system>"};
	EXPECT_EQ(BodyRows(), rows);
	EXPECT_EQ(std::get<1>(fView->Body()), "text/csv; charset=utf-8");

	// Raw chosen again while the custom text is invalid clears the rows.
	CommitMime("text/");
	// Nothing follows the slash, so this type is invalid too. Going to None and back must not
	// announce rows for it.
	Click("none");
	Click("raw");
	EXPECT_TRUE(BodyRows().empty());
	EXPECT_THROW(fView->Body(), RequestBodyView::InvalidCustomMimeType);
}


TEST_F(RequestBodyViewTest, FileWithoutSelectionIsRefused)
{
	// Raw is chosen first so that its two rows are in the list; changing to File without a
	// selection has to take them away again.
	Click("raw");
	Click("file");
	EXPECT_EQ(Find<QStackedWidget>("bodyCards")->currentIndex(), RequestBodyView::kCardFile);
	EXPECT_TRUE(BodyRows().empty());
	EXPECT_THROW(fView->Body(), RequestBodyView::NoFileSelected);
}


TEST_F(RequestBodyViewTest, ChosenFileIsShownAnnouncedAndSentAtItsRecordedSize)
{
	const QByteArray content(1234, 'x');
	const QString path = WriteFile("notes.txt", content);
	Click("file");
	SelectFile(path);

	EXPECT_EQ(Find<QLabel>("fileSizeView")->text(), QStringLiteral("1234 bytes"));
	// And as people read it.
	EXPECT_EQ(Find<QLabel>("fileSizeReadable")->text(), QStringLiteral("1.2 KiB (1,234 bytes)"));
	EXPECT_EQ(Find<QLabel>("fileNameView")->text(), QStringLiteral("notes.txt"));
	EXPECT_EQ(Find<QLabel>("fileMimeTypeView")->text(), QStringLiteral("text/plain"));
	// For a file the size is known as soon as it is chosen, so Content-Length shows the number,
	// where raw text shows only that it will be calculated.
	const std::vector<QString> rows = {"Content-Type=text/plain", "Content-Length=1234"};
	EXPECT_EQ(BodyRows(), rows);

	// The file grows after it was chosen: the recorded length is what is sent.
	{
		QFile file(path);
		ASSERT_TRUE(file.open(QIODevice::Append));
		// The file now has 2000 bytes, 766 more than were recorded.
		file.write(QByteArray(766, 'y'));
	}
	auto [stream, type, length] = fView->Body();
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(type, "text/plain");
	EXPECT_EQ(length, 1234);
	// Only the first 1234 bytes are compared, so the test holds whether or not the stream itself
	// stops at the recorded length.
	EXPECT_EQ(ReadAll(stream.get()).left(1234), content);

	// None and back: the rows come back without choosing the file again.
	Click("none");
	EXPECT_TRUE(BodyRows().empty());
	Click("file");
	EXPECT_EQ(BodyRows(), rows);
	EXPECT_EQ(Alert(), nullptr);
}


TEST_F(RequestBodyViewTest, FileThatCannotBeReadChangesNothing)
{
	const QString path = WriteFile("data.json", QByteArray("{\"a\":1}"));
	Click("file");
	SelectFile(path);
	// These rows belong to the good file and are compared again after each failed selection.
	const std::vector<QString> rows = BodyRows();
	ASSERT_EQ(rows.size(), 2u);

	// One path does not exist and the other is a directory. Both must raise the same alert and
	// leave the earlier selection in force.
	for (const QString& bad : {fDirectory.filePath(QStringLiteral("missing.bin")),
			fDirectory.path()}) {
		SCOPED_TRACE(bad.toStdString());
		SelectFile(bad);

		QMessageBox* alert = Alert();
		ASSERT_NE(alert, nullptr);
		EXPECT_TRUE(alert->isVisible());
		EXPECT_EQ(alert->windowTitle(), QStringLiteral("No File Access"));
		EXPECT_EQ(alert->text(),
			QStringLiteral("There was an error getting the details of the selected file."));
		ASSERT_EQ(alert->buttons().size(), 1);
		EXPECT_EQ(alert->buttons().front()->text(), QStringLiteral("Ok"));
		// Alert() returns the first box it finds, so this one has to go before the next path is
		// tried.
		delete alert;

		EXPECT_EQ(Find<QLabel>("fileNameView")->text(), QStringLiteral("data.json"));
		EXPECT_EQ(Find<QLabel>("fileSizeView")->text(), QStringLiteral("7 bytes"));
		// A file of 7 bytes leaves the readable label empty; the plain byte count is all that is
		// shown.
		EXPECT_EQ(Find<QLabel>("fileSizeReadable")->text(), QString());
		EXPECT_EQ(BodyRows(), rows);
		EXPECT_EQ(std::get<2>(fView->Body()), 7);
	}

	// The file vanishes after it was chosen: Body() cannot open it.
	ASSERT_TRUE(QFile::remove(path));
	EXPECT_THROW(fView->Body(), RequestBodyView::FileAccessError);
}


TEST_F(RequestBodyViewTest, SelectButtonOpensThePanelWithoutBlocking)
{
	const QString path = WriteFile("page.html", QByteArray("<html></html>"));
	Click("file");
	QTest::mouseClick(Find<QPushButton>("selectFile"), Qt::LeftButton);

	// Reaching this line while the panel is visible shows that the click returned at once and did
	// not wait for the panel to close.
	QFileDialog* panel = fView->findChild<QFileDialog*>();
	ASSERT_NE(panel, nullptr);
	EXPECT_TRUE(panel->isVisible());
	// The signal is emitted by hand in place of a choice in the panel, so the panel stays open
	// until reject() below.
	emit panel->fileSelected(path);
	process_events();

	EXPECT_EQ(Find<QLabel>("fileNameView")->text(), QStringLiteral("page.html"));
	// The content is a 6-byte opening tag and a 7-byte closing tag, 13 bytes in all.
	EXPECT_EQ(BodyRows().back(), QStringLiteral("Content-Length=13"));
	panel->reject();
}

} // namespace
