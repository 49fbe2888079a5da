// What the program keeps between runs (where the user left the line between the
// window's halves, the folder a body was last saved in): the user's settings of
// the program, under its name. Nothing else is stored.
#pragma once

#include <QSettings>

#include <memory>

std::unique_ptr<QSettings> open_app_settings();
