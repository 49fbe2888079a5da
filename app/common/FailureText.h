// What ended a request, in a few words for the status line: the error's message
// and, when the error has one, its detail or the system's text for its code
// ("Network error during operation: Connection refused"). The full text with its
// origin stays the debug log's.
#pragma once

#include <Support/String.h>

#include <exception>

BString failure_text(const std::exception_ptr& error);
