// The history of sent requests, kept in an SQLite database that several windows
// and instances write at once. A request is recorded before it goes out and its
// outcome added when it ends, so a crash in between leaves the request without
// an outcome. The store never lets a failure reach its caller: a database that
// cannot be opened, is locked past the busy timeout, is read-only, full or
// damaged turns the history off with one line that says why, and a damaged file
// is set aside under a new name (never deleted) and a new one started.
#pragma once

#include "RequestDraft.h"

#include <Support/String.h>
#include <Support/SupportDefs.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;

namespace BPrivate {
namespace Workspace {

struct HistoryOutcome {
	// The response's status line; empty when the request failed.
	BString statusLine;
	int16 statusCode = 0;
	// The error that ended the request; empty when a response came.
	BString error;
	bigtime_t totalTime = 0;
	// Bytes of the response body; none when no body came.
	std::optional<off_t> bodySize;
};


// One row of the history list.
struct HistoryEntry {
	int64 id = 0;
	// Microseconds since the epoch when the request was recorded.
	bigtime_t startedAt = 0;
	BString method;
	BString url;
	// None until the outcome is recorded (or when it never was).
	std::optional<HistoryOutcome> outcome;
};


class HistoryStore {
public:
	// Text bodies up to this size are kept; a longer one keeps only its length.
	static constexpr size_t kMaxKeptBodySize = 1024 * 1024;
	static constexpr int kDefaultBusyTimeout = 3000;	// milliseconds

	// $XDG_DATA_HOME/brevan/history.sqlite3, or ~/.local/share/brevan/... when
	// XDG_DATA_HOME is not set to an absolute path.
	static BString DefaultPath();

	// Opens (or creates, mode 0600, its directory 0700) the database at the path
	// and brings its schema up to date. Check IsOn() afterwards.
	explicit HistoryStore(BString path, int busyTimeout = kDefaultBusyTimeout);
	~HistoryStore();

	HistoryStore(const HistoryStore&) = delete;
	HistoryStore& operator=(const HistoryStore&) = delete;

	const BString& Path() const noexcept { return fPath; }
	bool IsOn() const noexcept { return fDatabase != nullptr; }
	// One line for the user: why the history is off, or that a damaged file was
	// set aside; empty when there is nothing to say.
	const BString& StatusLine() const noexcept { return fStatusLine; }

	// Off by default: passwords and the values of Authorization,
	// Proxy-Authorization and Cookie fields are then kept as kSecretMarker.
	void SetRememberSecrets(bool remember) noexcept { fRememberSecrets = remember; }
	bool RemembersSecrets() const noexcept { return fRememberSecrets; }

	// Records a request that is about to be sent; its identifier, or 0 when the
	// history is off (or goes off now).
	int64 Record(const RequestDraft& request);
	// Adds the outcome to a recorded request; nothing for identifier 0.
	void Finish(int64 id, const HistoryOutcome& outcome);

	// Newest first: up to `limit` entries older than `beforeId` (all when none),
	// of those whose URL, method or status (or error) holds `filter`, ASCII case
	// ignored. Empty when the history is off.
	std::vector<HistoryEntry> Page(std::optional<int64> beforeId, int limit,
		std::string_view filter = std::string_view());
	// The request as recorded; none when there is no such entry.
	std::optional<RequestDraft> Load(int64 id);
	void Remove(const std::vector<int64>& ids);
	void Clear();

private:
	class Statement;
	struct Statements;
	struct Failure;

	void _Open();
	void _OpenDatabase();
	void _Migrate();
	void _Close() noexcept;
	// Turns a failure into the history's state: a damaged file is set aside and a
	// new one opened, anything else turns the history off.
	void _Fail(const Failure& failure);
	void _SetAside();
	void _TurnOff(BString why);
	void _Execute(const char* sql);
	template<typename Work> void _Write(Work work);

	BString fPath;
	int fBusyTimeout;
	sqlite3* fDatabase = nullptr;
	std::unique_ptr<Statements> fStatements;
	bool fRememberSecrets = false;
	bool fSetAsideOnce = false;
	BString fStatusLine;
};

} // namespace Workspace
} // namespace BPrivate
