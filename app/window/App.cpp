// The application object.
#include "App.h"

#include "MainWindow.h"

#include <QIcon>


App::App(int& argc, char** argv)
	:
	QApplication(argc, argv)
{
	setApplicationName(QStringLiteral("Brevan"));
	// The desktop entry and the icon are installed under the signature's subtype,
	// "x-vnd.ostrik-Brevan"; the desktop name ties the windows to that entry.
	const QString desktopName = QString::fromUtf8(kSignature).section(QLatin1Char('/'), 1);
	setDesktopFileName(desktopName);
	setWindowIcon(QIcon::fromTheme(desktopName));

	fWindow = std::make_unique<MainWindow>();
	fWindow->show();
}


App::~App() = default;


int
App::Run()
{
	return exec();
}
