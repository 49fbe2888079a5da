/*
 * Keeps a record of requests and their outcomes in an SQLite file, and turns itself off with a
 * reason in fStatusLine when that file cannot be used. Opening makes the file, brings its schema
 * up to date and only then prepares the statements that the other methods reuse. Record adds a
 * row, Finish fills in its outcome, Page and Load read back. Errors travel inside as Failure and
 * end in _Fail, which closes the database and either starts a new file after damage or gives up.
 * Changes to the entries go through _Write, one transaction for each call.
 */
#include "HistoryStore.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {
namespace Workspace {

namespace {

// The schema's history: step i takes a database from user_version i to i + 1.
// Steps are only ever appended; a database of a newer schema than this list
// knows is left alone.
const char* const kMigrations[] = {
	// 1: requests with their settings and outcome, the columns the list shows
	// first; caller fields in order; text bodies apart, so that reading the list
	// never reads a body.
	"CREATE TABLE request ("
	"  id INTEGER PRIMARY KEY AUTOINCREMENT,"
	"  started_at INTEGER NOT NULL,"			// microseconds since the epoch
	"  method TEXT NOT NULL,"
	"  url TEXT NOT NULL,"
	"  finished_at INTEGER,"					// NULL until the outcome is known
	"  status TEXT,"
	"  status_code INTEGER,"
	"  error TEXT,"
	"  total_time INTEGER,"
	"  response_size INTEGER,"
	"  username TEXT,"							// NULL: no credentials
	"  password TEXT,"
	"  body_kind INTEGER NOT NULL,"				// 0 none, 1 text, 2 file
	"  body_type TEXT NOT NULL,"
	"  body_path TEXT,"
	"  body_size INTEGER,"						// a file's, or a text not kept
	"  max_redirections INTEGER NOT NULL,"
	"  stop_on_error INTEGER NOT NULL,"
	"  save_body INTEGER NOT NULL"
	");"
	"CREATE TABLE request_field ("
	"  request_id INTEGER NOT NULL REFERENCES request(id) ON DELETE CASCADE,"
	"  position INTEGER NOT NULL,"
	"  name TEXT NOT NULL,"
	"  value TEXT NOT NULL,"
	"  PRIMARY KEY (request_id, position)"
	") WITHOUT ROWID;"
	"CREATE TABLE request_body ("
	"  request_id INTEGER PRIMARY KEY REFERENCES request(id) ON DELETE CASCADE,"
	"  bytes BLOB NOT NULL"
	");",
	// 2: the scheme of the credentials (0 Basic, 1 Digest, 2 Bearer) and a
	// Bearer token, which version 1 lost: such a request came back as Basic.
	"ALTER TABLE request ADD COLUMN auth_scheme INTEGER NOT NULL DEFAULT 0;"
	"ALTER TABLE request ADD COLUMN token TEXT;",
};
// The number of steps is the schema version, here 2, so appending a step raises it without another
// edit.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// Not SQLite's: a failure found before or beside SQLite.
constexpr int kOwnFailure = -1;


bigtime_t
now_usecs()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::system_clock::now().time_since_epoch()).count();
}


BString
errno_text(int error)
{
	return BString(std::strerror(error));
}


// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".". The last two are their own parents,
// which is where make_directories stops climbing.
BString
directory_of(const BString& path)
{
	const int32 slash = path.FindLast('/');
	if (slash <= 0)
		return slash == 0 ? BString("/") : BString(".");
	return BString(path.String(), slash);
}


// Makes the directory and those above it that are missing, mode 0700.
int
make_directories(const BString& directory)
{
	struct stat st;
	if (::stat(directory.String(), &st) == 0)
		return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
	const BString parent = directory_of(directory);
	if (parent != directory) {
		if (int error = make_directories(parent); error != 0)
			return error;
	}
	// Another process may make the directory between the stat above and this call; EEXIST then
	// counts as success.
	if (::mkdir(directory.String(), 0700) != 0 && errno != EEXIST)
		return errno;
	return 0;
}


char
lower(char c) noexcept
{
	// Only ASCII letters change, whatever the locale. Bytes of multibyte UTF-8 characters pass
	// through, so those characters match only when written identically.
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}


// Whether the text holds the needle (already in lower case), ASCII case ignored.
bool
contains_lower(std::string_view text, std::string_view needle) noexcept
{
	if (needle.empty())
		return true;
	if (text.size() < needle.size())
		return false;
	const char first = needle[0];
	// The size check above keeps this unsigned subtraction from wrapping. For "GET" and "et" the
	// last start is 3 - 2 = 1, which is where the match lies.
	const size_t last = text.size() - needle.size();
	for (size_t i = 0; i <= last; i++) {
		if (lower(text[i]) != first)
			continue;
		size_t k = 1;
		while (k < needle.size() && lower(text[i + k]) == needle[k])
			k++;
		if (k == needle.size())
			return true;
	}
	return false;
}


// history_matches(needle, text...): whether any text holds the needle, ASCII
// case ignored. The filter's own SQL function: LIKE would cost twice the time
// on a large history, and a needle holding "%" or "_" would need escaping.
void
history_matches(sqlite3_context* context, int count, sqlite3_value** values)
{
	// The needle is the same for every row: lowered once and kept with the
	// statement for as long as it is bound.
	const std::string* needle = static_cast<const std::string*>(sqlite3_get_auxdata(context, 0));
	if (needle == nullptr) {
		const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
		std::string* lowered = new std::string(text != nullptr ? text : "",
			static_cast<size_t>(sqlite3_value_bytes(values[0])));
		for (char& c : *lowered)
			c = lower(c);
		sqlite3_set_auxdata(context, 0, lowered,
			[](void* data) { delete static_cast<std::string*>(data); });
		// SQLite may drop it at once; then it is gone and must be made again.
		needle = static_cast<const std::string*>(sqlite3_get_auxdata(context, 0));
		if (needle == nullptr) {
			sqlite3_result_error_nomem(context);
			return;
		}
	}
	for (int i = 1; i < count; i++) {
		const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
		// A NULL argument is passed over. An unfinished request has neither status nor error, so
		// only its URL and method are searched.
		if (text != nullptr && contains_lower(std::string_view(text,
				static_cast<size_t>(sqlite3_value_bytes(values[i]))), *needle)) {
			sqlite3_result_int(context, 1);
			return;
		}
	}
	sqlite3_result_int(context, 0);
}

} // namespace


// Thrown by the helpers and caught before a public method returns; _Fail picks the reaction from
// the code. SQLite codes are stored as their low byte, which is the primary code: 517
// (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5 (SQLITE_BUSY). A masked code is never negative, so it cannot
// be mistaken for kOwnFailure.
struct HistoryStore::Failure {
	int code;	// SQLite's primary result code, or kOwnFailure
	BString what;
};


// A prepared statement, made once and reused: Use() resets it and clears its
// bindings, and the use resets it again when it ends so that no read stays open.
class HistoryStore::Statement {
public:
	// When preparing fails, SQLite leaves the handle null, so the throw leaves nothing behind to
	// finalize. The message is copied at once because the next call on the connection may
	// overwrite it.
	Statement(sqlite3* database, const char* sql)
		: fDatabase(database)
	{
		const int result = sqlite3_prepare_v3(database, sql, -1, SQLITE_PREPARE_PERSISTENT,
			&fStatement, nullptr);
		if (result != SQLITE_OK)
			throw Failure{result & 0xFF, sqlite3_errmsg(database)};
	}

	~Statement() { sqlite3_finalize(fStatement); }

	Statement(const Statement&) = delete;
	Statement& operator=(const Statement&) = delete;

	// One run of the statement. It must end before the statement is finalized, since its
	// destructor resets the handle; for that reason _Fail is called only after the uses have been
	// unwound.
	class Use {
	public:
		explicit Use(Statement& statement) : fStatement(statement)
		{
			sqlite3_reset(fStatement.fStatement);
			// A reset alone keeps the old bindings. Cleared parameters are NULL, and Record and
			// Finish rely on that by leaving out the columns that have no value.
			sqlite3_clear_bindings(fStatement.fStatement);
		}
		~Use() { sqlite3_reset(fStatement.fStatement); }

		Use(const Use&) = delete;
		Use& operator=(const Use&) = delete;

		Use& Bind(int index, int64 value)
		{
			return _Check(sqlite3_bind_int64(_Handle(), index, value));
		}
		Use& Bind(int index, std::string_view text)
		{
			// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a caller may pass
			// text that does not outlive it.
			return _Check(sqlite3_bind_text64(_Handle(), index, text.data(), text.size(),
				SQLITE_TRANSIENT, SQLITE_UTF8));
		}
		Use& BindBlob(int index, std::string_view bytes)
		{
			// A zero-length blob is still a blob, not NULL.
			return _Check(sqlite3_bind_blob64(_Handle(), index, bytes.empty() ? "" : bytes.data(),
				bytes.size(), SQLITE_TRANSIENT));
		}
		Use& BindNull(int index) { return _Check(sqlite3_bind_null(_Handle(), index)); }
		template<typename T>
		Use& Bind(int index, const std::optional<T>& value)
		{
			return value.has_value() ? Bind(index, *value) : BindNull(index);
		}

		// True with a row to read, false when done.
		bool Step()
		{
			const int result = sqlite3_step(_Handle());
			if (result == SQLITE_ROW)
				return true;
			if (result == SQLITE_DONE)
				return false;
			throw Failure{result & 0xFF, sqlite3_errmsg(fStatement.fDatabase)};
		}

		bool IsNull(int column) { return sqlite3_column_type(_Handle(), column) == SQLITE_NULL; }
		int64 Int(int column) { return sqlite3_column_int64(_Handle(), column); }
		std::optional<int64> OptionalInt(int column)
		{
			return IsNull(column) ? std::nullopt : std::optional<int64>(Int(column));
		}
		BString Text(int column)
		{
			// Reading as a blob with an explicit size serves text and blob columns alike and keeps
			// zero bytes inside the value. The pointer is null for NULL and also for a zero-length
			// value; both become an empty string, so callers that must tell them apart ask IsNull
			// first.
			const void* bytes = sqlite3_column_blob(_Handle(), column);
			const int size = sqlite3_column_bytes(_Handle(), column);
			return bytes == nullptr ? BString()
				: BString(std::string_view(static_cast<const char*>(bytes), size));
		}

	private:
		sqlite3_stmt* _Handle() { return fStatement.fStatement; }
		Use& _Check(int result)
		{
			if (result != SQLITE_OK)
				throw Failure{result & 0xFF, sqlite3_errmsg(fStatement.fDatabase)};
			return *this;
		}

		Statement& fStatement;
	};

private:
	sqlite3* fDatabase;
	sqlite3_stmt* fStatement = nullptr;
};


// The statements for the life of one connection. Members are prepared in the order they are
// declared; if one fails, those before it are finalized as the exception leaves the constructor.
// The tables and the history_matches function must exist by then.
struct HistoryStore::Statements {
	explicit Statements(sqlite3* database)
		:
		beginWrite(database, "BEGIN IMMEDIATE"),
		beginRead(database, "BEGIN"),
		commit(database, "COMMIT"),
		insertRequest(database,
			"INSERT INTO request (started_at, method, url, username, password, body_kind,"
			" body_type, body_path, body_size, max_redirections, stop_on_error, save_body,"
			" auth_scheme, token)"
			" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"),
		insertBody(database, "INSERT INTO request_body (request_id, bytes) VALUES (?1, ?2)"),
		insertField(database,
			"INSERT INTO request_field (request_id, position, name, value) VALUES (?1, ?2, ?3, ?4)"),
		finish(database,
			"UPDATE request SET finished_at = ?2, status = ?3, status_code = ?4, error = ?5,"
			" total_time = ?6, response_size = ?7 WHERE id = ?1"),
		page(database,
			"SELECT id, started_at, method, url, finished_at, status, status_code, error,"
			" total_time, response_size FROM request WHERE id < ?1 ORDER BY id DESC LIMIT ?2"),
		pageFiltered(database,
			"SELECT id, started_at, method, url, finished_at, status, status_code, error,"
			" total_time, response_size FROM request WHERE id < ?1"
			" AND history_matches(?3, url, method, coalesce(status, error))"
			" ORDER BY id DESC LIMIT ?2"),
		load(database,
			"SELECT method, url, username, password, body_kind, body_type, bytes, body_path,"
			" body_size, max_redirections, stop_on_error, save_body, auth_scheme, token"
			" FROM request LEFT JOIN request_body ON request_id = id WHERE id = ?1"),
		loadFields(database,
			"SELECT name, value FROM request_field WHERE request_id = ?1 ORDER BY position"),
		remove(database, "DELETE FROM request WHERE id = ?1"),
		clearFields(database, "DELETE FROM request_field"),
		clearBodies(database, "DELETE FROM request_body"),
		clearRequests(database, "DELETE FROM request")
	{
	}

	Statement beginWrite;
	// A plain BEGIN takes no lock yet; the first SELECT after it fixes the state of the database
	// that the whole transaction sees.
	Statement beginRead;
	Statement commit;
	Statement insertRequest;
	Statement insertBody;
	Statement insertField;
	Statement finish;
	// Pages go by id, not by offset, so new entries do not shift them. With ids 1 to 5 and a limit
	// of 2, the first page holds 5 and 4, and asking for those before 4 gives 3 and 2.
	Statement page;
	Statement pageFiltered;
	Statement load;
	Statement loadFields;
	Statement remove;
	Statement clearFields;
	Statement clearBodies;
	Statement clearRequests;
};


BString
HistoryStore::DefaultPath()
{
	BString base;
	const char* dataHome = std::getenv("XDG_DATA_HOME");
	// A relative XDG_DATA_HOME is passed over, as the XDG rules require. With HOME as /home/user
	// the base becomes /home/user/.local/share.
	if (dataHome != nullptr && dataHome[0] == '/')
		base = dataHome;
	else {
		const char* home = std::getenv("HOME");
		if (home == nullptr || home[0] == '\0') {
			const struct passwd* entry = ::getpwuid(::getuid());
			home = entry != nullptr ? entry->pw_dir : "/";
		}
		base << home << "/.local/share";
	}
	base << "/brevan/history.sqlite3";
	return base;
}


HistoryStore::HistoryStore(BString path, int busyTimeout)
	:
	fPath(std::move(path)),
	fBusyTimeout(busyTimeout)
{
	_Open();
}


HistoryStore::~HistoryStore()
{
	_Close();
}


void
HistoryStore::_Open()
{
	try {
		// The order matters: migrating needs the connection, and preparing the statements needs
		// the tables and columns that migrating creates.
		_OpenDatabase();
		_Migrate();
		fStatements = std::make_unique<Statements>(fDatabase);
	} catch (const Failure& failure) {
		_Fail(failure);
	}
}


void
HistoryStore::_OpenDatabase()
{
	if (int error = make_directories(directory_of(fPath)); error != 0) {
		BString what;
		what << "the folder " << directory_of(fPath) << " cannot be made: " << errno_text(error);
		throw Failure{kOwnFailure, what};
	}

	// The file is made here, so that nobody but its owner can read it from the
	// start; SQLite gives its journal files the same mode.
	const int fd = ::open(fPath.String(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0) {
		BString what;
		what << fPath << " cannot be opened: " << errno_text(errno);
		throw Failure{kOwnFailure, what};
	}
	struct stat st;
	// Covers a file that existed before with wider permissions: 0644 & 077 is 044, not zero, so it
	// is narrowed to 0600.
	if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
		::fchmod(fd, 0600);
	::close(fd);

	// The file exists by now, so SQLite is not asked to create it; it takes an empty file as a new
	// database with user_version 0. With NOMUTEX the connection has no lock of its own, so two
	// threads must not use it at the same time.
	const int result = sqlite3_open_v2(fPath.String(), &fDatabase,
		SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
	if (result != SQLITE_OK) {
		BString what;
		what << fPath << " cannot be opened: "
			<< (fDatabase != nullptr ? sqlite3_errmsg(fDatabase) : sqlite3_errstr(result));
		// SQLite may hand out a connection even when opening fails, and it must still be closed.
		// The message belongs to that connection, so it is copied before this.
		_Close();
		throw Failure{result & 0xFF, what};
	}
	sqlite3_busy_timeout(fDatabase, fBusyTimeout);
	// The count of -1 accepts any number of arguments, and DIRECTONLY keeps triggers and views
	// stored in the file from calling the function.
	sqlite3_create_function_v2(fDatabase, "history_matches", -1,
		SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, history_matches, nullptr,
		nullptr, nullptr);

	{
		Statement journal(fDatabase, "PRAGMA journal_mode = WAL");
		Statement::Use use(journal);
		if (!use.Step() || use.Text(0).ICompare("wal") != 0)
			throw Failure{SQLITE_CANTOPEN, "the history cannot keep a write-ahead log there"};
	}
	// Every commit reaches the disk before the request goes out; deleted entries
	// are overwritten, not only unlinked.
	_Execute("PRAGMA synchronous = FULL");
	// SQLite keeps this setting per connection. Without it ON DELETE CASCADE does nothing, and
	// Remove would leave the fields and bodies of deleted requests behind.
	_Execute("PRAGMA foreign_keys = ON");
	_Execute("PRAGMA secure_delete = ON");
}


void
HistoryStore::_Execute(const char* sql)
{
	// Preparing compiles only the first statement of a text, so this takes one statement at a
	// time; the migrations, which hold several, go through sqlite3_exec.
	Statement statement(fDatabase, sql);
	Statement::Use use(statement);
	while (use.Step()) {
	}
}


void
HistoryStore::_Migrate()
{
	auto version = [this]() {
		Statement statement(fDatabase, "PRAGMA user_version");
		Statement::Use use(statement);
		return use.Step() ? static_cast<int>(use.Int(0)) : 0;
	};
	int current = version();
	if (current > kSchemaVersion) {
		BString what;
		what << "the history was written by a newer Brevan (schema " << current << ")";
		throw Failure{kOwnFailure, what};
	}
	if (current == kSchemaVersion)
		return;

	// Takes the write lock at once, so that the version read next cannot change before the commit.
	// It stands outside the try block because a BEGIN that failed leaves nothing to roll back.
	_Execute("BEGIN IMMEDIATE");
	try {
		// Another instance may have done it meanwhile.
		current = version();
		// A database at version 1 runs only the step at index 1, a new one runs both. If another
		// instance has already reached the current version, no step runs.
		for (int step = current; step < kSchemaVersion; step++) {
			char* message = nullptr;
			const int result = sqlite3_exec(fDatabase, kMigrations[step], nullptr, nullptr,
				&message);
			if (result != SQLITE_OK) {
				// The failure takes its copy of the message before SQLite's buffer is freed.
				Failure failure{result & 0xFF, message != nullptr ? message : "migration failed"};
				sqlite3_free(message);
				throw failure;
			}
		}
		BString setVersion("PRAGMA user_version = ");
		setVersion << kSchemaVersion;
		_Execute(setVersion.String());
		_Execute("COMMIT");
	} catch (const Failure&) {
		sqlite3_exec(fDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
		throw;
	}
}


void
HistoryStore::_Close() noexcept
{
	// The statements go first, because sqlite3_close refuses to close a connection that still has
	// prepared statements. Calling this on a closed store does nothing.
	fStatements.reset();
	if (fDatabase != nullptr) {
		sqlite3_close(fDatabase);
		fDatabase = nullptr;
	}
}


// The single place that decides what an error means for the store. The connection is closed in
// every case; afterwards the store is either open on a new file or off with the reason in its
// status line. Statement uses and fStatements from before the call are no longer valid.
void
HistoryStore::_Fail(const Failure& failure)
{
	_Close();
	switch (failure.code) {
		case SQLITE_CORRUPT:
		case SQLITE_NOTADB:
			if (!fSetAsideOnce) {
				// Set before _SetAside, which opens the store again and can come back here: if the
				// new file is reported as damaged too, the store turns off instead of going round
				// again.
				fSetAsideOnce = true;
				_SetAside();
				return;
			}
			_TurnOff(BString("the history file is damaged (") << failure.what << ")");
			return;
		case SQLITE_BUSY:
		case SQLITE_LOCKED:
			_TurnOff(BString("another program holds the history locked (") << failure.what << ")");
			return;
		case SQLITE_READONLY:
			_TurnOff(BString("the history cannot be written (") << failure.what << ")");
			return;
		case SQLITE_FULL:
			_TurnOff(BString("the disk is full (") << failure.what << ")");
			return;
		default:
			_TurnOff(failure.what);
	}
}


void
HistoryStore::_SetAside()
{
	char stamp[32];
	const std::time_t now = std::time(nullptr);
	struct tm parts;
	gmtime_r(&now, &parts);
	std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &parts);

	BString aside;
	struct stat st;
	// rename would silently replace an existing file, so a free name is looked for: first the UTC
	// time stamp alone, then with "-2", "-3" and so on. lstat looks at a link itself, so a link
	// that points nowhere also counts as taken.
	for (int attempt = 1;; attempt++) {
		aside = fPath;
		aside << ".damaged-" << stamp;
		if (attempt > 1)
			aside << "-" << attempt;
		if (::lstat(aside.String(), &st) != 0 && errno == ENOENT)
			break;
	}
	if (::rename(fPath.String(), aside.String()) != 0) {
		_TurnOff(BString("the history file is damaged and cannot be set aside: ")
			<< errno_text(errno));
		return;
	}
	// The log belongs to the damaged file; the index beside it is rebuilt.
	for (const char* suffix : {"-wal", "-shm"}) {
		BString from(fPath);
		from << suffix;
		BString to(aside);
		to << suffix;
		::rename(from.String(), to.String());
	}

	// If this fails, _Open has already turned the store off with its own reason, which the message
	// below must not overwrite.
	_Open();
	if (IsOn()) {
		fStatusLine = "The history file was damaged: it was kept as ";
		fStatusLine << aside << " and a new one was started";
	}
}


void
HistoryStore::_TurnOff(BString why)
{
	_Close();
	fStatusLine = "History is off: ";
	fStatusLine << why;
}


// Runs the work between BEGIN IMMEDIATE and COMMIT, so its changes appear together or not at all.
// The work may run twice, the second time on another database, so it must not carry over results
// from the first run. Failures end here: callers learn of them through IsOn().
template<typename Work>
void
HistoryStore::_Write(Work work)
{
	// A damaged file found on the way is set aside, and the work done once more
	// in the new one.
	for (int attempt = 0; attempt < 2 && IsOn(); attempt++) {
		try {
			{
				Statement::Use begin(fStatements->beginWrite);
				begin.Step();
			}
			try {
				work();
				Statement::Use commit(fStatements->commit);
				commit.Step();
				return;
			} catch (const Failure&) {
				// Some errors, a full disk for one, can make SQLite roll back by itself. This
				// ROLLBACK then finds no transaction and its error is of no interest.
				sqlite3_exec(fDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
				throw;
			}
		} catch (const Failure& failure) {
			_Fail(failure);
		}
	}
}


int64
HistoryStore::Record(const RequestDraft& request)
{
	// The choice is made once, before anything is written, and everything below reads from this
	// draft and not from the caller's.
	const RequestDraft kept = fRememberSecrets ? request : without_secrets(request);
	int64 id = 0;
	_Write([&]() {
		// Looked up inside the work, since a second attempt runs after _Fail has replaced the
		// statements.
		Statements& statements = *fStatements;
		const DraftBody& body = kept.body;
		// A text body that already has a size is one whose text was not kept, as Load returns it.
		// Recording it again passes that size on, rather than storing an empty text as if it were
		// the body.
		const bool keepsText = body.kind == DraftBody::Kind::Text && !body.size.has_value()
			&& body.text.Size() <= kMaxKeptBodySize;
		{
			Statement::Use insert(statements.insertRequest);
			insert.Bind(1, now_usecs()).Bind(2, kept.method).Bind(3, kept.url);
			if (kept.credentials.has_value()) {
				insert.Bind(4, kept.credentials->username).Bind(5, kept.credentials->password)
					.Bind(13, static_cast<int64>(kept.credentials->scheme))
					.Bind(14, kept.credentials->token);
			} else
				insert.Bind(13, static_cast<int64>(0));
			insert.Bind(6, static_cast<int64>(body.kind)).Bind(7, body.mimeType);
			if (body.kind == DraftBody::Kind::File)
				insert.Bind(8, body.path).Bind(9, body.size);
			else if (body.kind == DraftBody::Kind::Text && !keepsText)
				insert.Bind(9, static_cast<int64>(body.size.value_or(body.text.Size())));
			insert.Bind(10, static_cast<int64>(kept.maxRedirections))
				.Bind(11, static_cast<int64>(kept.stopOnError))
				.Bind(12, static_cast<int64>(kept.saveBodyToDisk));
			insert.Step();
		}
		// The body and field rows refer to this id. A second attempt overwrites it with the id
		// from the new file.
		id = sqlite3_last_insert_rowid(fDatabase);
		if (keepsText) {
			Statement::Use insert(statements.insertBody);
			insert.Bind(1, id).BindBlob(2, body.text);
			insert.Step();
		}
		for (size_t position = 0; position < kept.fields.size(); position++) {
			Statement::Use insert(statements.insertField);
			insert.Bind(1, id).Bind(2, static_cast<int64>(position))
				.Bind(3, kept.fields[position].name).Bind(4, kept.fields[position].value);
			insert.Step();
		}
	});
	// After a failure that turned the store off, the result is 0, which Finish takes as nothing to
	// complete.
	return IsOn() ? id : 0;
}


void
HistoryStore::Finish(int64 id, const HistoryOutcome& outcome)
{
	if (id == 0)
		return;
	_Write([&]() {
		Statement::Use update(fStatements->finish);
		update.Bind(1, id).Bind(2, now_usecs());
		// Without a status line both the status and its code stay NULL, and Page returns them as
		// an empty text and 0. The finishing time is set regardless, so the entry still counts as
		// finished.
		if (!outcome.statusLine.IsEmpty())
			update.Bind(3, outcome.statusLine).Bind(4, static_cast<int64>(outcome.statusCode));
		if (!outcome.error.IsEmpty())
			update.Bind(5, outcome.error);
		update.Bind(6, static_cast<int64>(outcome.totalTime)).Bind(7, outcome.bodySize);
		update.Step();
	});
}


std::vector<HistoryEntry>
HistoryStore::Page(std::optional<int64> beforeId, int limit, std::string_view filter)
{
	std::vector<HistoryEntry> entries;
	if (!IsOn() || limit <= 0)
		return entries;
	try {
		Statement& statement = filter.empty() ? fStatements->page : fStatements->pageFiltered;
		Statement::Use query(statement);
		// Without a starting id the largest possible one is used, which makes the first page begin
		// at the newest entry.
		query.Bind(1, beforeId.value_or(INT64_MAX)).Bind(2, static_cast<int64>(limit));
		if (!filter.empty())
			query.Bind(3, filter);
		while (query.Step()) {
			HistoryEntry entry;
			entry.id = query.Int(0);
			entry.startedAt = query.Int(1);
			entry.method = query.Text(2);
			entry.url = query.Text(3);
			// finished_at decides whether there is an outcome at all: a request that was recorded
			// but never finished comes back without one.
			if (!query.IsNull(4)) {
				HistoryOutcome outcome;
				outcome.statusLine = query.Text(5);
				outcome.statusCode = static_cast<int16>(query.Int(6));
				outcome.error = query.Text(7);
				outcome.totalTime = query.Int(8);
				outcome.bodySize = query.OptionalInt(9);
				entry.outcome = std::move(outcome);
			}
			entries.push_back(std::move(entry));
		}
	} catch (const Failure& failure) {
		_Fail(failure);
		// Rows read before the failure came from a file that is now closed or set aside, so a
		// partial page is dropped.
		entries.clear();
	}
	return entries;
}


std::optional<RequestDraft>
HistoryStore::Load(int64 id)
{
	if (!IsOn())
		return std::nullopt;
	try {
		// The request and its fields are read by two statements; the transaction makes both see
		// the same state, even if another program deletes the entry in between.
		Statement::Use begin(fStatements->beginRead);
		begin.Step();
		// Commits on each way out of the block, including the early return and an exception. Being
		// declared before the queries, it is destroyed after them, so they are reset by the time
		// COMMIT runs.
		struct Commit {
			sqlite3* database;
			~Commit() { sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr); }
		} commit{fDatabase};

		RequestDraft draft;
		{
			Statement::Use query(fStatements->load);
			query.Bind(1, id);
			if (!query.Step())
				return std::nullopt;
			draft.method = query.Text(0);
			draft.url = query.Text(1);
			// The user name column is the mark for credentials: NULL means none, while an empty
			// name still gives credentials.
			if (!query.IsNull(2)) {
				DraftCredentials credentials{query.Text(2), query.Text(3)};
				switch (query.Int(12)) {
					case static_cast<int64>(DraftCredentials::Scheme::Digest):
						credentials.scheme = DraftCredentials::Scheme::Digest;
						break;
					case static_cast<int64>(DraftCredentials::Scheme::Bearer):
						credentials.scheme = DraftCredentials::Scheme::Bearer;
						credentials.token = query.Text(13);
						break;
					// A scheme other than the two above keeps the one the credentials start with.
					default:
						break;
				}
				draft.credentials = std::move(credentials);
			}
			const int64 kind = query.Int(4);
			if (kind == static_cast<int64>(DraftBody::Kind::Text)) {
				draft.body.kind = DraftBody::Kind::Text;
				// The LEFT JOIN gives NULL here when no body row exists, meaning the text was not
				// kept and only its size is known. A kept empty text is a zero-length blob, not
				// NULL, and comes back as an empty text without a size.
				if (query.IsNull(6))
					draft.body.size = query.OptionalInt(8);
				else
					draft.body.text = query.Text(6);
			} else if (kind == static_cast<int64>(DraftBody::Kind::File)) {
				draft.body.kind = DraftBody::Kind::File;
				draft.body.path = query.Text(7);
				draft.body.size = query.OptionalInt(8);
			}
			draft.body.mimeType = query.Text(5);
			draft.maxRedirections = static_cast<uint8>(query.Int(9));
			draft.stopOnError = query.Int(10) != 0;
			draft.saveBodyToDisk = query.Int(11) != 0;
		}
		Statement::Use fields(fStatements->loadFields);
		fields.Bind(1, id);
		while (fields.Step())
			draft.fields.push_back({fields.Text(0), fields.Text(1)});
		return draft;
	} catch (const Failure& failure) {
		_Fail(failure);
		return std::nullopt;
	}
}


void
HistoryStore::Remove(const std::vector<int64>& ids)
{
	if (ids.empty())
		return;
	_Write([&]() {
		// The whole list is one transaction. An id that no longer exists deletes nothing and is no
		// error; fields and bodies follow through the cascade.
		for (int64 id : ids) {
			Statement::Use remove(fStatements->remove);
			remove.Bind(1, id);
			remove.Step();
		}
	});
}


void
HistoryStore::Clear()
{
	_Write([&]() {
		// Fields and bodies go before the requests they refer to, so no row is left for the
		// cascade to find when the requests are deleted.
		for (Statement* statement : {&fStatements->clearFields, &fStatements->clearBodies,
				&fStatements->clearRequests}) {
			Statement::Use clear(*statement);
			clear.Step();
		}
	});
	// What was deleted leaves the log too.
	if (IsOn())
		sqlite3_wal_checkpoint_v2(fDatabase, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

} // namespace Workspace
} // namespace BPrivate
