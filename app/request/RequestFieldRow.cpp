// One row of the request fields list.
#include "RequestFieldRow.h"

#include "FieldMessages.h"

#include <HttpFields.h>
#include <HttpRequest.h>

using namespace BPrivate::Network;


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
RequestFieldRow::SetKey(BString key)
{
	fKey = std::move(key);
}


void
RequestFieldRow::SetValue(BString value)
{
	fValue = std::move(value);
}


void
RequestFieldRow::SetEnabled(bool enabled)
{
	fEnabled = enabled;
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


BString
RequestFieldRow::RefusalReason() const
{
	BString reason;
	if (fSystem || !fEnabled)
		return reason;
	// The library's own judgement, so that the list and Send never disagree.
	BHttpFields fields;
	try {
		fields.AddField(std::string_view(fKey), std::string_view(fValue));
	} catch (const BHttpFields::InvalidInput&) {
		reason << "\"" << fKey << ": " << fValue << "\" is not a valid header field: a request "
			"with it is refused when it is sent.";
		return reason;
	}
	try {
		BHttpRequest().SetFields(fields);
	} catch (const BHttpFields::InvalidInput&) {
		reason << "The request writes " << fKey << " itself: a request with this field is "
			"refused when it is sent. Remove the field or switch it off.";
	}
	return reason;
}
