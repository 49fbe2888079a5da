// How fast the history list answers as the user types into its filter: the first
// page (200 rows, newest first) of a history of 100,000 entries, for filters that
// match many rows, a few, or none (which reads the whole table). The ceiling is
// the same search over the same rows held in memory, already in lower case. Every
// fourth entry has a 2 KiB body, as a history of real requests does.
//
// bench-history [--entries N] [--database PATH] [Google Benchmark options]
#include "HistoryStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace BPrivate::Workspace;

namespace {

constexpr int kPageSize = 200;

// A row as the ceiling searches it: method, URL and status in lower case.
struct Row {
	std::string lowerMethod;
	std::string lowerUrl;
	std::string lowerStatus;
};

std::unique_ptr<HistoryStore> sStore;
std::vector<Row> sRows;


const char* const kFilters[][2] = {
	{"none", ""},
	{"many", "api"},
	{"some", "/orders/9"},
	{"status", "404"},
	{"rare", "/orders/12345?"},
	{"no-match", "no-such-text"},
};


std::string
lower(std::string text)
{
	for (char& c : text)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return text;
}


void
fill(const std::string& path, int entries)
{
	std::remove(path.c_str());
	std::remove((path + "-wal").c_str());
	std::remove((path + "-shm").c_str());
	sStore = std::make_unique<HistoryStore>(path.c_str());
	if (!sStore->IsOn()) {
		std::fprintf(stderr, "bench-history: %s\n", sStore->StatusLine().String());
		std::exit(1);
	}
	const char* hosts[] = {"api.example.com", "staging.api.example.com", "localhost:8080",
		"shop.example.org", "auth.example.net"};
	const char* methods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE", "PATCH"};
	const char* statuses[] = {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 201 Created",
		"HTTP/1.1 404 Not Found", "HTTP/1.1 500 Internal Server Error", ""};
	for (int i = 0; i < entries; i++) {
		RequestDraft draft;
		draft.method = methods[i % 7];
		char url[160];
		std::snprintf(url, sizeof(url), "https://%s/v2/customers/%d/orders/%d?expand=items&page=%d",
			hosts[i % 5], i * 7 % 9973, i, i % 13);
		draft.url = url;
		draft.fields = {{"Accept", "application/json"}, {"X-Request-Id", std::to_string(i)}};
		if (i % 4 == 0) {
			draft.body.kind = DraftBody::Kind::Text;
			draft.body.mimeType = "application/json";
			draft.body.text = std::string(2048, 'b');
		}
		const int64 id = sStore->Record(draft);
		HistoryOutcome outcome;
		outcome.statusLine = statuses[i % 6];
		outcome.statusCode = outcome.statusLine.IsEmpty() ? 0 : 200;
		if (outcome.statusLine.IsEmpty())
			outcome.error = "Connection refused";
		outcome.totalTime = 1000 + i % 5000;
		outcome.bodySize = i % 4096;
		sStore->Finish(id, outcome);
		sRows.push_back({lower(draft.method.StdString()), lower(draft.url.StdString()),
			lower(outcome.statusLine.IsEmpty() ? "Connection refused"
				: outcome.statusLine.StdString())});
	}
	// Newest first, as the list shows them.
	std::reverse(sRows.begin(), sRows.end());
}


void
BM_HistoryFirstPage(benchmark::State& state, const char* filter)
{
	size_t rows = 0;
	for (auto _ : state) {
		std::vector<HistoryEntry> page = sStore->Page(std::nullopt, kPageSize, filter);
		rows = page.size();
		benchmark::DoNotOptimize(page);
	}
	state.counters["rows"] = static_cast<double>(rows);
}


void
BM_MemoryScanFirstPage(benchmark::State& state, const char* filter)
{
	const std::string needle = lower(filter);
	size_t rows = 0;
	for (auto _ : state) {
		std::vector<const Row*> page;
		for (const Row& row : sRows) {
			if (row.lowerUrl.find(needle) != std::string::npos
				|| row.lowerMethod.find(needle) != std::string::npos
				|| row.lowerStatus.find(needle) != std::string::npos) {
				page.push_back(&row);
				if (page.size() == kPageSize)
					break;
			}
		}
		rows = page.size();
		benchmark::DoNotOptimize(page);
	}
	state.counters["rows"] = static_cast<double>(rows);
}


// Typing "/orders/12345?" one character at a time: one first page per key.
void
BM_HistoryTyping(benchmark::State& state)
{
	const std::string typed = "/orders/12345?";
	for (auto _ : state) {
		for (size_t length = 1; length <= typed.size(); length++) {
			std::vector<HistoryEntry> page = sStore->Page(std::nullopt, kPageSize,
				std::string_view(typed).substr(0, length));
			benchmark::DoNotOptimize(page);
		}
	}
	state.counters["keys"] = static_cast<double>(typed.size());
}

} // namespace


int
main(int argc, char** argv)
{
	int entries = 100000;
	std::string database;
	std::vector<char*> rest = {argv[0]};
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc)
			entries = std::atoi(argv[++i]);
		else if (std::strcmp(argv[i], "--database") == 0 && i + 1 < argc)
			database = argv[++i];
		else
			rest.push_back(argv[i]);
	}
	if (database.empty()) {
		const char* directory = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
		database = std::string(directory) + "/bench-history-" + std::to_string(::getpid())
			+ ".sqlite3";
	}
	fill(database, entries);

	for (const auto& [name, filter] : kFilters) {
		benchmark::RegisterBenchmark((std::string("filter/") + name + "/ours").c_str(),
			BM_HistoryFirstPage, filter)->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark((std::string("filter/") + name + "/memory-scan").c_str(),
			BM_MemoryScanFirstPage, filter)->Unit(benchmark::kMillisecond);
	}
	benchmark::RegisterBenchmark("typing/ours", BM_HistoryTyping)->Unit(benchmark::kMillisecond);

	int count = static_cast<int>(rest.size());
	benchmark::Initialize(&count, rest.data());
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	sStore.reset();
	std::remove(database.c_str());
	std::remove((database + "-wal").c_str());
	std::remove((database + "-shm").c_str());
	return 0;
}
