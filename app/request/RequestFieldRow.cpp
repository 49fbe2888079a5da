// One row of the request fields list.
#include "RequestFieldRow.h"

#include "FieldMessages.h"


RequestFieldRow::RequestFieldRow(const char* key, const char* value, bool system)
	:
	fKey(key),
	fValue(value),
	fSystem(system),
	fTag(FIELD_TAG_RESERVED)
{
}


RequestFieldRow::RequestFieldRow(const char* key, const char* value, uint32 tag)
	:
	fKey(key),
	fValue(value),
	fSystem(true),
	fTag(tag)
{
}


void
RequestFieldRow::SetValue(BString value)
{
	fValue = std::move(value);
}


const char*
RequestFieldRow::FieldText(int column) const
{
	switch (column) {
		case 0:
			return fKey.String();
		case 1:
			return fValue.String();
		case 2:
			return fSystem ? "Yes" : "";
	}
	return "";
}
