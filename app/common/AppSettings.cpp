// The program's settings store.
#include "AppSettings.h"


std::unique_ptr<QSettings>
open_app_settings()
{
	// Named explicitly, so that every executable that shows the window (the
	// program, its tests, the benchmarks) finds the same store.
	return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
		QStringLiteral("ostrik"), QStringLiteral("Brevan"));
}
