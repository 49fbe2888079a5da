// The result handle and its shared state: waiting readers wake as each piece is
// stored, a failure overrides everything stored before, and a lent body target is
// free again before completion is announced.
#include "HttpResult.h"

#include "ErrorsExt.h"
#include "ExclusiveBorrow.h"
#include "HttpFields.h"

#include <Kernel/OS.h>
#include <Support/DataIO.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace BPrivate::Network;

namespace {

// Compared as a whole string with the error's message, so any change of the wording in the result
// class must be made here too.
constexpr const char* kNoLongerValid = "The BHttpResult object is no longer valid";
// In microseconds, the unit of system_time(), so each wait gives up after ten seconds. It is
// reached only when something fails; a passing test leaves its loops much earlier.
constexpr bigtime_t kDeadline = 10000000;


// Polls until the condition holds. The condition is tested before the clock, so one that is
// already true returns at once without sleeping. On timeout the result is false and nothing is
// thrown, so callers must check it, here with EXPECT_TRUE.
bool
WaitUntil(const std::function<bool()>& condition)
{
	bigtime_t end = system_time() + kDeadline;
	while (!condition()) {
		if (system_time() >= end)
			return false;
		// One millisecond between polls keeps the loop from taking the processor away from the
		// threads it is waiting for.
		snooze(1000);
	}
	return true;
}


// Waits until `count` threads are blocked on the result's semaphore: counted as
// waiters, with nothing left in the semaphore for them to take.
bool
WaitUntilBlocked(const HttpResultPrivate& state, int32 count)
{
	// Both halves are needed. A new state's semaphore starts with one unit, so a thread that has
	// just counted itself as a waiter may still take that unit and carry on instead of blocking.
	return WaitUntil([&] {
		int32 semCount = -1;
		return state.waiters.load() == count && get_sem_count(state.waitSem, &semCount) == B_OK
			&& semCount == 0;
	});
}


// Joins the threads, first setting free any that are still blocked after the
// deadline so that a fault fails the test instead of hanging it.
void
JoinAll(HttpResultPrivate& state, std::vector<std::thread>& threads,
	const std::atomic<int>& finished)
{
	// The vector holds threads that raise `finished` as their last step, so the counter reaching
	// the vector's size means that each join below returns promptly.
	bigtime_t end = system_time() + kDeadline;
	while (finished.load() < static_cast<int>(threads.size()) && system_time() < end)
		snooze(1000);
	int stuck = static_cast<int>(threads.size()) - finished.load();
	EXPECT_EQ(stuck, 0) << "waiters left blocked";
	// A thread still blocked on the semaphore would make join() wait forever. Far more units are
	// released than there are threads, so one that wakes, finds its piece missing and waits again
	// can still get through.
	if (stuck > 0)
		release_sem_etc(state.waitSem, 1000, 0);
	for (std::thread& thread : threads)
		thread.join();
}


BHttpStatus
MakeStatus(int16 code, const char* text)
{
	BHttpStatus status;
	status.code = code;
	status.text = text;
	return status;
}


// A body target that notes, when it is deleted, how far the result had come.
class ObservingTarget : public BDataIO {
public:
	// Both pointers are borrowed and must outlive the target. The state holds the borrow that
	// keeps the target alive, so an owning pointer back to the state would form a cycle and
	// neither would be freed.
	ObservingTarget(const HttpResultPrivate* state, int32* stateAtDeletion)
		:
		fState(state),
		fStateAtDeletion(stateAtDeletion)
	{
	}

	// The state value is copied out here because the target itself is gone by the time the test
	// looks at it.
	~ObservingTarget() override
	{
		*fStateAtDeletion = fState->state.load();
	}

	// Reports the full size as written and drops the bytes; only the moment of deletion matters
	// for this target.
	ssize_t Write(const void*, size_t size) override { return static_cast<ssize_t>(size); }

private:
	const HttpResultPrivate* fState;
	int32* fStateAtDeletion;
};


// Pairs a call with the full signature text that the call is expected to give as the origin of its
// errors. The text is compared exactly, so changing a signature in the result class means changing
// it here as well.
struct Accessor {
	const char* origin;
	std::function<void(const BHttpResult&)> call;
};

// Order matters: the first three entries are the accessors that wait, and other tests pick them by
// index 0, 1 and 2. New entries belong after those.
const Accessor kAccessors[] = {
	{"const BPrivate::Network::BHttpStatus& BPrivate::Network::BHttpResult::Status() const",
		[](const BHttpResult& r) { r.Status(); }},
	{"const BPrivate::Network::BHttpFields& BPrivate::Network::BHttpResult::Fields() const",
		[](const BHttpResult& r) { r.Fields(); }},
	{"BPrivate::Network::BHttpBody& BPrivate::Network::BHttpResult::Body() const",
		[](const BHttpResult& r) { r.Body(); }},
	{"bool BPrivate::Network::BHttpResult::HasStatus() const",
		[](const BHttpResult& r) { r.HasStatus(); }},
	{"bool BPrivate::Network::BHttpResult::HasFields() const",
		[](const BHttpResult& r) { r.HasFields(); }},
	{"bool BPrivate::Network::BHttpResult::HasBody() const",
		[](const BHttpResult& r) { r.HasBody(); }},
	{"bool BPrivate::Network::BHttpResult::IsCompleted() const",
		[](const BHttpResult& r) { r.IsCompleted(); }},
	{"int32 BPrivate::Network::BHttpResult::Identity() const",
		[](const BHttpResult& r) { r.Identity(); }},
	{"std::optional<BPrivate::Network::BHttpStatus> "
		"BPrivate::Network::BHttpResult::PartialStatus() const",
		[](const BHttpResult& r) { r.PartialStatus(); }},
	{"std::optional<BPrivate::Network::BHttpFields> "
		"BPrivate::Network::BHttpResult::PartialFields() const",
		[](const BHttpResult& r) { r.PartialFields(); }},
	{"std::optional<BString> BPrivate::Network::BHttpResult::PartialBody() const",
		[](const BHttpResult& r) { r.PartialBody(); }},
	{"off_t BPrivate::Network::BHttpResult::PartialBodySize() const",
		[](const BHttpResult& r) { r.PartialBodySize(); }},
};

} // namespace


TEST(HttpResultTest, StatusClassAndKnownCodes)
{
	struct Case {
		int16 code;
		int16 statusCode;
		int16 statusClass;
	};
	// The class is the code rounded down to its hundred for 100 to 599, and 0 outside that range.
	// The code itself is given back only if it is a known one: 207 yields code 0 but class 200,
	// while 600 and -200 yield 0 for both. Rows sit in pairs on either side of the edges, such as
	// 417 and 418.
	const Case cases[] = {
		{100, 100, 100}, {101, 101, 100}, {102, 0, 100}, {199, 0, 100},
		{200, 200, 200}, {206, 206, 200}, {207, 0, 200},
		{300, 300, 300}, {305, 305, 300}, {306, 0, 300}, {307, 307, 300}, {308, 308, 300},
		{309, 0, 300},
		{400, 400, 400}, {417, 417, 400}, {418, 0, 400},
		{500, 500, 500}, {504, 504, 500}, {505, 0, 500}, {599, 0, 500},
		{600, 0, 0}, {99, 0, 0}, {0, 0, 0}, {-200, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.code);
		BHttpStatus status = MakeStatus(c.code, "");
		EXPECT_EQ(status.StatusCode(), c.statusCode);
		EXPECT_EQ(status.StatusClass(), c.statusClass);
	}
}


TEST(HttpResultTest, PiecesArriveInOrderAndTheBodyTakesTheCollectedBytes)
{
	// Everything here runs on one thread, so a piece must be stored before its accessor is called;
	// otherwise the call would block with nobody left to wake it.
	auto state = std::make_shared<HttpResultPrivate>(5);
	BHttpResult result(state);

	EXPECT_EQ(result.Identity(), 5);
	EXPECT_FALSE(result.HasStatus());
	EXPECT_FALSE(result.HasFields());
	EXPECT_FALSE(result.HasBody());
	EXPECT_FALSE(result.IsCompleted());

	state->SetStatus(MakeStatus(200, "HTTP/1.1 200 OK"));
	EXPECT_TRUE(result.HasStatus());
	EXPECT_FALSE(result.HasFields());
	EXPECT_EQ(result.Status().code, 200);
	EXPECT_STREQ(result.Status().text.String(), "HTTP/1.1 200 OK");

	state->SetFields(BHttpFields({{"Content-Type", "text/plain"}}));
	EXPECT_TRUE(result.HasFields());
	EXPECT_FALSE(result.IsCompleted());
	ASSERT_EQ(result.Fields().CountFields(), 1u);
	EXPECT_EQ(result.Fields()[0].Value(), "text/plain");

	// The explicit length keeps the zero byte and what follows it. Built from the literal alone,
	// the string would end after "ab" and the test would not show that bodies are binary safe.
	const std::string bytes("ab\0cd", 5);
	state->bodyText << std::string_view(bytes);
	state->SetBody();
	EXPECT_TRUE(result.HasBody());
	EXPECT_TRUE(result.IsCompleted());
	// An assertion rather than an expectation, because the next line dereferences the optional.
	ASSERT_TRUE(result.Body().text.has_value());
	EXPECT_EQ(result.Body().text->StdString(), bytes);
	// The collected bytes are handed over to the body rather than copied, which leaves the buffer
	// empty.
	EXPECT_EQ(state->bodyText.Length(), 0);

	// The caller may take the text out.
	BString taken = std::move(*result.Body().text);
	EXPECT_EQ(taken.StdString(), bytes);
	EXPECT_EQ(result.Status().code, 200) << "earlier pieces stay readable";
}


TEST(HttpResultTest, ReaderBlockedInEachAccessorWakesAsThePieceIsStored)
{
	auto state = std::make_shared<HttpResultPrivate>(1);
	BHttpResult result(state);
	// Atomic because the main thread polls it while the reader runs. The plain variables below are
	// read only after the join, which orders them after the reader's writes.
	std::atomic<int> stage = 0;
	std::atomic<int> finished = 0;
	int16 code = 0;
	size_t fieldCount = 0;
	std::string body;

	std::vector<std::thread> threads;
	threads.emplace_back([&] {
		// An exception that leaves a thread's function ends the whole process, so it is turned
		// into a test failure here. The counter after the block is then raised on both paths.
		try {
			code = result.Status().code;
			stage = 1;
			fieldCount = result.Fields().CountFields();
			stage = 2;
			body = result.Body().text.value().StdString();
			stage = 3;
		} catch (...) {
			ADD_FAILURE() << "an accessor threw";
		}
		finished++;
	});

	// Storing the status only once the reader is blocked makes sure that the wake-up is tested,
	// and not the easier case of a piece that is already there.
	EXPECT_TRUE(WaitUntilBlocked(*state, 1));
	EXPECT_EQ(stage.load(), 0);
	state->SetStatus(MakeStatus(404, "HTTP/1.1 404 Not Found"));

	// The stage has to be checked before the blocked state. It proves that the reader has left
	// Status(), so the waiter seen next must be the one in Fields() and not a leftover of the
	// previous wait.
	EXPECT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
	EXPECT_TRUE(WaitUntilBlocked(*state, 1));
	state->SetFields(BHttpFields({{"A", "1"}, {"B", "2"}}));

	EXPECT_TRUE(WaitUntil([&] { return stage.load() == 2; }));
	EXPECT_TRUE(WaitUntilBlocked(*state, 1));
	state->bodyText = "done";
	state->SetBody();

	JoinAll(*state, threads, finished);
	EXPECT_EQ(stage.load(), 3);
	EXPECT_EQ(code, 404);
	EXPECT_EQ(fieldCount, 2u);
	EXPECT_EQ(body, "done");
}


// Several threads blocked on one result must all wake: at the change they wait
// for, and in any case at the final state.
TEST(HttpResultTest, EveryBlockedWaiterWakes)
{
	// `wait` runs in each thread and `change` once in the main thread; `throws` tells whether the
	// waiters are expected to leave by an exception.
	struct Case {
		const char* name;
		std::function<void(const BHttpResult&)> wait;
		std::function<void(HttpResultPrivate&)> change;
		bool throws;
	};
	// The last two cases go from nothing stored straight to a final state, so a waiter must not
	// depend on passing through the stages between.
	const Case cases[] = {
		{"status", [](const BHttpResult& r) { r.Status(); },
			[](HttpResultPrivate& s) { s.SetStatus(MakeStatus(200, "HTTP/1.1 200 OK")); }, false},
		{"body", [](const BHttpResult& r) { r.Body(); },
			[](HttpResultPrivate& s) { s.SetBody(); }, false},
		{"failure", [](const BHttpResult& r) { r.Body(); },
			[](HttpResultPrivate& s) {
				s.SetError(std::make_exception_ptr(std::runtime_error("gone")));
			}, true},
	};
	constexpr int kWaiters = 3;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto state = std::make_shared<HttpResultPrivate>(2);
		BHttpResult result(state);
		std::atomic<int> finished = 0;
		std::atomic<int> threw = 0;
		std::vector<std::thread> threads;
		for (int i = 0; i < kWaiters; i++) {
			// The lambda captures locals of this loop pass by reference, which holds only because
			// JoinAll() runs before the pass ends.
			threads.emplace_back([&] {
				try {
					c.wait(result);
				} catch (const std::runtime_error&) {
					threw++;
				}
				finished++;
			});
		}
		// All three must be blocked before the single change, so that one store has to wake three
		// threads. A wake-up that released just one would show up as two stuck threads.
		EXPECT_TRUE(WaitUntilBlocked(*state, kWaiters));
		c.change(*state);
		JoinAll(*state, threads, finished);
		// With a failure the same stored exception has to reach each of the three waiters, not
		// just the first to wake.
		EXPECT_EQ(threw.load(), c.throws ? kWaiters : 0);
	}
}


TEST(HttpResultTest, FailureIsRethrownByEveryWaitingAccessor)
{
	struct Case {
		const char* name;
		std::function<void(HttpResultPrivate&)> before;
	};
	const Case cases[] = {
		{"while pending", [](HttpResultPrivate&) {}},
		{"after the status", [](HttpResultPrivate& s) {
			s.SetStatus(MakeStatus(200, "HTTP/1.1 200 OK"));
		}},
		{"after the fields", [](HttpResultPrivate& s) {
			s.SetStatus(MakeStatus(200, "HTTP/1.1 200 OK"));
			s.SetFields(BHttpFields());
		}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto state = std::make_shared<HttpResultPrivate>(3);
		BHttpResult result(state);
		c.before(*state);
		state->SetError(std::make_exception_ptr(BNetworkRequestError("origin of the fault",
			BNetworkRequestError::ProtocolError, BString("cut short"))));

		// After a failure these report true even in the pending case, where no piece was stored.
		// They tell that the matching accessor will not block, not that it will return a value.
		EXPECT_TRUE(result.HasStatus());
		EXPECT_TRUE(result.HasFields());
		EXPECT_TRUE(result.HasBody());
		EXPECT_TRUE(result.IsCompleted());
		// Just the waiting accessors rethrow the stored error. The partial ones are covered by the
		// next test.
		for (const Accessor& accessor : {kAccessors[0], kAccessors[1], kAccessors[2]}) {
			SCOPED_TRACE(accessor.origin);
			try {
				accessor.call(result);
				ADD_FAILURE() << "no error";
			} catch (const BNetworkRequestError& error) {
				EXPECT_EQ(error.Type(), BNetworkRequestError::ProtocolError);
				EXPECT_STREQ(error.Origin(), "origin of the fault");
				EXPECT_STREQ(error.CustomMessage(), "cut short");
			}
		}
	}

	// Whatever the request met is rethrown unchanged, not only errors of the family.
	auto state = std::make_shared<HttpResultPrivate>(4);
	BHttpResult result(state);
	state->SetError(std::make_exception_ptr(std::invalid_argument("not ours")));
	// The exact type must survive the trip through the exception pointer, without being wrapped in
	// a network error.
	EXPECT_THROW(result.Status(), std::invalid_argument);
}


// A failure hides every piece from the waiting accessors; the partial ones still
// give what had arrived, and only what had arrived.
TEST(HttpResultTest, PartialAccessorsKeepWhatArrivedBeforeAFailure)
{
	// `target` selects where the body goes, and `status` and `fields` say what the partial
	// accessors should still return after the failure.
	struct Case {
		const char* name;
		int stages;		// 0 nothing, 1 status, 2 status and fields
		bool target;
		std::optional<int16> status;
		bool fields;
	};
	const Case cases[] = {
		{"while pending", 0, false, std::nullopt, false},
		{"after the status", 1, false, 200, false},
		{"after the fields, body in memory", 2, false, 200, true},
		{"after the fields, body to a target", 2, true, 200, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto state = std::make_shared<HttpResultPrivate>(14);
		BHttpResult result(state);
		BExclusiveBorrow<BMallocIO> owner(new BMallocIO());
		if (c.target)
			state->bodyTarget = BBorrow<BDataIO>(owner);
		if (c.stages >= 1)
			state->SetStatus(MakeStatus(200, "HTTP/1.1 200 OK"));
		if (c.stages >= 2) {
			state->SetFields(BHttpFields({{"Content-Length", "1000"}}));
			if (c.target)
				state->bodyTarget->Write("0123456789abcdef", 16);
			else
				state->bodyText = "0123456789abcdef";
			// The test plays the request's part and counts the bytes by hand, since filling the
			// buffer or the target directly leaves the count alone.
			state->bodySize = 16;
			EXPECT_FALSE(result.PartialBody().has_value()) << "the body is still being written";
		}
		state->SetError(std::make_exception_ptr(BNetworkRequestError("origin",
			BNetworkRequestError::ProtocolError, BString("cut short"))));

		EXPECT_THROW(result.Status(), BNetworkRequestError);
		EXPECT_THROW(result.Fields(), BNetworkRequestError);
		std::optional<BHttpStatus> status = result.PartialStatus();
		// Asserting that both sides agree makes it valid to dereference the expected status inside
		// the block below.
		ASSERT_EQ(status.has_value(), c.status.has_value());
		if (status) {
			EXPECT_EQ(status->code, *c.status);
			EXPECT_STREQ(status->text.String(), "HTTP/1.1 200 OK");
		}
		std::optional<BHttpFields> fields = result.PartialFields();
		ASSERT_EQ(fields.has_value(), c.fields);
		if (fields) {
			ASSERT_EQ(fields->CountFields(), 1u);
			EXPECT_EQ(fields->FindField("Content-Length")->Value(), "1000");
		}
		// The size is known for both destinations, so it is 16 even when the bytes went to a
		// target and PartialBody() has nothing to give.
		EXPECT_EQ(result.PartialBodySize(), c.stages >= 2 ? 16 : 0);
		std::optional<BString> body = result.PartialBody();
		if (c.target) {
			EXPECT_FALSE(body.has_value()) << "the bytes are in the target";
			// The owner's access throws while the target is lent, so getting through shows that
			// SetError() gave the borrow back.
			ASSERT_NO_THROW(owner.operator->());
			EXPECT_EQ(owner->BufferLength(), 16u);
		} else {
			// After a failure the in-memory body is present even if no byte arrived. In the
			// pending case it is an empty string, not a missing value.
			ASSERT_TRUE(body.has_value());
			EXPECT_EQ(body->StdString(), c.stages >= 2 ? "0123456789abcdef" : "");
		}
	}

	// A success has its body in Body(); the partial body is for failures only.
	auto state = std::make_shared<HttpResultPrivate>(15);
	BHttpResult result(state);
	state->SetStatus(MakeStatus(204, "HTTP/1.1 204 No Content"));
	EXPECT_EQ(result.PartialStatus()->code, 204) << "readable before the request ends";
	EXPECT_FALSE(result.PartialFields().has_value());
	state->SetFields(BHttpFields());
	state->SetBody();
	// Missing here although the request has ended, which differs from a failure with no bytes,
	// where an empty string is returned.
	EXPECT_FALSE(result.PartialBody().has_value());
	EXPECT_TRUE(result.PartialFields().has_value());
}


TEST(HttpResultTest, MovedFromHandleIsNoLongerValid)
{
	auto state = std::make_shared<HttpResultPrivate>(6);
	BHttpResult first(state);
	// The share of state 6 travels from `first` by move construction and from `second` by move
	// assignment, so both ways of emptying a handle are checked below.
	BHttpResult second(std::move(first));
	BHttpResult third(std::make_shared<HttpResultPrivate>(7));
	third = std::move(second);
	EXPECT_EQ(third.Identity(), 6);

	// Accessors that never wait must throw as well, each naming itself as the origin.
	for (const BHttpResult* handle : {&first, &second}) {
		for (const Accessor& accessor : kAccessors) {
			SCOPED_TRACE(accessor.origin);
			try {
				accessor.call(*handle);
				ADD_FAILURE() << "no error";
			} catch (const BRuntimeError& error) {
				EXPECT_STREQ(error.Origin(), accessor.origin);
				EXPECT_STREQ(error.Message(), kNoLongerValid);
			}
		}
	}
}


TEST(HttpResultTest, OnlyTheDestructorOfAHandleMarksTheOwnerGone)
{
	auto state = std::make_shared<HttpResultPrivate>(8);
	// The local pointer keeps this state alive after the assignment drops the handle's share, so
	// its flag can still be read.
	auto replaced = std::make_shared<HttpResultPrivate>(9);
	{
		BHttpResult handle(replaced);
		BHttpResult moved(state);
		{
			// `source` is emptied by the assignment and destroyed at the closing brace, so the
			// checks that follow cover the destructor of a moved-from handle.
			BHttpResult source(std::move(moved));
			handle = std::move(source);
		}
		EXPECT_EQ(state->ownerGone.load(), 0) << "a moved-from handle has nothing to mark";
		EXPECT_EQ(replaced->ownerGone.load(), 0) << "move assignment only drops the share";
		EXPECT_EQ(handle.Identity(), 8);
	}
	// Two handles were destroyed at the brace above, but only `handle` still held the state, so
	// the mark is set once.
	EXPECT_EQ(state->ownerGone.load(), 1);

	// The state stays usable for the request that still holds it.
	state->SetStatus(MakeStatus(200, "HTTP/1.1 200 OK"));
	EXPECT_EQ(state->state.load(), HttpResultPrivate::StatusReady);
}


TEST(HttpResultTest, BodyTargetIsFreeBeforeCompletionIsAnnounced)
{
	for (bool fail : {false, true}) {
		SCOPED_TRACE(fail ? "SetError" : "SetBody");
		auto state = std::make_shared<HttpResultPrivate>(10);
		BHttpResult result(state);
		state->SetStatus(MakeStatus(200, "HTTP/1.1 200 OK"));
		state->SetFields(BHttpFields());

		// With the owner gone, giving the borrow back deletes the target, so its
		// destructor sees the state as it was when the borrow ended.
		int32 stateAtDeletion = -1;
		{
			BExclusiveBorrow<ObservingTarget> owner(
				new ObservingTarget(state.get(), &stateAtDeletion));
			state->bodyTarget = BBorrow<BDataIO>(owner);
		}
		if (fail)
			state->SetError(std::make_exception_ptr(std::runtime_error("failed")));
		else
			state->SetBody();
		// The target was deleted while the state still said that the fields were ready, so the
		// borrow ended before the final state was stored. The initial -1 would remain if the
		// target had not been deleted at all.
		EXPECT_EQ(stateAtDeletion, HttpResultPrivate::FieldsReady);
		EXPECT_FALSE(state->bodyTarget.HasValue());
		// After a failure Body() would rethrow the error, so the body is examined for the
		// successful case alone.
		if (!fail) {
			ASSERT_TRUE(result.HasBody());
			EXPECT_FALSE(result.Body().text.has_value()) << "the bytes went to the target";
		}
	}
}


TEST(HttpResultTest, OwnerReachesItsTargetWhenTheWaiterWakes)
{
	auto state = std::make_shared<HttpResultPrivate>(11);
	BHttpResult result(state);
	BExclusiveBorrow<BMallocIO> owner(new BMallocIO());
	state->bodyTarget = BBorrow<BDataIO>(owner);
	state->bodyTarget->Write("xyz", 3);
	// Confirms that the target really is out of reach while lent; without this the later success
	// would prove nothing.
	EXPECT_THROW(owner.operator->(), BBorrowError);

	std::atomic<int> finished = 0;
	bool reachable = false;
	size_t length = 0;
	std::vector<std::thread> threads;
	threads.emplace_back([&] {
		// Used purely as a wait. The owner is tried straight afterwards with no retry, so a borrow
		// given back after the announcement could be caught as a BBorrowError, leaving `reachable`
		// false.
		result.Body();
		try {
			length = owner->BufferLength();
			reachable = true;
		} catch (const BBorrowError&) {
		}
		finished++;
	});
	EXPECT_TRUE(WaitUntilBlocked(*state, 1));
	state->SetBody();
	JoinAll(*state, threads, finished);
	EXPECT_TRUE(reachable);
	EXPECT_EQ(length, 3u);
}


TEST(HttpResultTest, DestroyingTheStateReturnsAHeldBorrowAndItsSemaphore)
{
	BExclusiveBorrow<BMallocIO> owner(new BMallocIO());
	// Kept outside the block because the id is needed after the state that created the semaphore
	// is gone.
	sem_id sem;
	{
		// The negative identity checks that the sign is carried into the semaphore's name.
		auto state = std::make_shared<HttpResultPrivate>(-12);
		sem = state->waitSem;
		EXPECT_STREQ(get_sem_name(sem), "httpresult:-12");
		int32 count = -1;
		ASSERT_EQ(get_sem_count(sem, &count), B_OK);
		EXPECT_EQ(count, 1);
		state->bodyTarget = BBorrow<BDataIO>(owner);
		EXPECT_THROW(owner.operator->(), BBorrowError);
	}
	// No SetBody() or SetError() was called, so it is the state's destruction alone that ended the
	// borrow.
	EXPECT_NO_THROW(owner.operator->());
	int32 count = -1;
	EXPECT_NE(get_sem_count(sem, &count), B_OK) << "the semaphore outlived its state";
}


TEST(HttpResultTest, FailedWaitIsReportedByEachAccessor)
{
	struct Case {
		// The reference stays valid because the table it points into lives as long as the program.
		const Accessor& accessor;
		const char* message;
	};
	const Case cases[] = {
		{kAccessors[0], "Unexpected error waiting for status!"},
		{kAccessors[1], "Unexpected error waiting for fields!"},
		{kAccessors[2], "Unexpected error waiting for the body!"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.message);
		auto state = std::make_shared<HttpResultPrivate>(13);
		BHttpResult result(state);
		// With the semaphore gone, the acquire inside the accessor fails instead of blocking,
		// which brings the error path about without a second thread.
		delete_sem(state->waitSem);
		try {
			c.accessor.call(result);
			ADD_FAILURE() << "no error";
		} catch (const BRuntimeError& error) {
			EXPECT_STREQ(error.Origin(), c.accessor.origin);
			EXPECT_STREQ(error.Message(), c.message);
		}
		// The waiter count must be taken back on the failing path too; a leftover count would
		// claim a waiter that no longer exists.
		EXPECT_EQ(state->waiters.load(), 0);
	}
}
