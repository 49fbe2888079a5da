// Lending an object: one borrower at a time, no owner access while lent, and the
// object deleted exactly once by whichever side lets go last, on any thread.
#include "ExclusiveBorrow.h"

#include <Storage/File.h>
#include <Support/DataIO.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace BPrivate::Network;

namespace Geometry {
struct Point {
	int x = 0;
};
} // namespace Geometry

namespace {

constexpr const char* kBorrowOrigin = "void BPrivate::Network::BorrowAdmin::Borrow()";


// What happened to one tracked object: how often it was deleted, and the value it
// held then.
struct Record {
	std::atomic<int> deletions = 0;
	int valueAtDeletion = -1;
};


// Counts its deletions; as a BDataIO it can be lent to the session's target type.
class Tracked : public BDataIO {
public:
	explicit Tracked(Record* record, int value = 0)
		:
		fRecord(record),
		fValue(value)
	{
	}

	~Tracked() override
	{
		// Reading what the borrower wrote last lets ThreadSanitizer check that the
		// deletion is ordered after it.
		fRecord->valueAtDeletion = fValue;
		fRecord->deletions.fetch_add(1);
	}

	ssize_t Write(const void*, size_t size) override
	{
		fValue++;
		return static_cast<ssize_t>(size);
	}

	int Value() const { return fValue; }

private:
	Record* fRecord;
	int fValue;
};


// BDataIO as a second base, so converting the pointer moves it.
struct Padding {
	virtual ~Padding() = default;
	char bytes[24] = {};
};

class TrackedSecondBase : public Padding, public Tracked {
public:
	using Tracked::Tracked;
};


// Types without a name in borrow_type_name.
struct Anonymous {
	int value = 0;
};


template<typename Function>
std::string
BorrowErrorOrigin(Function function)
{
	try {
		function();
	} catch (const BBorrowError& error) {
		EXPECT_STREQ(error.Message(), "BBorrowError");
		return error.Origin();
	}
	ADD_FAILURE() << "no BBorrowError thrown";
	return std::string();
}

} // namespace


TEST(BorrowTest, SecondLendThrowsAndLeavesTheFirstBorrowWorking)
{
	Record record;
	BExclusiveBorrow<Tracked> owner(new Tracked(&record));
	BBorrow<Tracked> first(owner);

	EXPECT_EQ(BorrowErrorOrigin([&] { BBorrow<Tracked> second(owner); }), kBorrowOrigin);

	// The failed attempt neither returned the first borrow nor freed the object.
	ASSERT_TRUE(first.HasValue());
	first->Write("x", 1);
	EXPECT_EQ(first->Value(), 1);
	EXPECT_THROW(owner.operator->(), BBorrowError);
	EXPECT_EQ(record.deletions.load(), 0);

	first.Return();
	EXPECT_EQ(owner->Value(), 1);
	BBorrow<Tracked> third(owner);
	EXPECT_TRUE(third.HasValue());
}


TEST(BorrowTest, OwnerAccessIsRefusedWhileLentAndComesBackAfterReturn)
{
	Record record;
	BExclusiveBorrow<Tracked> owner(new Tracked(&record));
	Tracked* object = owner.operator->();

	{
		BBorrow<BDataIO> borrow(owner);
		EXPECT_THROW(owner.operator->(), BBorrowError);
		EXPECT_TRUE(owner.HasValue()) << "HasValue says nothing about lending";
	}
	EXPECT_EQ(owner.operator->(), object);

	// An early give-back acts as the destructor does and leaves the borrow empty.
	BBorrow<BDataIO> borrow(owner);
	EXPECT_THROW(owner.operator->(), BBorrowError);
	borrow.Return();
	EXPECT_FALSE(borrow.HasValue());
	EXPECT_EQ(borrow.Get(), nullptr);
	EXPECT_THROW(borrow.operator->(), BBorrowError);
	EXPECT_EQ(owner.operator->(), object);
	borrow.Return();
	EXPECT_EQ(owner.operator->(), object) << "a second Return must not change anything";
	EXPECT_EQ(record.deletions.load(), 0);
}


TEST(BorrowTest, LastSideToLetGoDeletesTheObjectOnce)
{
	Record record;

	// Owner first, while lent: the borrower keeps a live object.
	{
		auto borrow = std::make_unique<BBorrow<Tracked>>();
		{
			BExclusiveBorrow<Tracked> owner(new Tracked(&record));
			*borrow = BBorrow<Tracked>(owner);
		}
		EXPECT_EQ(record.deletions.load(), 0);
		(*borrow)->Write("x", 1);
		EXPECT_EQ((*borrow)->Value(), 1);
		borrow.reset();
		EXPECT_EQ(record.deletions.load(), 1);
	}

	// Borrower first: the owner deletes.
	record.deletions = 0;
	{
		BExclusiveBorrow<Tracked> owner(new Tracked(&record));
		{
			BBorrow<Tracked> borrow(owner);
		}
		EXPECT_EQ(record.deletions.load(), 0);
	}
	EXPECT_EQ(record.deletions.load(), 1);

	// Never lent.
	record.deletions = 0;
	{
		BExclusiveBorrow<Tracked> owner(new Tracked(&record));
	}
	EXPECT_EQ(record.deletions.load(), 1);
}


TEST(BorrowTest, AssigningNullptrGivesTheObjectUp)
{
	Record record;

	BExclusiveBorrow<Tracked> owner(new Tracked(&record));
	owner = nullptr;
	EXPECT_EQ(record.deletions.load(), 1);
	EXPECT_FALSE(owner.HasValue());
	EXPECT_THROW(owner.operator->(), BBorrowError);

	record.deletions = 0;
	owner = BExclusiveBorrow<Tracked>(new Tracked(&record));
	BBorrow<Tracked> borrow(owner);
	owner = nullptr;
	EXPECT_EQ(record.deletions.load(), 0) << "a lent object lives until it is returned";
	borrow.Return();
	EXPECT_EQ(record.deletions.load(), 1);
}


TEST(BorrowTest, MoveAssignmentForfeitsTheOldObjectAndTakesTheNew)
{
	Record oldRecord;
	Record newRecord;
	BExclusiveBorrow<Tracked> owner(new Tracked(&oldRecord));
	BExclusiveBorrow<Tracked> other(new Tracked(&newRecord, 7));

	owner = std::move(other);
	EXPECT_EQ(oldRecord.deletions.load(), 1);
	EXPECT_EQ(owner->Value(), 7);
	EXPECT_FALSE(other.HasValue());
	EXPECT_THROW(other.operator->(), BBorrowError);

	BExclusiveBorrow<Tracked>& same = owner;
	owner = std::move(same);
	EXPECT_EQ(owner->Value(), 7) << "self-assignment keeps the object";
	EXPECT_EQ(newRecord.deletions.load(), 0);
}


TEST(BorrowTest, MovesCarryTheLendingState)
{
	Record record;
	BExclusiveBorrow<Tracked> first(new Tracked(&record));
	BBorrow<Tracked> borrow(first);

	// A moved owner is still refused while its object is out.
	BExclusiveBorrow<Tracked> owner(std::move(first));
	EXPECT_THROW(owner.operator->(), BBorrowError);

	// A moved borrow returns the object once, when its last holder goes.
	BBorrow<Tracked> moved(std::move(borrow));
	EXPECT_FALSE(borrow.HasValue());
	borrow.Return();
	EXPECT_THROW(owner.operator->(), BBorrowError);

	BBorrow<Tracked> assigned;
	assigned = std::move(moved);
	EXPECT_THROW(owner.operator->(), BBorrowError);
	assigned = nullptr;
	EXPECT_NO_THROW(owner.operator->());
	EXPECT_EQ(record.deletions.load(), 0);
}


TEST(BorrowTest, EmptyOwnerHasNothingToReachOrLend)
{
	BExclusiveBorrow<Tracked> owner;
	EXPECT_FALSE(owner.HasValue());
	EXPECT_THROW(owner.operator->(), BBorrowError);
	EXPECT_EQ(BorrowErrorOrigin([&] { BBorrow<BDataIO> borrow(owner); }), kBorrowOrigin);

	BBorrow<BDataIO> empty = nullptr;
	EXPECT_FALSE(empty.HasValue());
	EXPECT_EQ(empty.Get(), nullptr);
}


TEST(BorrowTest, BorrowSeesTheObjectThroughItsBaseType)
{
	Record record;
	auto owner = make_exclusive_borrow<TrackedSecondBase>(&record, 3);
	TrackedSecondBase* object = owner.operator->();
	ASSERT_NE(object, nullptr);
	EXPECT_EQ(object->Value(), 3);

	BBorrow<BDataIO> borrow(owner);
	EXPECT_EQ(borrow.Get(), static_cast<BDataIO*>(object));
	EXPECT_EQ(borrow->Write("abc", 3), 3);
	borrow.Return();
	EXPECT_EQ(owner->Value(), 4);

	owner = nullptr;
	EXPECT_EQ(record.deletions.load(), 1) << "deleted through the type it was created as";
}


TEST(BorrowTest, AccessOriginsNameTheType)
{
	struct Case {
		const char* name;
		std::string origin;
		const char* expected;
	};
	BExclusiveBorrow<BFile> file;
	BExclusiveBorrow<BDataIO> io;
	BExclusiveBorrow<Anonymous> anonymous;
	BExclusiveBorrow<Geometry::Point> point;
	BBorrow<BDataIO> borrow;
	const Case cases[] = {
		{"BFile owner", BorrowErrorOrigin([&] { file.operator->(); }),
			"T* BPrivate::Network::BExclusiveBorrow<T>::operator->() const [with T = BFile]"},
		{"BDataIO owner", BorrowErrorOrigin([&] { io.operator->(); }),
			"T* BPrivate::Network::BExclusiveBorrow<T>::operator->() const [with T = BDataIO]"},
		{"type in an anonymous namespace", BorrowErrorOrigin([&] { anonymous.operator->(); }),
			"T* BPrivate::Network::BExclusiveBorrow<T>::operator->() const [with T = {anonymous}::Anonymous]"},
		{"type in a namespace", BorrowErrorOrigin([&] { point.operator->(); }),
			"T* BPrivate::Network::BExclusiveBorrow<T>::operator->() const [with T = Geometry::Point]"},
		{"empty borrow", BorrowErrorOrigin([&] { borrow.operator->(); }),
			"T* BPrivate::Network::BBorrow<T>::operator->() const [with T = BDataIO]"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.origin, c.expected);
	}

	BBorrowError error(kBorrowOrigin);
	EXPECT_EQ(std::string(error.DebugMessage().String()),
		"[void BPrivate::Network::BorrowAdmin::Borrow()] BBorrowError");
}


// Owner and borrower let go at the same moment on two threads, round after round.
// Each object must be deleted exactly once, by whichever side came last.
TEST(BorrowTest, OwnerAndBorrowerLettingGoConcurrentlyDeleteOnce)
{
	constexpr int kRounds = 20000;
	std::vector<Record> records(kRounds);
	std::vector<BExclusiveBorrow<Tracked>> owners(kRounds);
	std::vector<BBorrow<BDataIO>> borrows(kRounds);
	for (int i = 0; i < kRounds; i++) {
		owners[i] = BExclusiveBorrow<Tracked>(new Tracked(&records[i]));
		borrows[i] = BBorrow<BDataIO>(owners[i]);
	}

	std::barrier sync(2);
	std::thread ownerThread([&] {
		for (int i = 0; i < kRounds; i++) {
			sync.arrive_and_wait();
			owners[i] = nullptr;
		}
	});
	std::thread borrowerThread([&] {
		for (int i = 0; i < kRounds; i++) {
			sync.arrive_and_wait();
			borrows[i]->Write("x", 1);
			borrows[i].Return();
		}
	});
	ownerThread.join();
	borrowerThread.join();

	int wrong = 0;
	for (int i = 0; i < kRounds; i++) {
		if (records[i].deletions.load() != 1 || records[i].valueAtDeletion != 1)
			wrong++;
	}
	EXPECT_EQ(wrong, 0) << "objects not deleted exactly once, or before the borrower was done";
}
