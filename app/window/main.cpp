// Brevan: compose one HTTP or HTTPS request, send it and inspect the response.
#include "App.h"

#include <BodyFiles.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>


// Without a display Qt stops the program with a core dump and several lines about
// its platform plugins; one line that says what to do is better.
static bool
has_display(int argc, char** argv)
{
	for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
		const char* value = std::getenv(name);
		if (value != nullptr && value[0] != '\0')
			return true;
	}
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
			return true;
	}
	return false;
}


int
main(int argc, char** argv)
{
	if (!has_display(argc, argv)) {
		std::fprintf(stderr, "brevan: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
			"start it under Xvfb with: xvfb-run -a %s\n", argv[0]);
		return 1;
	}

	// Body files that a run which was killed could not remove.
	remove_stale_body_files();

	App* app = new App(argc, argv);
	app->Run();
	delete app;
	return 0;
}
