// Result handle and shared result state. Every change of the state releases the
// result's semaphore once for each thread blocked on it (at least once), so no
// waiter is left behind when several threads wait on one result.
#include "HttpResult.h"

#include <utility>

namespace BPrivate {
namespace Network {

namespace {

// Thrown by every accessor of a handle that holds no state, which is how a move leaves its source.
// The origin strings below are passed to BRuntimeError to name the function that threw.
constexpr const char* kNoLongerValid = "The BHttpResult object is no longer valid";

constexpr const char* kStatusOrigin
	= "const BPrivate::Network::BHttpStatus& BPrivate::Network::BHttpResult::Status() const";
constexpr const char* kFieldsOrigin
	= "const BPrivate::Network::BHttpFields& BPrivate::Network::BHttpResult::Fields() const";
constexpr const char* kBodyOrigin
	= "BPrivate::Network::BHttpBody& BPrivate::Network::BHttpResult::Body() const";
constexpr const char* kHasStatusOrigin = "bool BPrivate::Network::BHttpResult::HasStatus() const";
constexpr const char* kHasFieldsOrigin = "bool BPrivate::Network::BHttpResult::HasFields() const";
constexpr const char* kHasBodyOrigin = "bool BPrivate::Network::BHttpResult::HasBody() const";
constexpr const char* kIsCompletedOrigin
	= "bool BPrivate::Network::BHttpResult::IsCompleted() const";
constexpr const char* kPartialStatusOrigin = "std::optional<BPrivate::Network::BHttpStatus> "
	"BPrivate::Network::BHttpResult::PartialStatus() const";
constexpr const char* kPartialFieldsOrigin = "std::optional<BPrivate::Network::BHttpFields> "
	"BPrivate::Network::BHttpResult::PartialFields() const";
constexpr const char* kPartialBodyOrigin
	= "std::optional<BString> BPrivate::Network::BHttpResult::PartialBody() const";
constexpr const char* kPartialBodySizeOrigin
	= "off_t BPrivate::Network::BHttpResult::PartialBodySize() const";
constexpr const char* kIdentityOrigin = "int32 BPrivate::Network::BHttpResult::Identity() const";
constexpr const char* kTimingOrigin
	= "const BPrivate::Network::BHttpTiming& BPrivate::Network::BHttpResult::Timing() const";

constexpr const char* kConstructorOrigin
	= "BPrivate::Network::HttpResultPrivate::HttpResultPrivate(int32)";

} // namespace


// --- BHttpStatus ----------------------------------------------------------------

int16
BHttpStatus::StatusClass() const noexcept
{
	// Integer division drops the last two digits: 404 gives 4 and so 400, while 99 gives 0 and 600
	// gives 6, and both of those return 0.
	int16 hundreds = code / 100;
	if (hundreds >= 1 && hundreds <= 5)
		return hundreds * 100;
	return 0;
}


int16
BHttpStatus::StatusCode() const noexcept
{
	// The gaps count: 306, 418 and 505 return 0 here although StatusClass() still puts them in
	// 300, 400 and 500. A switch over this value sends such codes to its default case.
	bool known = code == 100 || code == 101
		|| (code >= 200 && code <= 206)
		|| (code >= 300 && code <= 305)
		|| code == 307 || code == 308
		|| (code >= 400 && code <= 417)
		|| (code >= 500 && code <= 504);
	return known ? code : 0;
}


// --- BHttpResult ----------------------------------------------------------------

BHttpResult::BHttpResult(std::shared_ptr<HttpResultPrivate> data)
	:
	fData(std::move(data))
{
}


BHttpResult::BHttpResult(BHttpResult&& other) noexcept
	:
	fData(std::move(other.fData))
{
	// With no state left, the source's destructor does not set ownerGone, so moving a handle does
	// not abandon the request.
	other.fData.reset();
}


BHttpResult::~BHttpResult()
{
	// The session may still share this state, so it can outlive the handle; the flag is what tells
	// the data thread to stop receiving for it.
	if (fData)
		fData->ownerGone.store(1);
}


BHttpResult&
BHttpResult::operator=(BHttpResult&& other) noexcept
{
	// Without this test a self-move would end in the reset below and lose the state.
	if (this != &other) {
		fData = std::move(other.fData);
		other.fData.reset();
	}
	return *this;
}


const BHttpStatus&
BHttpResult::Status() const
{
	if (!fData)
		throw BRuntimeError(kStatusOrigin, kNoLongerValid);
	int32 state = fData->WaitFor(HttpResultPrivate::StatusReady, kStatusOrigin,
		"Unexpected error waiting for status!");
	// Failed is the highest state, so it satisfies any threshold and has to be ruled out before
	// value(): a request that failed early has no status stored. The reference returned points
	// into the shared state, not into this handle.
	if (state == HttpResultPrivate::Failed)
		std::rethrow_exception(*fData->error);
	return fData->status.value();
}


const BHttpFields&
BHttpResult::Fields() const
{
	if (!fData)
		throw BRuntimeError(kFieldsOrigin, kNoLongerValid);
	// A later state passes too: with BodyReady (3) already stored, a threshold of FieldsReady (2)
	// returns at once.
	int32 state = fData->WaitFor(HttpResultPrivate::FieldsReady, kFieldsOrigin,
		"Unexpected error waiting for fields!");
	if (state == HttpResultPrivate::Failed)
		std::rethrow_exception(*fData->error);
	return fData->fields.value();
}


BHttpBody&
BHttpResult::Body() const
{
	if (!fData)
		throw BRuntimeError(kBodyOrigin, kNoLongerValid);
	int32 state = fData->WaitFor(HttpResultPrivate::BodyReady, kBodyOrigin,
		"Unexpected error waiting for the body!");
	if (state == HttpResultPrivate::Failed)
		std::rethrow_exception(*fData->error);
	// The handle is const but the shared body is not, so a caller can change or move out the text,
	// and later calls then see what is left.
	return fData->body.value();
}


bool
BHttpResult::HasStatus() const
{
	if (!fData)
		throw BRuntimeError(kHasStatusOrigin, kNoLongerValid);
	// True after any failure, even one that came before a status line; PartialStatus() can then
	// still return nothing.
	return fData->state.load() >= HttpResultPrivate::StatusReady;
}


bool
BHttpResult::HasFields() const
{
	if (!fData)
		throw BRuntimeError(kHasFieldsOrigin, kNoLongerValid);
	return fData->state.load() >= HttpResultPrivate::FieldsReady;
}


bool
BHttpResult::HasBody() const
{
	if (!fData)
		throw BRuntimeError(kHasBodyOrigin, kNoLongerValid);
	return fData->state.load() >= HttpResultPrivate::BodyReady;
}


bool
BHttpResult::IsCompleted() const
{
	if (!fData)
		throw BRuntimeError(kIsCompletedOrigin, kNoLongerValid);
	return fData->state.load() >= HttpResultPrivate::BodyReady;
}


// Each piece is stored before the state that announces it and never changed
// after that; after Failed the request writes nothing more. So a state read first
// tells which pieces may be read without a lock.
std::optional<BHttpStatus>
BHttpResult::PartialStatus() const
{
	if (!fData)
		throw BRuntimeError(kPartialStatusOrigin, kNoLongerValid);
	// Failed passes this test as well, and the optional itself then tells whether a status was
	// stored before the failure.
	if (fData->state.load() < HttpResultPrivate::StatusReady)
		return std::nullopt;
	return fData->status;
}


std::optional<BHttpFields>
BHttpResult::PartialFields() const
{
	if (!fData)
		throw BRuntimeError(kPartialFieldsOrigin, kNoLongerValid);
	if (fData->state.load() < HttpResultPrivate::FieldsReady)
		return std::nullopt;
	return fData->fields;
}


std::optional<BString>
BHttpResult::PartialBody() const
{
	if (!fData)
		throw BRuntimeError(kPartialBodyOrigin, kNoLongerValid);
	// The state is tested first because bodyText and hadBodyTarget may still be written while the
	// request runs. After a success the text has been moved into body.
	if (fData->state.load() != HttpResultPrivate::Failed || fData->hadBodyTarget)
		return std::nullopt;
	return fData->bodyText;
}


off_t
BHttpResult::PartialBodySize() const
{
	if (!fData)
		throw BRuntimeError(kPartialBodySizeOrigin, kNoLongerValid);
	return fData->bodySize.load();
}


int32
BHttpResult::Identity() const
{
	if (!fData)
		throw BRuntimeError(kIdentityOrigin, kNoLongerValid);
	return fData->id;
}


const BHttpTiming&
BHttpResult::Timing() const
{
	if (!fData)
		throw BRuntimeError(kTimingOrigin, kNoLongerValid);
	// The state returned is ignored since BodyReady and Failed both mean that timing is final. A
	// lower threshold would let the caller read hops still being written.
	fData->WaitFor(HttpResultPrivate::BodyReady, kTimingOrigin,
		"Unexpected error waiting for the timing!");
	return fData->timing;
}


// --- HttpResultPrivate ----------------------------------------------------------

HttpResultPrivate::HttpResultPrivate(int32 identifier)
	:
	id(identifier),
	state(Pending),
	ownerGone(0),
	waitSem(-1),
	bodySize(0),
	hadBodyTarget(false),
	waiters(0)
{
	BString name("httpresult:");
	name << static_cast<int>(identifier);
	// The initial count of 1 lets one acquire through before any change; WaitFor() then just
	// checks the state again and waits.
	waitSem = create_sem(1, name.String());
	if (waitSem < 0)
		throw BRuntimeError(kConstructorOrigin, "Cannot create internal sem for httpresult");
}


HttpResultPrivate::~HttpResultPrivate() noexcept
{
	// Covers a request dropped without SetBody() or SetError(), as when its owner has gone.
	bodyTarget.Return();
	delete_sem(waitSem);
}


void
HttpResultPrivate::SetStatus(BHttpStatus&& newStatus)
{
	status = std::move(newStatus);
	_Announce(StatusReady);
}


void
HttpResultPrivate::SetFields(BHttpFields&& newFields)
{
	fields = std::move(newFields);
	_Announce(FieldsReady);
}


void
HttpResultPrivate::SetBody()
{
	// Asked before Return() below, while the borrow still tells where the body went.
	if (bodyTarget.HasValue()) {
		body = BHttpBody{};
	} else {
		body = BHttpBody{std::move(bodyText)};
		bodyText = BString();
	}
	// The owner must find its object free again once it learns of completion.
	bodyTarget.Return();
	// Must precede the announcement, which lets threads blocked in Timing() read the hops.
	_MarkCompleted(false);
	_Announce(BodyReady);
}


// Leaves status, fields and bodyText as they are, so the Partial accessors can still deliver what
// arrived. The error is stored before Failed is announced, so whoever sees that state can rethrow
// it.
void
HttpResultPrivate::SetError(std::exception_ptr newError)
{
	if (bodyTarget.HasValue())
		hadBodyTarget = true;
	bodyTarget.Return();
	error = std::move(newError);
	_MarkCompleted(true);
	_Announce(Failed);
}


int32
HttpResultPrivate::WaitFor(int32 threshold, const char* origin, const char* waitFailure)
{
	while (true) {
		int32 current = state.load();
		if (current >= threshold)
			return current;

		// Count this thread in, then look again: a change stored before we were
		// counted is seen now, and one stored after it releases the semaphore for us.
		waiters.fetch_add(1);
		current = state.load();
		if (current >= threshold) {
			waiters.fetch_sub(1);
			return current;
		}
		// Waking proves nothing by itself: a thread waiting for FieldsReady (2) also wakes when
		// SetStatus() stores 1, or on a leftover release, and goes round again. An interrupted
		// wait is retried too; other errors throw, after this thread has been counted out.
		status_t result = acquire_sem(waitSem);
		waiters.fetch_sub(1);
		if (result != B_OK && result != B_INTERRUPTED)
			throw BRuntimeError(origin, waitFailure);
	}
}


// A hop ended by a redirect is already marked, so if its successor cannot be queued, the
// SetError() that follows leaves that hop's record unchanged.
void
HttpResultPrivate::_MarkCompleted(bool failed) noexcept
{
	// Once only: after the end, readers may be looking at it.
	if (timing.hops.empty() || timing.hops.back().Reached(BHttpHopTiming::Completed))
		return;
	timing.hops.back().failed = failed;
	timing.hops.back().Mark(BHttpHopTiming::Completed);
}


void
HttpResultPrivate::_Announce(int32 newState) noexcept
{
	// Stored before waiters is read, the reverse of WaitFor(), which counts itself in before it
	// reads the state; in either interleaving one side sees the other. Three waiters get three
	// releases, none still gets one, which costs a later waiter one extra turn.
	state.store(newState);
	int32 count = waiters.load();
	release_sem_etc(waitSem, count > 1 ? count : 1, 0);
}

} // namespace Network
} // namespace BPrivate
