// The history store: what a record keeps and gives back, secrets left out of the
// file's bytes, paging and filtering, two processes writing at once, and the
// failures that turn the history off or set a damaged file aside.
#include "HistoryStore.h"

#include "TempDirectory.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

using namespace BPrivate::Workspace;

namespace {

// Puts temporary directories in memory when the machine has it: every commit of
// the store reaches the disk, and what these tests look at is not the disk.
class TemporaryDirectoriesInMemory {
public:
	// The saved value is copied into a string before setenv runs, because the pointer from getenv
	// may no longer be good once the variable changes. Where /dev/shm is missing or cannot be
	// written, TMPDIR keeps the value it had.
	TemporaryDirectoriesInMemory()
	{
		const char* saved = std::getenv("TMPDIR");
		if (saved != nullptr)
			fSaved = saved;
		if (::access("/dev/shm", W_OK) == 0)
			::setenv("TMPDIR", "/dev/shm", 1);
	}
	~TemporaryDirectoriesInMemory()
	{
		if (fSaved.has_value())
			::setenv("TMPDIR", fSaved->c_str(), 1);
		else
			::unsetenv("TMPDIR");
	}

private:
	// Empty means TMPDIR was not set at all, which the destructor answers with unsetenv; a
	// variable set to "" is put back as "".
	std::optional<std::string> fSaved;
};


class HistoryStoreTest : public ::testing::Test {
protected:
	// The path lies two directories below the temporary one, and the fixture makes neither: a test
	// that writes the file before any store has opened it must make them itself.
	HistoryStoreTest()
		: fDirectory("history"), fPath(fDirectory.File("data/brevan/history.sqlite3"))
	{
	}

	// A missing file reads as no bytes, so the log and index files may come and go without failing
	// a test.
	std::string Bytes(const std::string& path) const
	{
		struct stat st;
		return ::stat(path.c_str(), &st) == 0 ? TestServers::ReadFile(path) : std::string();
	}

	// Every byte the database keeps: the file, its log and its index.
	std::string AllBytes() const
	{
		// In SQLite's write-ahead mode a commit can sit in the log before it reaches the main
		// file, so a search of the main file alone could miss a secret.
		return Bytes(fPath) + Bytes(fPath + "-wal") + Bytes(fPath + "-shm");
	}

	// Names starting with a dot are skipped, "." and ".." among them. The rest is sorted, since
	// readdir promises no order, and a directory that cannot be opened gives an empty list.
	std::vector<std::string> FilesInDirectory() const
	{
		std::vector<std::string> names;
		DIR* directory = ::opendir(fDirectory.File("data/brevan").c_str());
		while (directory != nullptr) {
			const struct dirent* entry = ::readdir(directory);
			if (entry == nullptr)
				break;
			if (entry->d_name[0] != '.')
				names.push_back(entry->d_name);
		}
		if (directory != nullptr)
			::closedir(directory);
		std::sort(names.begin(), names.end());
		return names;
	}

	// Runs the work in a child process and gives its exit code.
	template<typename Work>
	static int InChild(Work work)
	{
		// The child leaves by _exit, so it never unwinds into the test runner or runs the
		// fixture's destructor on the directory the parent still uses.
		const pid_t child = ::fork();
		if (child == 0)
			::_exit(work());
		int status = 0;
		::waitpid(child, &status, 0);
		// A child killed by a signal gives 128 plus its number, for example 139 for signal 11,
		// which cannot be mistaken for the small codes the tests return.
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	// The order of these members matters. TMPDIR is changed before fDirectory is constructed and
	// put back after it is destroyed, and fPath comes last because it is built from fDirectory.
	TemporaryDirectoriesInMemory fInMemory;
	TestServers::TempDirectory fDirectory;
	std::string fPath;
};


RequestDraft
full_draft()
{
	// Each place that can hold a secret has its own numbered marker, so a failed search tells
	// which one leaked. The body has an explicit length because it holds a NUL, where a plain C
	// string would end after six bytes, and a 0xFF byte, which is not valid UTF-8.
	RequestDraft draft = draft_of("PATCH", "https://api.example.com/items/7?x=1",
		{{"X-B", "2"}, {"Authorization", "Bearer tok-SECRET-1"}, {"x-a", "1"},
			{"Cookie", "session=SECRET-2"}, {"Proxy-Authorization", "Basic SECRET-3"}},
		text_body("application/json", std::string_view("{\"a\":\"\0\xFF\"}", 11)),
		DraftCredentials{"alice", "SECRET-4"});
	draft.maxRedirections = 3;
	draft.stopOnError = true;
	draft.saveBodyToDisk = true;
	return draft;
}


TEST_F(HistoryStoreTest, RecordKeepsTheRequestAndHidesSecretsByDefault)
{
	HistoryStore store(fPath.c_str());
	ASSERT_TRUE(store.IsOn()) << store.StatusLine().String();
	EXPECT_TRUE(store.StatusLine().IsEmpty());
	const RequestDraft draft = full_draft();

	const int64 hidden = store.Record(draft);
	ASSERT_NE(hidden, 0);
	EXPECT_EQ(store.Load(hidden), without_secrets(draft));
	// The three secret headers are left out as well, yet the password is the one reported first.
	EXPECT_EQ(first_left_out_secret(*store.Load(hidden)), "password");
	for (const char* secret : {"SECRET-1", "SECRET-2", "SECRET-3", "SECRET-4"})
		EXPECT_EQ(AllBytes().find(secret), std::string::npos) << secret;
	// This shows that the search does see recorded data; without it, the checks above would also
	// pass on files that are empty or missing.
	EXPECT_NE(AllBytes().find("api.example.com/items/7"), std::string::npos);

	store.SetRememberSecrets(true);
	const int64 kept = store.Record(draft);
	EXPECT_GT(kept, hidden);
	EXPECT_EQ(store.Load(kept), draft);

	// Deleted secrets do not stay behind in the file either.
	store.Clear();
	// The store is still open here, so the search covers the log as it stands and does not rely on
	// closing to tidy it away.
	for (const char* secret : {"SECRET-1", "SECRET-2", "SECRET-3", "SECRET-4"})
		EXPECT_EQ(AllBytes().find(secret), std::string::npos) << secret;
	EXPECT_EQ(store.Load(kept), std::nullopt);
}


TEST_F(HistoryStoreTest, CredentialsComeBackWithTheirScheme)
{
	DraftCredentials digest{"alice", "SECRET-5", DraftCredentials::Scheme::Digest};
	DraftCredentials bearer;
	bearer.scheme = DraftCredentials::Scheme::Bearer;
	bearer.token = "SECRET-6";
	const RequestDraft drafts[] = {
		draft_of("GET", "http://h/digest", {}, {}, digest),
		draft_of("GET", "http://h/bearer", {}, {}, bearer),
	};

	HistoryStore store(fPath.c_str());
	// Each draft is recorded twice, first with its secrets hidden and then with them kept. The
	// setting is turned off again at the end so that the next draft starts hidden too.
	for (const RequestDraft& draft : drafts) {
		SCOPED_TRACE(draft.url.String());
		const std::optional<RequestDraft> hidden = store.Load(store.Record(draft));
		EXPECT_EQ(hidden, without_secrets(draft));
		store.SetRememberSecrets(true);
		EXPECT_EQ(store.Load(store.Record(draft)), draft);
		store.SetRememberSecrets(false);
	}
	// Ids count up from 1 in a new file: the digest draft took 1 and 2, so 3 is the bearer draft
	// recorded without its token.
	EXPECT_EQ(first_left_out_secret(*store.Load(3)), "token");
}


TEST_F(HistoryStoreTest, SchemaOneIsBroughtUpToDateWithItsEntries)
{
	sqlite3* database = nullptr;
	// mkdir makes one level at a time, and sqlite3_open does not make directories, so both are
	// needed before the file can be created.
	ASSERT_EQ(::mkdir(fDirectory.File("data").c_str(), 0700), 0);
	ASSERT_EQ(::mkdir(fDirectory.File("data/brevan").c_str(), 0700), 0);
	ASSERT_EQ(sqlite3_open(fPath.c_str(), &database), SQLITE_OK);
	// The old layout is written out by hand. It has a username and a password but no column for a
	// scheme or a token, and user_version, kept in the database header, marks it as schema 1. The
	// values of the one row are those that draft_of gives a plain GET.
	const char* const kSchemaOne =
		"CREATE TABLE request (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at INTEGER NOT NULL,"
		" method TEXT NOT NULL, url TEXT NOT NULL, finished_at INTEGER, status TEXT,"
		" status_code INTEGER, error TEXT, total_time INTEGER, response_size INTEGER,"
		" username TEXT, password TEXT, body_kind INTEGER NOT NULL, body_type TEXT NOT NULL,"
		" body_path TEXT, body_size INTEGER, max_redirections INTEGER NOT NULL,"
		" stop_on_error INTEGER NOT NULL, save_body INTEGER NOT NULL);"
		"CREATE TABLE request_field (request_id INTEGER NOT NULL REFERENCES request(id)"
		" ON DELETE CASCADE, position INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
		" PRIMARY KEY (request_id, position)) WITHOUT ROWID;"
		"CREATE TABLE request_body (request_id INTEGER PRIMARY KEY REFERENCES request(id)"
		" ON DELETE CASCADE, bytes BLOB NOT NULL);"
		"INSERT INTO request (started_at, method, url, username, password, body_kind, body_type,"
		" max_redirections, stop_on_error, save_body)"
		" VALUES (1, 'GET', 'http://h/old', 'bob', 'pw', 0, '', 8, 0, 0);"
		"PRAGMA user_version = 1;";
	ASSERT_EQ(sqlite3_exec(database, kSchemaOne, nullptr, nullptr, nullptr), SQLITE_OK);
	sqlite3_close(database);

	HistoryStore store(fPath.c_str());
	ASSERT_TRUE(store.IsOn()) << store.StatusLine().String();
	// The old row says nothing of a scheme, so it must come back with the scheme DraftCredentials
	// has by default.
	EXPECT_EQ(store.Load(1), draft_of("GET", "http://h/old", {}, {}, DraftCredentials{"bob", "pw"}));
	DraftCredentials bearer;
	bearer.scheme = DraftCredentials::Scheme::Bearer;
	bearer.token = "t";
	store.SetRememberSecrets(true);
	// A bearer token has no place in the old tables, so this round trip works only if the upgrade
	// really added one.
	const RequestDraft draft = draft_of("GET", "http://h/new", {}, {}, bearer);
	EXPECT_EQ(store.Load(store.Record(draft)), draft);
}


TEST_F(HistoryStoreTest, BodiesAndOutcomes)
{
	HistoryStore store(fPath.c_str());
	// One byte over the limit, while the draft named exact has just the limit: together they pin
	// the comparison, since a body of kMaxKeptBodySize bytes is still kept whole.
	const std::string large(HistoryStore::kMaxKeptBodySize + 1, 'x');
	RequestDraft big = draft_of("POST", "http://h/big", {}, text_body("text/plain", large));
	RequestDraft file = draft_of("PUT", "http://h/file", {}, file_body("image/png", "/tmp/a.png"));
	file.body.size = 1234;
	RequestDraft exact = draft_of("POST", "http://h/exact", {},
		text_body("text/plain", std::string(HistoryStore::kMaxKeptBodySize, 'y')));
	RequestDraft empty = draft_of("POST", "http://h/empty", {}, text_body("text/plain", ""));

	const int64 bigId = store.Record(big);
	// For a body over the limit the text is dropped but its length is kept, so the entry can still
	// tell how large it was.
	RequestDraft bigKept = big;
	bigKept.body.text.MakeEmpty();
	bigKept.body.size = static_cast<off_t>(large.size());
	EXPECT_EQ(store.Load(bigId), bigKept);
	EXPECT_EQ(store.Load(store.Record(file)), file);
	EXPECT_EQ(store.Load(store.Record(exact)), exact);
	// An empty text body must come back as a body of no bytes, not as a request without one.
	EXPECT_EQ(store.Load(store.Record(empty)), empty);

	const int64 failed = store.Record(draft_of("GET", "http://h/down"));
	const int64 open = store.Record(draft_of("GET", "http://h/never"));
	store.Finish(bigId, HistoryOutcome{"HTTP/1.1 201 Created", 201, "", 1500, 0});
	store.Finish(failed, HistoryOutcome{"", 0, "Connection refused", 300, std::nullopt});

	// Pages run from the newest to the oldest. Six requests were recorded, so entry 0 is the one
	// never finished, entry 1 the failed one and entry 5 the big one recorded first.
	const std::vector<HistoryEntry> entries = store.Page(std::nullopt, 10);
	ASSERT_EQ(entries.size(), 6u);
	EXPECT_EQ(entries[0].id, open);
	EXPECT_FALSE(entries[0].outcome.has_value());
	ASSERT_TRUE(entries[1].outcome.has_value());
	EXPECT_EQ(entries[1].outcome->error, "Connection refused");
	EXPECT_EQ(entries[1].outcome->totalTime, 300);
	// No size is known for a failed request, which is kept apart from the size 0 checked for the
	// big one below.
	EXPECT_EQ(entries[1].outcome->bodySize, std::nullopt);
	ASSERT_TRUE(entries[5].outcome.has_value());
	EXPECT_EQ(entries[5].outcome->statusLine, "HTTP/1.1 201 Created");
	EXPECT_EQ(entries[5].outcome->statusCode, 201);
	EXPECT_EQ(entries[5].outcome->bodySize, 0);
	EXPECT_EQ(entries[5].method, "POST");
	EXPECT_EQ(entries[5].url, "http://h/big");
	EXPECT_GT(entries[0].startedAt, 0);
	// Equal times are allowed, because records made this quickly can share one tick of the clock.
	EXPECT_GE(entries[0].startedAt, entries[5].startedAt);
}


TEST_F(HistoryStoreTest, PagesByKeyAndFilters)
{
	HistoryStore store(fPath.c_str());
	const char* methods[] = {"GET", "POST", "DELETE"};
	// The remainders fix the counts checked below: each method gets 150 of the 450 records, every
	// tenth has status 404, which makes 45, and every fiftieth has the odd query, which makes 9.
	for (int i = 0; i < 450; i++) {
		BString url;
		url << "https://host" << i % 7 << ".example/items/" << i << (i % 50 == 0 ? "?q=50%_\\" : "");
		const int64 id = store.Record(draft_of(methods[i % 3], url.String()));
		BString status;
		status << "HTTP/1.1 " << (i % 10 == 0 ? "404 Not Found" : "200 OK");
		store.Finish(id, HistoryOutcome{status, static_cast<int16>(i % 10 == 0 ? 404 : 200), "",
			10, 0});
	}

	std::vector<int64> ids;
	std::optional<int64> before;
	while (true) {
		// The pages hold 200, 200 and 50 entries, and the empty fourth one ends the loop.
		const std::vector<HistoryEntry> page = store.Page(before, 200);
		if (page.empty())
			break;
		for (const HistoryEntry& entry : page)
			ids.push_back(entry.id);
		// The last id of a page is the key for the next, which holds older entries only. No offset
		// is counted.
		before = page.back().id;
	}
	ASSERT_EQ(ids.size(), 450u);
	EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
	// A set as large as the list means that no entry was given on two pages.
	EXPECT_EQ(std::set<int64>(ids.begin(), ids.end()).size(), 450u);

	// Pages of 64 make a filter work together with the key: with no filter the 450 entries need
	// eight pages, and the 64 matches for "host3." fill exactly one, followed by an empty page.
	auto count = [&store](std::string_view filter) {
		size_t total = 0;
		std::optional<int64> before;
		while (true) {
			const std::vector<HistoryEntry> page = store.Page(before, 64, filter);
			if (page.empty())
				return total;
			total += page.size();
			before = page.back().id;
		}
	};
	EXPECT_EQ(count("host3."), 64u);		// URL
	EXPECT_EQ(count("delete"), 150u);		// method, letter case ignored
	// Item 404 itself has status 200, as 404 does not divide by ten, so its URL adds one to the 45
	// statuses.
	EXPECT_EQ(count("404"), 46u);			// status, and the URL of item 404
	EXPECT_EQ(count("not found"), 45u);
	EXPECT_EQ(count("%_\\"), 9u);			// LIKE's own characters are plain text
	// Taken as a LIKE wildcard, the underscore would match all 450 entries.
	EXPECT_EQ(count("_"), 9u);
	EXPECT_EQ(count("nothing"), 0u);
	EXPECT_EQ(count(""), 450u);

	// An id that does not exist is passed over, and the others in the list are still removed. With
	// the newest and third newest gone, ids[1] and ids[3] lead the page.
	store.Remove({ids[0], ids[2], 999999});
	const std::vector<HistoryEntry> first = store.Page(std::nullopt, 2);
	ASSERT_EQ(first.size(), 2u);
	EXPECT_EQ(first[0].id, ids[1]);
	EXPECT_EQ(first[1].id, ids[3]);
}


TEST_F(HistoryStoreTest, TwoProcessesWritingAtOnceLoseNothing)
{
	constexpr int kRecords = 1000;
	// Made first, so that both processes meet an existing database.
	ASSERT_TRUE(HistoryStore(fPath.c_str()).IsOn());

	int ready[2];
	ASSERT_EQ(::pipe(ready), 0);
	std::vector<pid_t> children;
	for (int writer = 0; writer < 2; writer++) {
		// No store is open in the parent at this point, which matters because an SQLite connection
		// must not be carried across a fork.
		const pid_t child = ::fork();
		// The child closes its own writing end first; while any copy of it stays open, the read
		// below would not see the end of the pipe.
		if (child == 0) {
			::close(ready[1]);
			char go;
			// Both start together, when the parent closes the pipe.
			if (::read(ready[0], &go, 1) != 0)
				::_exit(3);
			// The long lock timeout lets a writer wait for its turn, where a short one could turn
			// its history off in the middle of the run.
			HistoryStore store(fPath.c_str(), 30000);
			for (int i = 0; i < kRecords; i++) {
				BString url;
				url << "http://writer" << writer << "/" << i;
				const int64 id = store.Record(draft_of("GET", url.String(), {{"X-I", "1"}}));
				// Exit codes tell the failures apart: 1 for a record refused, 2 for a store that
				// went off by the end, 3 for a start signal that failed.
				if (id == 0)
					::_exit(1);
				store.Finish(id, HistoryOutcome{"HTTP/1.1 200 OK", 200, "", 1, 1});
			}
			::_exit(store.IsOn() ? 0 : 2);
		}
		children.push_back(child);
	}
	::close(ready[0]);
	::close(ready[1]);
	for (pid_t child : children) {
		int status = 0;
		ASSERT_EQ(::waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}

	HistoryStore store(fPath.c_str());
	// Every URL is different, so a lost record makes the set smaller than 2000. The finished count
	// runs over rows, so it also shows a record whose outcome was lost.
	std::set<std::string> urls;
	std::optional<int64> before;
	size_t finished = 0;
	while (true) {
		const std::vector<HistoryEntry> page = store.Page(before, 500);
		if (page.empty())
			break;
		for (const HistoryEntry& entry : page) {
			urls.insert(entry.url.StdString());
			finished += entry.outcome.has_value();
		}
		before = page.back().id;
	}
	EXPECT_EQ(urls.size(), 2u * kRecords);
	EXPECT_EQ(finished, 2u * kRecords);
	EXPECT_TRUE(urls.count("http://writer0/999") && urls.count("http://writer1/0"));
}


TEST_F(HistoryStoreTest, FileIsPrivateAndCrashLeavesTheRequestWithoutOutcome)
{
	// A crash right after the record: the process ends without closing anything.
	EXPECT_EQ(InChild([this]() {
		// The store is never deleted on purpose. A local one would be destroyed when the lambda
		// returns, before _exit, and that would be an orderly close.
		HistoryStore* store = new HistoryStore(fPath.c_str());
		return store->Record(draft_of("GET", "http://h/crash")) != 0 ? 0 : 1;
	}), 0);

	HistoryStore store(fPath.c_str());
	ASSERT_TRUE(store.IsOn()) << store.StatusLine().String();
	const std::vector<HistoryEntry> entries = store.Page(std::nullopt, 10);
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].url, "http://h/crash");
	EXPECT_FALSE(entries[0].outcome.has_value());

	struct stat st;
	ASSERT_EQ(::stat(fPath.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	// The log is looked at while the store is open, since SQLite normally deletes it when the last
	// connection closes.
	ASSERT_EQ(::stat((fPath + "-wal").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	ASSERT_EQ(::stat(fDirectory.File("data/brevan").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);
}


TEST_F(HistoryStoreTest, DamagedFileIsSetAsideAndANewOneStarted)
{
	const std::string garbage = "this is not a database, but it is someone's data\n"
		+ std::string(5000, 'z');
	// This short-lived store makes the directories and closes again, so the garbage replaces a
	// file that nobody holds open.
	ASSERT_TRUE(HistoryStore(fPath.c_str()).IsOn());
	TestServers::WriteFile(fPath, garbage);

	{
		HistoryStore store(fPath.c_str());
		// Damage does not turn the history off: the store is on and has a status line at the same
		// time, unlike a store that is off.
		ASSERT_TRUE(store.IsOn()) << store.StatusLine().String();
		EXPECT_TRUE(store.StatusLine().StartsWith("The history file was damaged: it was kept as "))
			<< store.StatusLine().String();
		EXPECT_NE(store.Record(draft_of("GET", "http://h/after")), 0);
		EXPECT_EQ(store.Page(std::nullopt, 10).size(), 1u);
	}
	std::string aside;
	// The log and index may have been set aside under similar names, so they are skipped to find
	// the database itself.
	for (const std::string& name : FilesInDirectory()) {
		if (name.find(".damaged-") != std::string::npos && !name.ends_with("-wal")
			&& !name.ends_with("-shm"))
			aside = name;
	}
	ASSERT_FALSE(aside.empty());
	EXPECT_EQ(TestServers::ReadFile(fDirectory.File("data/brevan/" + aside)), garbage);

	// A database whose pages are damaged after its header: found when it is read.
	{
		// The 300 long header values come to 60000 bytes, enough to spread over many pages, and
		// leaving the block closes the store before its file is overwritten.
		HistoryStore store(fPath.c_str());
		for (int i = 0; i < 300; i++)
			store.Record(draft_of("GET", "http://h/many", {{"X-Long", std::string(200, 'v').c_str()}}));
	}
	std::string bytes = TestServers::ReadFile(fPath);
	ASSERT_GT(bytes.size(), 20000u);
	// The first 8192 bytes stay as they were, SQLite's header among them, so the file still looks
	// like a database when it is opened.
	for (size_t i = 4096 * 2; i < bytes.size(); i++)
		bytes[i] = static_cast<char>(i * 7);
	TestServers::WriteFile(fPath, bytes);
	HistoryStore store(fPath.c_str());
	// The results of these two reads are not checked, as the damage may be met by any of the
	// calls. What counts is that the record after them lands in a working file.
	store.Page(std::nullopt, 500);
	store.Load(1);
	store.Record(draft_of("GET", "http://h/new"));
	EXPECT_TRUE(store.IsOn()) << store.StatusLine().String();
	EXPECT_NE(store.StatusLine().FindFirst("damaged"), -1) << store.StatusLine().String();
	const std::vector<HistoryEntry> entries = store.Page(std::nullopt, 10);
	ASSERT_FALSE(entries.empty());
	EXPECT_EQ(entries[0].url, "http://h/new");
	// At least three files: the garbage, the second damaged database and the new one. Logs and
	// indexes can add more.
	EXPECT_GE(FilesInDirectory().size(), 3u);
}


TEST_F(HistoryStoreTest, ReadOnlyDirectoryLeavesHistoryOffWithItsReason)
{
	const std::string directory = fDirectory.File("readonly");
	ASSERT_EQ(::mkdir(directory.c_str(), 0555), 0);
	const std::string path = directory + "/history.sqlite3";
	// An exit code carries only a small number, so the status line travels through this pipe.
	// InChild waits before anything is read, which works because one line fits in the pipe's
	// buffer.
	int reason[2];
	ASSERT_EQ(::pipe(reason), 0);
	// Root may write anywhere: the store then runs as nobody.
	const int code = InChild([&]() {
		::close(reason[0]);
		if (::geteuid() == 0) {
			const struct passwd* nobody = ::getpwnam("nobody");
			// The temporary directory is opened up so that nobody can pass through it. The group
			// is changed before the user, because the right to change it is lost with root.
			if (nobody == nullptr || ::chmod(fDirectory.Path().c_str(), 0755) != 0
				|| ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
				return 3;
		}
		HistoryStore store(path.c_str());
		const BString& line = store.StatusLine();
		if (::write(reason[1], line.String(), line.Length()) != line.Length())
			return 4;
		if (store.Record(draft_of("GET", "http://h/")) != 0 || store.Page(std::nullopt, 5).size() != 0)
			return 5;
		return store.IsOn() ? 1 : 0;
	});
	::close(reason[1]);
	// The buffer starts as zeros and its last byte is never read into, so the text always ends in
	// a NUL.
	char text[512] = {};
	EXPECT_GT(::read(reason[0], text, sizeof(text) - 1), 0);
	::close(reason[0]);
	EXPECT_EQ(code, 0);
	EXPECT_EQ(std::string(text), "History is off: " + path + " cannot be opened: Permission denied");
}


TEST_F(HistoryStoreTest, LockedPastTheTimeoutOrNewerSchemaTurnsHistoryOff)
{
	ASSERT_TRUE(HistoryStore(fPath.c_str()).IsOn());
	sqlite3* other = nullptr;
	ASSERT_EQ(sqlite3_open(fPath.c_str(), &other), SQLITE_OK);
	{
		HistoryStore store(fPath.c_str(), 50);
		ASSERT_TRUE(store.IsOn());
		// BEGIN IMMEDIATE takes the write lock at once, without any change being written, and
		// holds it until the COMMIT.
		ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
		EXPECT_EQ(store.Record(draft_of("GET", "http://h/")), 0);
		EXPECT_FALSE(store.IsOn());
		EXPECT_TRUE(store.StatusLine().StartsWith(
			"History is off: another program holds the history locked")) << store.StatusLine().String();
		ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
		// Off stays off: nothing more is tried.
		EXPECT_EQ(store.Record(draft_of("GET", "http://h/")), 0);
	}

	// A version far above any the store knows stands for a file from a later program.
	ASSERT_EQ(sqlite3_exec(other, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
	sqlite3_close(other);
	// Read after the other connection has closed, so that the version change has moved from the
	// log into the main file.
	const std::string before = TestServers::ReadFile(fPath);
	HistoryStore store(fPath.c_str());
	EXPECT_FALSE(store.IsOn());
	EXPECT_EQ(store.StatusLine(),
		"History is off: the history was written by a newer Brevan (schema 99)");
	// The store must leave a file it does not understand byte for byte as it was.
	EXPECT_EQ(TestServers::ReadFile(fPath), before);
}


TEST(HistoryStorePath, FollowsXdgDataHome)
{
	const char* saved = std::getenv("XDG_DATA_HOME");
	// Copied before setenv, as in the fixture; afterwards the old pointer is only compared with
	// null.
	const std::string restore = saved != nullptr ? saved : "";
	::setenv("XDG_DATA_HOME", "/data/home", 1);
	EXPECT_EQ(HistoryStore::DefaultPath(), "/data/home/brevan/history.sqlite3");
	::setenv("XDG_DATA_HOME", "relative/ignored", 1);
	// A relative XDG_DATA_HOME is ignored and the path falls back to HOME, so this half is skipped
	// when HOME is unset or empty.
	const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
	if (!home.empty()) {
		EXPECT_EQ(HistoryStore::DefaultPath(),
			(home + "/.local/share/brevan/history.sqlite3").c_str());
	}
	if (saved != nullptr)
		::setenv("XDG_DATA_HOME", restore.c_str(), 1);
	else
		::unsetenv("XDG_DATA_HOME");
}

} // namespace
