// MIME types. Only the validity test lives here; guessing a file's type is the
// front end's (it has a MIME database).
#pragma once

#include <Support/SupportDefs.h>

class BMimeType {
public:
	// The media-type grammar of RFC 6838 / RFC 9110: type "/" subtype, each a
	// restricted-name (a letter or digit first, then letters, digits and
	// ! # $ & - ^ _ . +, at most 127 bytes), then any number of parameters
	// ";" name "=" value with optional blanks around the ";", where a value is a
	// token or a quoted string.
	static bool IsValid(const char* mimeType);
};
