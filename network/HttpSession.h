// The HTTP session: runs requests asynchronously on two threads of its own.
// "http:control" admits requests under the per-host and per-session connection
// limits, resolves and connects them; "http:data" drives every open connection
// through one wait_for_objects call. Copies of a session share one implementation,
// which lives until the last copy is gone.
#pragma once

#include "ExclusiveBorrow.h"
#include "HttpRequest.h"
#include "HttpResult.h"
// The protocol of the observer messages the session posts.
#include "NetworkMisc.h"

#include <Application/Messenger.h>

#include <memory>

namespace BPrivate {
namespace Network {

class BHttpSession {
public:
	BHttpSession();
	// Copies share the implementation. Moving is copying: a session handle moved
	// from still works, so no handle is ever left without a session.
	BHttpSession(const BHttpSession&) noexcept;
	~BHttpSession() noexcept;

	BHttpSession& operator=(const BHttpSession&) noexcept;

	// Queues the request and returns its result handle at once. Nothing about the
	// request is checked here: a bad request surfaces as the error of its result.
	BHttpResult Execute(BHttpRequest&& request, BBorrow<BDataIO> target = nullptr,
		BMessenger observer = BMessenger());
	void Cancel(int32 identifier);
	void Cancel(const BHttpResult& request);

	void SetMaxConnectionsPerHost(size_t maxConnections);
	void SetMaxHosts(size_t maxConnections);

	class Request;
	struct Redirect;

	// Faults a test can make a session thread meet, to prove that such a fault ends
	// the requests concerned and never the process.
	enum class InjectedFault {
		None, DataWaitFails, UnexpectedEvent, Disconnected, ControlSemDeleted, DataSemDeleted
	};
	void InjectFaultForTesting(InjectedFault fault);

private:
	struct Impl;
	std::shared_ptr<Impl> fImpl;
};


struct BHttpSession::Redirect {
	BUrl url;
	bool switchToGet;
};

} // namespace Network
} // namespace BPrivate
