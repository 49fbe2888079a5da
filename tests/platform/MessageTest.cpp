// BMessage: typed fields, the statuses of a failed lookup, defaults, replacing,
// and copies that do not share their fields.
#include <Application/Message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks a container of named, typed values through its public calls. Values go in with the Add
// and Replace calls and come back either through Find, which reports a status and fills an output,
// or through Get, which returns a default when the lookup fails. A name holds one or more values
// of a single type, reached by index. Later tests change, remove, copy and move fields and then
// read everything back, since one change can shift the storage of its neighbours. The two codes
// only fill the what member, to show that it travels with the fields.
constexpr uint32 kTestCode = 0x54455354;     // 'TEST'
constexpr uint32 kOriginalCode = 0x4F524947; // 'ORIG'


// One value of every type, added under its own name; each row checks the round
// trip, the recorded type and that every other type's lookup is refused.
TEST(MessageTest, EveryTypeRoundTripsAndRefusesOtherTypes)
{
	BMessage message(kTestCode);
	entry_ref ref("/tmp/some file");
	ASSERT_EQ(message.AddBool("bool", true), B_OK);
	ASSERT_EQ(message.AddInt8("int8", -8), B_OK);
	ASSERT_EQ(message.AddInt16("int16", -1600), B_OK);
	// The integer limits are used from here on because a value narrowed or given the wrong sign on
	// the way would not come back equal.
	ASSERT_EQ(message.AddInt32("int32", INT32_MIN), B_OK);
	ASSERT_EQ(message.AddInt64("int64", INT64_MAX), B_OK);
	ASSERT_EQ(message.AddUInt32("uint32", UINT32_MAX), B_OK);
	ASSERT_EQ(message.AddUInt64("uint64", UINT64_MAX), B_OK);
	ASSERT_EQ(message.AddDouble("double", 2.5), B_OK);
	ASSERT_EQ(message.AddString("string", "text"), B_OK);
	ASSERT_EQ(message.AddRef("ref", &ref), B_OK);

	// The numbers and the flag start out different from what was stored, so a Find that returned
	// B_OK without writing its output would be caught by the next check.
	bool b = false;
	int8 i8 = 0;
	int16 i16 = 0;
	int32 i32 = 0;
	int64 i64 = 0;
	uint32 u32 = 0;
	uint64 u64 = 0;
	double d = 0;
	BString s;
	entry_ref r;
	EXPECT_EQ(message.FindBool("bool", &b), B_OK);
	EXPECT_TRUE(b);
	EXPECT_EQ(message.FindInt8("int8", &i8), B_OK);
	EXPECT_EQ(i8, -8);
	EXPECT_EQ(message.FindInt16("int16", &i16), B_OK);
	EXPECT_EQ(i16, -1600);
	EXPECT_EQ(message.FindInt32("int32", &i32), B_OK);
	EXPECT_EQ(i32, INT32_MIN);
	EXPECT_EQ(message.FindInt64("int64", &i64), B_OK);
	EXPECT_EQ(i64, INT64_MAX);
	EXPECT_EQ(message.FindUInt32("uint32", &u32), B_OK);
	EXPECT_EQ(u32, UINT32_MAX);
	EXPECT_EQ(message.FindUInt64("uint64", &u64), B_OK);
	EXPECT_EQ(u64, UINT64_MAX);
	EXPECT_EQ(message.FindDouble("double", &d), B_OK);
	EXPECT_EQ(d, 2.5);
	EXPECT_EQ(message.FindString("string", &s), B_OK);
	EXPECT_EQ(s, "text");
	EXPECT_EQ(message.FindRef("ref", &r), B_OK);
	EXPECT_EQ(r, ref);

	// Pairs each field with its recorded type, so that the loop can try the lookups of other types
	// on it and skip the one that fits.
	const struct {
		const char* name;
		type_code type;
	} kCases[] = {
		{"bool", B_BOOL_TYPE}, {"int8", B_INT8_TYPE}, {"int16", B_INT16_TYPE},
		{"int32", B_INT32_TYPE}, {"int64", B_INT64_TYPE}, {"uint32", B_UINT32_TYPE},
		{"uint64", B_UINT64_TYPE}, {"double", B_DOUBLE_TYPE}, {"string", B_STRING_TYPE},
		{"ref", B_REF_TYPE},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.name);
		type_code type = 0;
		int32 count = 0;
		EXPECT_EQ(message.GetInfo(c.name, &type, &count), B_OK);
		EXPECT_EQ(type, c.type);
		EXPECT_EQ(count, 1);
		EXPECT_TRUE(message.HasField(c.name, c.type));
		// B_ANY_TYPE asks only whether the name exists.
		EXPECT_TRUE(message.HasField(c.name, B_ANY_TYPE));

		// Every lookup of another type is B_BAD_TYPE and leaves the output alone.
		if (c.type != B_BOOL_TYPE) {
			// Starts as true so that an output cleared on failure would be noticed.
			bool value = true;
			EXPECT_EQ(message.FindBool(c.name, &value), B_BAD_TYPE);
			EXPECT_TRUE(value);
		}
		// This covers int8 and int16 too: their values would fit an int32, yet they are refused
		// and not widened.
		if (c.type != B_INT32_TYPE) {
			int32 value = 7;
			EXPECT_EQ(message.FindInt32(c.name, &value), B_BAD_TYPE);
			EXPECT_EQ(value, 7);
		}
		if (c.type != B_INT64_TYPE) {
			int64 value = 7;
			EXPECT_EQ(message.FindInt64(c.name, &value), B_BAD_TYPE);
		}
		if (c.type != B_STRING_TYPE) {
			BString value("kept");
			EXPECT_EQ(message.FindString(c.name, &value), B_BAD_TYPE);
			EXPECT_EQ(value, "kept");
			EXPECT_FALSE(message.HasString(c.name));
		}
		if (c.type != B_REF_TYPE) {
			entry_ref value;
			EXPECT_EQ(message.FindRef(c.name, &value), B_BAD_TYPE);
		}
	}
	// Ten adds under ten names; the failed lookups must not have created any field.
	EXPECT_EQ(message.CountNames(), 10);
	EXPECT_EQ(message.what, kTestCode);
}


TEST(MessageTest, MissingNamesIndicesAndNullArguments)
{
	BMessage message;
	// A second add under the same name appends, so "n" holds 1 at index 0 and 2 at index 1.
	message.AddInt32("n", 1);
	message.AddInt32("n", 2);

	int32 value = -1;
	EXPECT_EQ(message.FindInt32("absent", &value), B_NAME_NOT_FOUND);
	EXPECT_EQ(message.FindInt32("n", 1, &value), B_OK);
	EXPECT_EQ(value, 2);
	// Two values make index 2 the first one out of range. A bad index is told apart from a missing
	// name, which gives B_NAME_NOT_FOUND.
	EXPECT_EQ(message.FindInt32("n", 2, &value), B_BAD_INDEX);
	EXPECT_EQ(message.FindInt32("n", -1, &value), B_BAD_INDEX);
	// Still the 2 of the successful lookup: neither failed call wrote to it.
	EXPECT_EQ(value, 2);
	BMessage wideValues;
	wideValues.AddInt64("l", -1);
	// Needs 41 bits, so a value cut to 32 on the way would come back as 0.
	wideValues.AddInt64("l", 1LL << 40);
	int64 wide = 0;
	EXPECT_EQ(wideValues.FindInt64("l", 1, &wide), B_OK);
	EXPECT_EQ(wide, 1LL << 40);
	EXPECT_EQ(wideValues.FindInt64("l", 2, &wide), B_BAD_INDEX);

	type_code type;
	int32 count;
	EXPECT_EQ(message.GetInfo("absent", &type, &count), B_NAME_NOT_FOUND);
	EXPECT_EQ(message.GetInfo("n", &type, &count), B_OK);
	EXPECT_EQ(count, 2);
	EXPECT_FALSE(message.HasField("absent"));
	EXPECT_FALSE(message.HasField("n", B_INT64_TYPE));

	EXPECT_EQ(message.AddInt32(nullptr, 1), B_BAD_VALUE);
	// The cast selects the overload for C strings, the one that can be handed a null pointer.
	EXPECT_EQ(message.AddString("s", static_cast<const char*>(nullptr)), B_BAD_VALUE);
	EXPECT_EQ(message.AddRef("r", nullptr), B_BAD_VALUE);
	EXPECT_EQ(message.FindInt32(nullptr, &value), B_BAD_VALUE);
	EXPECT_EQ(message.FindInt32("n", nullptr), B_BAD_VALUE);
	EXPECT_FALSE(message.HasField(nullptr));
	// The refused adds left no field behind.
	EXPECT_EQ(message.CountNames(), 1);
}


TEST(MessageTest, NameKeepsTheTypeOfItsFirstValue)
{
	BMessage message;
	ASSERT_EQ(message.AddInt32("code", 200), B_OK);
	// The 1 would fit an int32, but the type of the call decides, not the value.
	EXPECT_EQ(message.AddInt16("code", 1), B_BAD_TYPE);
	EXPECT_EQ(message.AddString("code", "200"), B_BAD_TYPE);
	// Replacing does not change the type of a field either; it fails and keeps the old value.
	EXPECT_EQ(message.ReplaceString("code", "200"), B_BAD_TYPE);

	type_code type;
	int32 count;
	ASSERT_EQ(message.GetInfo("code", &type, &count), B_OK);
	EXPECT_EQ(type, B_INT32_TYPE);
	EXPECT_EQ(count, 1);
	// The 200 is still there, so the three refused calls neither overwrote nor removed it.
	EXPECT_EQ(message.GetInt32("code", 0), 200);
}


TEST(MessageTest, GettersFallBackOnMissingOrMistypedFields)
{
	BMessage message;
	message.AddBool("flag", false);
	message.AddInt16("short", 299);
	message.AddInt32("int", -5);
	message.AddInt64("long", 1LL << 40);
	message.AddUInt32("type", 0x5F444245);
	message.AddString("text", "value");
	message.AddInt32("number-not-text", 3);

	// The default is the opposite of the stored value, so false can only come from the field.
	EXPECT_FALSE(message.GetBool("flag", true));
	EXPECT_EQ(message.GetInt16("short", 0), 299);
	EXPECT_EQ(message.GetInt32("int", 0), -5);
	EXPECT_EQ(message.GetInt64("long", 0), 1LL << 40);
	EXPECT_EQ(message.GetUInt32("type", 0), 0x5F444245u);
	EXPECT_STREQ(message.GetString("text", "default"), "value");

	EXPECT_TRUE(message.GetBool("absent", true));
	EXPECT_EQ(message.GetInt16("absent", 7), 7);
	EXPECT_EQ(message.GetInt32("absent", 7), 7);
	EXPECT_EQ(message.GetInt64("absent", 7), 7);
	EXPECT_EQ(message.GetUInt32("absent", 7), 7u);
	EXPECT_STREQ(message.GetString("absent", "default"), "default");
	// A null default is handed back as it is, which lets a caller tell an absent string from an
	// empty one.
	EXPECT_EQ(message.GetString("absent", nullptr), nullptr);

	// A value of another type is not converted: an int16 is no int32.
	EXPECT_EQ(message.GetInt32("short", -1), -1);
	// Returning -5 here would mean that the int32 was widened; the default shows it was treated as
	// missing.
	EXPECT_EQ(message.GetInt64("int", -1), -1);
	EXPECT_EQ(message.GetBool("int", true), true);
	EXPECT_STREQ(message.GetString("number-not-text", "default"), "default");
}


TEST(MessageTest, ReplaceChangesTheFirstValueOrAddsTheField)
{
	BMessage message;
	message.AddString("s", "first");
	message.AddString("s", "second");
	// Only the value at index 0 changes; "second" must stay at index 1.
	ASSERT_EQ(message.ReplaceString("s", "changed"), B_OK);
	BString value;
	EXPECT_EQ(message.FindString("s", 0, &value), B_OK);
	EXPECT_EQ(value, "changed");
	EXPECT_EQ(message.FindString("s", 1, &value), B_OK);
	EXPECT_EQ(value, "second");

	// None of these names exists yet, so each Replace has to act as an add.
	EXPECT_EQ(message.ReplaceInt32("i", 4), B_OK);
	EXPECT_EQ(message.ReplaceInt64("l", 5), B_OK);
	EXPECT_EQ(message.ReplaceUInt32("u", 6), B_OK);
	EXPECT_EQ(message.ReplaceBool("b", true), B_OK);
	EXPECT_EQ(message.ReplaceString("t", BString("new")), B_OK);
	EXPECT_EQ(message.GetInt32("i", 0), 4);
	EXPECT_EQ(message.GetInt64("l", 0), 5);
	EXPECT_EQ(message.GetUInt32("u", 0), 6u);
	EXPECT_TRUE(message.GetBool("b", false));
	EXPECT_STREQ(message.GetString("t", ""), "new");

	EXPECT_EQ(message.ReplaceInt32("i", 40), B_OK);
	int32 count;
	type_code type;
	message.GetInfo("i", &type, &count);
	// One value, not two: the second Replace overwrote the first instead of appending to it.
	EXPECT_EQ(count, 1);
	EXPECT_EQ(message.GetInt32("i", 0), 40);
	EXPECT_EQ(message.ReplaceString("t", static_cast<const char*>(nullptr)), B_BAD_VALUE);
}


TEST(MessageTest, StringsAreBinarySafe)
{
	// Five bytes with a zero at index 1, so code that measured by a terminator would keep just the
	// "a".
	const char kBytes[] = {'a', '\0', 'b', '\r', '\n'};
	BString withNul(std::string_view(kBytes, sizeof(kBytes)));
	BMessage message;
	message.AddString("body", withNul);
	BString back;
	ASSERT_EQ(message.FindString("body", &back), B_OK);
	EXPECT_EQ(back.Size(), sizeof(kBytes));
	EXPECT_EQ(back, withNul);

	const char* pointer = nullptr;
	ASSERT_EQ(message.FindString("body", &pointer), B_OK);
	// memcmp compares all five bytes, where a string comparison would stop at the zero byte and
	// miss the rest.
	EXPECT_EQ(std::memcmp(pointer, kBytes, sizeof(kBytes)), 0);
}


TEST(MessageTest, CopiesAndMovesDoNotShareFields)
{
	BMessage original(kOriginalCode);
	original.AddString("name", "one");
	original.AddInt32("n", 1);

	BMessage copy(original);
	// The copy is changed in three ways, by replacing, appending and setting what, and each is
	// then looked for in the original.
	copy.ReplaceString("name", "two");
	copy.AddInt32("n", 2);
	copy.what = kOriginalCode + 1;
	EXPECT_STREQ(original.GetString("name", ""), "one");
	int32 count;
	type_code type;
	original.GetInfo("n", &type, &count);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(original.what, kOriginalCode);

	BMessage assigned;
	assigned = original;
	// Emptying the source after the assignment shows that assigned holds its own fields and does
	// not refer to those of original.
	original.MakeEmpty();
	EXPECT_TRUE(original.IsEmpty());
	EXPECT_STREQ(assigned.GetString("name", ""), "one");

	BMessage moved(std::move(assigned));
	EXPECT_STREQ(moved.GetString("name", ""), "one");
	EXPECT_EQ(moved.what, kOriginalCode);
	// A moved-from message is still usable.
	assigned = BMessage(kOriginalCode + 2);
	EXPECT_EQ(assigned.AddInt32("n", 9), B_OK);
	EXPECT_EQ(assigned.GetInt32("n", 0), 9);
}


// The fields share one block of bytes: a change to one field in the middle moves
// those after it, and a message that outgrows the block inside it moves to the
// heap. Every value must come through all of that, and through copies and moves
// of either kind of message.
TEST(MessageTest, FieldsSurviveChangesInTheMiddleAndGrowingPastTheInlineBlock)
{
	// Much longer than the five characters of "short" it replaces, so the field grows by 295 and
	// "z" behind it has to move.
	const std::string longText(300, 'x');
	BMessage message(kTestCode);
	message.AddInt32("a", 1);
	message.AddString("s", "short");
	message.AddInt64("z", -7);

	// "a" is the first field and others already follow it, so these values have to be fitted in
	// ahead of "s" and "z".
	message.AddInt32("a", 2);
	message.AddInt32("a", 3);
	ASSERT_EQ(message.ReplaceString("s", longText.c_str()), B_OK);
	message.AddString("s", "second");
	// A value read from the message itself, added while the block moves.
	ASSERT_EQ(message.AddString("copy", message.GetString("s", nullptr)), B_OK);

	// Expects the state built above: "a" with 1, 2 and 3, "s" with the long text and "second", "z"
	// with -7, and "copy" last. Adding values to existing names must not have changed the order,
	// so "copy" is at index 3 of four names.
	auto check = [&](const BMessage& m) {
		int32 value = 0;
		for (int32 i = 0; i < 3; i++) {
			EXPECT_EQ(m.FindInt32("a", i, &value), B_OK);
			EXPECT_EQ(value, i + 1);
		}
		BString text;
		EXPECT_EQ(m.FindString("s", 0, &text), B_OK);
		EXPECT_EQ(std::string(text.String()), longText);
		EXPECT_EQ(m.FindString("s", 1, &text), B_OK);
		EXPECT_EQ(text, "second");
		EXPECT_EQ(std::string(m.GetString("copy", "")), longText);
		EXPECT_EQ(m.GetInt64("z", 0), -7);
		EXPECT_EQ(m.CountNames(), 4);
		EXPECT_STREQ(m.NameAt(3), "copy");
		EXPECT_EQ(m.what, kTestCode);
	};
	check(message);
	// From here the same contents pass through copy construction, move construction, copy
	// assignment and move assignment, and are checked after each.
	BMessage copy(message);
	check(copy);
	BMessage moved(std::move(copy));
	check(moved);
	BMessage assigned;
	assigned = moved;
	check(assigned);
	// The target is already full this time, so the move has to replace existing contents and not
	// just fill an empty message.
	assigned = std::move(moved);
	check(assigned);

	// Shrinking a string and removing a field in the middle move the rest back.
	ASSERT_EQ(message.ReplaceString("s", "s"), B_OK);
	// Removing a name takes all its values, here three, and the names behind it move up: "s"
	// becomes index 0 and three names are left.
	ASSERT_EQ(message.RemoveName("a"), B_OK);
	EXPECT_STREQ(message.GetString("s", ""), "s");
	BString second;
	EXPECT_EQ(message.FindString("s", 1, &second), B_OK);
	EXPECT_EQ(second, "second");
	EXPECT_EQ(message.GetInt64("z", 0), -7);
	EXPECT_STREQ(message.NameAt(0), "s");
	EXPECT_EQ(message.CountNames(), 3);

	// A small message moved and copied stays whole in its inline block too.
	BMessage small(kOriginalCode);
	small.AddInt32("url:identifier", 5);
	small.AddInt64("url:numbytes", 8192);
	BMessage smallMoved(std::move(small));
	BMessage smallCopy(smallMoved);
	EXPECT_EQ(smallCopy.GetInt32("url:identifier", 0), 5);
	EXPECT_EQ(smallMoved.GetInt64("url:numbytes", 0), 8192);
	// The move must leave the source empty, not still holding its fields, and the next lines show
	// that it accepts new ones.
	EXPECT_TRUE(small.IsEmpty());
	EXPECT_EQ(small.AddBool("reused", true), B_OK);
	EXPECT_TRUE(small.GetBool("reused", false));
}


TEST(MessageTest, NamesKeepTheirOrderAndCanBeRemoved)
{
	BMessage message;
	message.AddInt32("url:identifier", 1);
	message.AddBool("url:success", true);
	message.AddString("url:hostname", "example.org");
	ASSERT_EQ(message.CountNames(), 3);
	EXPECT_STREQ(message.NameAt(0), "url:identifier");
	EXPECT_STREQ(message.NameAt(2), "url:hostname");
	// Three names give the indices 0 to 2. Outside that range the answer is a null pointer, so a
	// loop can also stop on it.
	EXPECT_EQ(message.NameAt(3), nullptr);
	EXPECT_EQ(message.NameAt(-1), nullptr);

	EXPECT_EQ(message.RemoveName("url:success"), B_OK);
	// A second removal finds nothing and reports it, so success means that a field was really
	// removed.
	EXPECT_EQ(message.RemoveName("url:success"), B_NAME_NOT_FOUND);
	EXPECT_EQ(message.CountNames(), 2);
	// Was at index 2; the gap is closed, so indices taken before a removal are no longer valid for
	// later names.
	EXPECT_STREQ(message.NameAt(1), "url:hostname");

	// The dump names every field and value, for failure messages.
	BString text = message.ToString();
	// FindFirst gives an offset, and 0 is a match at the very start; only a negative result means
	// the text is absent.
	EXPECT_GE(text.FindFirst("url:identifier"), 0);
	// The quotes belong to the expected text: string values are shown between them in the dump.
	EXPECT_GE(text.FindFirst("\"example.org\""), 0);
	EXPECT_LT(text.FindFirst("url:success"), 0);
}

} // namespace
