/*
 * Implements the indexed access, search and joining of the list; an index out of range changes
 * nothing and yields false or an empty string.
 */
#include "StringList.h"

#include <algorithm>

bool
BStringList::Add(const BString& string, int32 index)
{
	// An index equal to the count appends: with 3 strings, 0 to 3 are accepted.
	if (index < 0 || index > CountStrings())
		return false;
	fStrings.insert(fStrings.begin() + index, string);
	return true;
}


bool
BStringList::Remove(int32 index)
{
	if (index < 0 || index >= CountStrings())
		return false;
	fStrings.erase(fStrings.begin() + index);
	return true;
}


BString
BStringList::StringAt(int32 index) const
{
	if (index < 0 || index >= CountStrings())
		return BString();
	return fStrings[static_cast<size_t>(index)];
}


bool
BStringList::HasString(const BString& string) const
{
	return IndexOf(string) >= 0;
}


int32
BStringList::IndexOf(const BString& string) const
{
	// Linear and byte-exact; of duplicates, the first one's index is returned.
	auto it = std::find(fStrings.begin(), fStrings.end(), string);
	return it == fStrings.end() ? -1 : static_cast<int32>(it - fStrings.begin());
}


BString
BStringList::Join(const char* separator) const
{
	BString result;
	for (size_t i = 0; i < fStrings.size(); i++) {
		if (i > 0)
			result << separator;
		result << fStrings[i];
	}
	return result;
}
