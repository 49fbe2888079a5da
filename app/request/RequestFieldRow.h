// One row of the request fields list: a field name and value, whether the program
// maintains it (a system row, shown with "Yes" and never sent as a user field),
// and which editor owns it.
#pragma once

#include <Support/String.h>

class RequestFieldRow {
public:
	// A user row (system false) or a Host/Connection row (system true), tag 0.
	RequestFieldRow(const char* key, const char* value, bool system);
	// A system row owned by the editor that `tag` names.
	RequestFieldRow(const char* key, const char* value, uint32 tag);

	const BString& Key() const { return fKey; }
	const BString& Value() const { return fValue; }
	bool IsSystem() const { return fSystem; }
	uint32 Tag() const { return fTag; }

	void SetValue(BString value);

	// The text of column 0 (key), 1 (value) or 2 ("Yes" for a system row).
	const char* FieldText(int column) const;

private:
	BString fKey;
	BString fValue;
	bool fSystem;
	uint32 fTag;
};
