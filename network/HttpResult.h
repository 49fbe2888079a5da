// The outcome of a request as it arrives: status line, then header fields, then
// body, or an error at any point. The session's threads fill HttpResultPrivate;
// the caller reads it through BHttpResult, whose accessors wait for the piece they
// return or rethrow the request's error.
#pragma once

#include "ExclusiveBorrow.h"
#include "HttpFields.h"
#include "HttpTiming.h"

#include <Kernel/OS.h>
#include <Support/DataIO.h>
#include <Support/String.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace BPrivate {
namespace Network {

struct BHttpStatus {
	// The hundreds of the code times 100 (100 to 500), or 0 outside those classes.
	int16 StatusClass() const noexcept;
	// The code when it is one the library knows, otherwise 0.
	int16 StatusCode() const noexcept;

	int16 code = 0;
	// The whole status line as received, without its line end.
	BString text;
};


struct BHttpBody {
	// The body when it was collected in memory; empty when it went to a target.
	std::optional<BString> text;
};


struct HttpResultPrivate;


class BHttpResult {
public:
	BHttpResult(std::shared_ptr<HttpResultPrivate> data);
	BHttpResult(const BHttpResult& other) = delete;
	BHttpResult(BHttpResult&& other) noexcept;
	// Tells the session that nobody waits for the result any more.
	~BHttpResult();

	BHttpResult& operator=(const BHttpResult& other) = delete;
	// Drops the state held before without marking it abandoned.
	BHttpResult& operator=(BHttpResult&& other) noexcept;

	// These wait until the piece has arrived; after a failure they rethrow the
	// request's error, also for a piece that arrived before it.
	const BHttpStatus& Status() const;
	const BHttpFields& Fields() const;
	BHttpBody& Body() const;

	// Whether the matching accessor would return (or throw) without waiting.
	bool HasStatus() const;
	bool HasFields() const;
	bool HasBody() const;
	bool IsCompleted() const;

	// What had arrived, also after a failure; none of these waits. The status and
	// the fields once they were stored (a redirect's are not), else nothing.
	std::optional<BHttpStatus> PartialStatus() const;
	std::optional<BHttpFields> PartialFields() const;
	// The body bytes collected in memory before the request failed; nothing while
	// the request runs, after a success (Body() has them) or when the body went to
	// a target.
	std::optional<BString> PartialBody() const;
	// The body bytes delivered so far, to the target or to memory.
	off_t PartialBodySize() const;

	int32 Identity() const;

	// What the exchange took, hop by hop: waits until the request has ended, and
	// is there after a failure too (it tells how far the request got), so it
	// never rethrows the request's error.
	const BHttpTiming& Timing() const;

private:
	std::shared_ptr<HttpResultPrivate> fData;
};


// The state one request shares with its result handle and its redirect
// successors. One thread writes it at a time; each piece is stored before the
// `state` store that announces it and is not changed afterwards, so readers need
// no lock.
struct HttpResultPrivate {
	enum : int32 {
		Pending = 0,
		StatusReady = 1,
		FieldsReady = 2,
		BodyReady = 3,
		Failed = 4
	};

	HttpResultPrivate(int32 identifier);
	HttpResultPrivate(const HttpResultPrivate&) = delete;
	HttpResultPrivate& operator=(const HttpResultPrivate&) = delete;
	// Returns a borrow still held and deletes the semaphore.
	~HttpResultPrivate() noexcept;

	void SetStatus(BHttpStatus&& status);
	void SetFields(BHttpFields&& fields);
	// The body is what bodyText collected, or no text when it went to bodyTarget,
	// which is given back before the state is announced.
	void SetBody();
	// Gives the body target back, then announces the failure.
	void SetError(std::exception_ptr error);

	// Waits until `state` reaches `threshold` or Failed; returns the state seen.
	// Throws a BRuntimeError with the given origin and message when the wait fails.
	int32 WaitFor(int32 threshold, const char* origin, const char* waitFailure);

	const int32 id;
	std::atomic<int32> state;
	// Set when a result handle of this state is destroyed; the data thread then
	// drops the request.
	std::atomic<int32> ownerGone;
	sem_id waitSem;
	std::optional<BHttpStatus> status;
	std::optional<BHttpFields> fields;
	std::optional<BHttpBody> body;
	std::optional<std::exception_ptr> error;
	// Body bytes collected in memory while the request runs.
	BString bodyText;
	// The caller's object the body is written to instead; empty for memory.
	BBorrow<BDataIO> bodyTarget;
	// Body bytes written to bodyTarget or bodyText so far; the data thread adds
	// to it as it writes, any thread may read it.
	std::atomic<off_t> bodySize;
	// Whether the body went to a target, which is given back when the request ends;
	// written before the final state.
	bool hadBodyTarget;
	// Threads blocked in WaitFor, so that every one of them wakes at each change.
	std::atomic<int32> waiters;
	// Written by the thread working on the request, one hop after another; read
	// by others only once the state is BodyReady or Failed. SetBody and SetError
	// mark the last hop completed before they announce the end.
	BHttpTiming timing;

private:
	void _MarkCompleted(bool failed) noexcept;
	void _Announce(int32 newState) noexcept;
};

} // namespace Network
} // namespace BPrivate
