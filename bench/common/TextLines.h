// A text body of short numbered lines, cut to an exact size.
#pragma once

#include <cstddef>
#include <string>

std::string TextLines(size_t size);
