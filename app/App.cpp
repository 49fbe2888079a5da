// The application object.
#include "App.h"

#include "MainWindow.h"


// Sets the application's names, then shows the window; Run() then enters the event loop.
App::App(int& argc, char** argv)
	:
	QApplication(argc, argv)
{
	setApplicationName(QStringLiteral("Brevan"));
	setApplicationDisplayName(QStringLiteral("Brevan"));
	setDesktopFileName(QString::fromUtf8(kDesktopFileName));

	fWindow = std::make_unique<MainWindow>();
	fWindow->show();
}


// Destroys the window before the QApplication base, which widgets need.
App::~App() = default;


int
App::Run()
{
	return exec();
}
