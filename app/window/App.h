// The application object: registers the program under its name and signature,
// opens the main window and runs the event loop until the window is closed.
#pragma once

#include <QApplication>

#include <memory>

class MainWindow;

class App : public QApplication {
	Q_OBJECT

public:
	static constexpr const char* kSignature = "application/x-vnd.ostrik-Brevan";

	// Qt takes the arguments it knows (-platform, -display ...); the program
	// itself reads none.
	App(int& argc, char** argv);
	~App() override;

	// Runs the event loop; returns when the application quits.
	int Run();

	MainWindow* Window() const { return fWindow.get(); }

private:
	// Destroyed before the application object, so that the window's teardown
	// (temporary file, session threads) runs while Qt is still there.
	std::unique_ptr<MainWindow> fWindow;
};
