// A sticky trigger that blocking network calls wait on beside their socket, so
// another thread can end a resolution, a connect or a handshake at once. Its
// descriptor is readable from Trigger() until Reset().
#pragma once

#include <Support/SupportDefs.h>

#include <atomic>
#include <mutex>

class BNetworkInterrupt {
public:
	BNetworkInterrupt();
	BNetworkInterrupt(const BNetworkInterrupt&) = delete;
	BNetworkInterrupt& operator=(const BNetworkInterrupt&) = delete;
	~BNetworkInterrupt();

	// B_OK, or the status of the failed eventfd(); a trigger without descriptor
	// still answers IsTriggered(), which the waits check before they block.
	status_t InitCheck() const { return fInitStatus; }

	// Any thread, any number of times; stays triggered until Reset().
	void Trigger();
	void Reset();
	bool IsTriggered() const { return fTriggered.load(std::memory_order_acquire); }

	// An eventfd for poll() (readable while triggered), or -1.
	int Descriptor() const { return fDescriptor; }

private:
	int fDescriptor = -1;
	status_t fInitStatus = B_NO_INIT;
	std::mutex fLock;
	std::atomic<bool> fTriggered{false};
};
