// An ordered list of strings.
#pragma once

#include <Support/String.h>

#include <initializer_list>
#include <vector>

// Keeps strings in a vector in insertion order, duplicates included. Indexes start at 0 and shift
// when a string is inserted or removed before them, so a stored index does not survive such
// changes.
class BStringList {
public:
	BStringList() = default;
	BStringList(std::initializer_list<BString> strings) : fStrings(strings) {}

	bool Add(const BString& string) { fStrings.push_back(string); return true; }
	bool Add(const BString& string, int32 index);
	bool Remove(int32 index);
	void MakeEmpty() { fStrings.clear(); }

	int32 CountStrings() const { return static_cast<int32>(fStrings.size()); }
	bool IsEmpty() const { return fStrings.empty(); }
	// An empty string for an index out of range.
	BString StringAt(int32 index) const;
	bool HasString(const BString& string) const;
	int32 IndexOf(const BString& string) const;
	BString Join(const char* separator) const;

	// Order matters: the same strings in another sequence are not equal.
	bool operator==(const BStringList& other) const { return fStrings == other.fStrings; }

private:
	std::vector<BString> fStrings;
};
