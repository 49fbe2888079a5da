// The main of the view tests: one QApplication for all tests of the executable,
// on the offscreen platform unless the environment asks for another one.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>


int
main(int argc, char** argv)
{
	// Also when the binary is started by hand or listed for test discovery.
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	// What the window remembers between runs goes to a store of this run's own,
	// never to the user's.
	QTemporaryDir configuration;
	qputenv("XDG_CONFIG_HOME", configuration.path().toUtf8());
	::testing::InitGoogleTest(&argc, argv);
	QApplication application(argc, argv);
	return RUN_ALL_TESTS();
}
