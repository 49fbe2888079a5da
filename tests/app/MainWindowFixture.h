// The fixture of the main window's suites: a window on the offscreen platform,
// nginx for the suite, a temporary directory of the test's own for the body
// files, and the helpers that drive the window through its controls and read
// what it shows.
#pragma once

#include "ViewTestSupport.h"

#include <DebugLogModel.h>
#include <MainWindow.h>
#include <ResponseTabView.h>

#include <NetworkMisc.h>

#include "TestServers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr int kTimeoutMsecs = 10000;
inline const QString kInitialStatus = QStringLiteral("Enter the URL and click Send to get a response");

inline std::string
Std(const QString& text)
{
	return text.toStdString();
}


class MainWindowFixture : public ::testing::Test {
public:
	static void SetUpTestSuite() { sNginx = new TestServers::NginxServer(); }

	static void TearDownTestSuite()
	{
		delete sNginx;
		sNginx = nullptr;
	}

	void SetUp() override
	{
		// Temporary body files go to a directory of the test's own, where they can
		// be counted.
		fTemporary = std::make_unique<TestServers::TempDirectory>("window-tmp");
		if (const char* previous = std::getenv("TMPDIR"))
			fPreviousTmpdir = previous;
		SetTmpdir(fTemporary->Path());
		// The history of the test's own, never the user's.
		if (const char* previous = std::getenv("XDG_DATA_HOME"))
			fPreviousDataHome = previous;
		setenv("XDG_DATA_HOME", fFiles->File("data").c_str(), 1);
		fWindow = std::make_unique<MainWindow>();
		fWindow->show();
		process_events();
	}

	void TearDown() override
	{
		if (fWindow != nullptr) {
			for (QMessageBox* box : fWindow->findChildren<QMessageBox*>())
				delete box;
		}
		fWindow.reset();
		process_events();
		if (fPreviousTmpdir.has_value())
			setenv("TMPDIR", fPreviousTmpdir->c_str(), 1);
		else
			unsetenv("TMPDIR");
		if (fPreviousDataHome.has_value())
			setenv("XDG_DATA_HOME", fPreviousDataHome->c_str(), 1);
		else
			unsetenv("XDG_DATA_HOME");
	}

	static void SetTmpdir(const std::string& path) { setenv("TMPDIR", path.c_str(), 1); }

	template<typename Widget>
	Widget* Find(const char* name, const QWidget* root = nullptr) const
	{
		const QWidget* parent = root != nullptr ? root : fWindow.get();
		Widget* widget = parent->findChild<Widget*>(QString::fromUtf8(name));
		EXPECT_NE(widget, nullptr) << name;
		return widget;
	}

	QLineEdit* Url() const { return Find<QLineEdit>("url"); }
	QPushButton* SendButton() const { return Find<QPushButton>("send"); }
	QString Status() const { return Find<QLabel>("status")->text(); }
	// What the status line says beside the status: " · " before each note.
	std::string Notes() const { return Find<QLabel>("status_notes")->text().toStdString(); }
	ResponseTabView* Response() const { return fWindow->findChild<ResponseTabView*>(); }
	QLabel* BodyNotice() const { return Find<QLabel>("body_notice"); }
	QString BodyText() const { return Find<QPlainTextEdit>("body_text", Response())->toPlainText(); }
	BodyViewType Card() const { return Response()->CurrentBodyView(); }
	QFileDialog* SavePanel() const { return fWindow->findChild<QFileDialog*>("savePanel"); }

	void Click(QAbstractButton* button)
	{
		QTest::mouseClick(button, Qt::LeftButton);
		process_events();
	}

	void SaveBodyToDisk(bool on) { Find<QCheckBox>("saveResponseBody")->setChecked(on); }

	// Brings the request editor's tab to the front, as the user does before using
	// its controls.
	template<typename View>
	View* ShowEditor()
	{
		View* view = fWindow->findChild<View*>();
		Find<QTabWidget>("request_view")->setCurrentWidget(view);
		process_events();
		return view;
	}

	void Send(const std::string& url)
	{
		Url()->setText(QString::fromStdString(url));
		Click(SendButton());
	}

	// Sends and waits until the window is idle again.
	void Fetch(const std::string& url)
	{
		Send(url);
		ASSERT_TRUE(WaitUntilIdle()) << Std(Status());
	}

	bool WaitUntil(const std::function<bool()>& condition)
	{
		return QTest::qWaitFor(condition, kTimeoutMsecs);
	}

	// The request has ended and its body is on display in full (a large body is
	// laid out and shown in slices after the request's end).
	bool WaitUntilIdle()
	{
		return WaitUntil([this]() {
			return SendButton()->text() == QStringLiteral("Send") && !Response()->Body()->IsBusy();
		});
	}

	bool WaitForEvent(const char* event)
	{
		return WaitUntil([this, event]() {
			for (const auto& [name, text] : DebugRows()) {
				if (name == QString::fromUtf8(event))
					return true;
			}
			return false;
		});
	}

	void Post(BMessage message, const BMessenger& target)
	{
		target.SendMessage(std::move(message));
		process_events();
	}

	void Post(BMessage message) { Post(std::move(message), fWindow->Messenger()); }

	// (event, text) of every row of the debug log, in order: the session's events,
	// or with `requestRows` only the rows that show the request as it went out.
	std::vector<std::pair<QString, QString>> DebugRows(bool requestRows = false) const
	{
		Response()->FlushDebugMessages();
		const QAbstractItemModel* model = Find<QTreeView>("Debug", Response())->model();
		std::vector<std::pair<QString, QString>> rows;
		for (int row = 0; row < model->rowCount(); row++) {
			const QString text = model->index(row, DebugLogModel::kMessageColumn).data().toString();
			if (text.startsWith(QStringLiteral("INFO: Request")) != requestRows)
				continue;
			rows.emplace_back(model->index(row, DebugLogModel::kEventColumn).data().toString(),
				text);
		}
		return rows;
	}

	std::vector<std::string> Events() const
	{
		std::vector<std::string> events;
		for (const auto& [name, text] : DebugRows())
			events.push_back(Std(name));
		return events;
	}

	std::vector<std::string> HeaderRows() const
	{
		const QAbstractItemModel* model = Find<QTreeView>("Header Fields", Response())->model();
		std::vector<std::string> rows;
		for (int row = 0; row < model->rowCount(); row++) {
			rows.push_back(Std(model->index(row, 0).data().toString() + QLatin1Char('=')
				+ model->index(row, 1).data().toString()));
		}
		return rows;
	}

	std::vector<QMessageBox*> Alerts() const
	{
		std::vector<QMessageBox*> alerts;
		for (QMessageBox* box : fWindow->findChildren<QMessageBox*>()) {
			if (box->isVisible())
				alerts.push_back(box);
		}
		return alerts;
	}

	// The names in the temporary directory.
	std::vector<std::string> TemporaryFiles() const
	{
		std::vector<std::string> names;
		DIR* directory = opendir(fTemporary->Path().c_str());
		if (directory == nullptr)
			return names;
		while (dirent* entry = readdir(directory)) {
			const std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		closedir(directory);
		return names;
	}

	std::string TemporaryFile() const
	{
		std::vector<std::string> names = TemporaryFiles();
		EXPECT_THAT(names, ::testing::SizeIs(1));
		return names.empty() ? std::string() : fTemporary->File(names.front());
	}

	// Answers the next question box that opens (the save panel asks before it
	// replaces a file) with `answer`; it runs in the box's own event loop.
	void AnswerNextQuestion(QMessageBox::StandardButton answer)
	{
		QTimer* timer = new QTimer(fWindow.get());
		timer->setInterval(10);
		QObject::connect(timer, &QTimer::timeout, timer, [timer, answer]() {
			for (QWidget* widget : QApplication::topLevelWidgets()) {
				QMessageBox* box = qobject_cast<QMessageBox*>(widget);
				if (box == nullptr || !box->isVisible() || box->button(answer) == nullptr)
					continue;
				timer->stop();
				timer->deleteLater();
				box->button(answer)->click();
				return;
			}
		});
		timer->start();
	}

	static BMessage SaveRequest(const std::string* directory, const std::string* name)
	{
		BMessage message(B_SAVE_REQUESTED);
		if (directory != nullptr) {
			const entry_ref ref(directory->c_str());
			message.AddRef("directory", &ref);
		}
		if (name != nullptr)
			message.AddString("name", name->c_str());
		return message;
	}

	static std::string SmallUrl() { return sNginx->BaseUrl() + "/small.txt"; }

	inline static TestServers::NginxServer* sNginx = nullptr;
	// Made before TMPDIR points into fTemporary: files of the test's own.
	std::unique_ptr<TestServers::TempDirectory> fFiles = std::make_unique<TestServers::TempDirectory>("window-files");
	std::unique_ptr<TestServers::TempDirectory> fTemporary;
	std::optional<std::string> fPreviousTmpdir;
	std::optional<std::string> fPreviousDataHome;
	std::unique_ptr<MainWindow> fWindow;
};

