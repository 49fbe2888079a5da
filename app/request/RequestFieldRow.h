// One row of the request fields list: a field name and value, whether the program
// maintains it (a system row, shown with "Yes" and never sent as a user field),
// and which editor owns it. A user row can be switched off, which keeps it in the
// list without sending it.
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
	// Whether a user row goes into the request; system rows always are.
	bool IsEnabled() const { return fEnabled; }

	void SetKey(BString key);
	void SetValue(BString value);
	void SetEnabled(bool enabled);

	// The text of column 0 (key), 1 (value) or 2 ("Yes" for a system row).
	const char* FieldText(int column) const;

	// Why a request with this user row would be refused when it is sent (the
	// field breaks the field rules, or the request writes it itself); empty when
	// it would not be, for a row switched off and for system rows.
	BString RefusalReason() const;

private:
	BString fKey;
	BString fValue;
	bool fSystem;
	uint32 fTag;
	bool fEnabled = true;
};
