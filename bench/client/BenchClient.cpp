// brevan-bench: runs downloads through one BHttpSession as the application does
// (a lent body target, an observer that takes every message) and prints what it
// measured as one JSON object on stdout. The harness times the whole process
// from outside; the figures printed here check the transfer (bytes, messages,
// successes) and tell what the process held before and after.
//
//   brevan-bench get URL [--sink discard|memory|file:PATH] [--expect BYTES]
//                        [--observer counting|none]
//   brevan-bench many URLFILE [--sink discard|memory] [--expect BYTES] [--batches N]
//
// `get` runs one request; `many` runs every URL of the file (one a line) at once
// with the session's default limits, N times over (default once), and compares
// descriptors, threads and heap before and after each time. --expect is the body size of each request; a different size
// is a failure. Exit status 0 on success, 1 on any failure. With BREVAN_BENCH_MEMORY set,
// `many` also writes the allocator's arenas and the resident private mappings to stderr.
#include "CountingObserver.h"
#include "DiscardIO.h"
#include "ProcessProbe.h"

#include <ErrorsExt.h>
#include <ExclusiveBorrow.h>
#include <HttpBuffer.h>
#include <HttpRequest.h>
#include <HttpSession.h>

#include <Storage/File.h>
#include <Support/Url.h>

#include <malloc.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace BPrivate::Network;

namespace {

// Longer than any download of the benchmark takes on a slow machine; a hang ends
// the process with a failure instead of stalling the harness.
constexpr double kCompletionTimeoutSeconds = 600;


enum class SinkKind { Discard, Memory, File };


struct Options {
	std::string mode;
	std::string target;	// the URL, or the file with the URLs
	SinkKind sink = SinkKind::Discard;
	std::string filePath;
	std::optional<int64_t> expect;
	int batches = 1;
	// Without an observer the session posts nothing: what the messages cost.
	bool observe = true;
};


[[noreturn]] void
Usage()
{
	fprintf(stderr,
		"usage: brevan-bench get URL [--sink discard|memory|file:PATH] [--expect BYTES]\n"
		"                        [--observer counting|none]\n"
		"       brevan-bench many URLFILE [--sink discard|memory] [--expect BYTES] [--batches N]\n");
	exit(1);
}


Options
ParseOptions(int argc, char** argv)
{
	if (argc < 3)
		Usage();
	Options options;
	options.mode = argv[1];
	options.target = argv[2];
	if (options.mode != "get" && options.mode != "many")
		Usage();
	for (int i = 3; i < argc; i++) {
		std::string argument = argv[i];
		if (i + 1 >= argc)
			Usage();
		std::string value = argv[++i];
		if (argument == "--sink") {
			if (value == "discard") {
				options.sink = SinkKind::Discard;
			} else if (value == "memory") {
				options.sink = SinkKind::Memory;
			} else if (value.rfind("file:", 0) == 0 && options.mode == "get") {
				options.sink = SinkKind::File;
				options.filePath = value.substr(5);
			} else {
				Usage();
			}
		} else if (argument == "--expect") {
			options.expect = strtoll(value.c_str(), nullptr, 10);
		} else if (argument == "--observer" && options.mode == "get") {
			if (value == "none")
				options.observe = false;
			else if (value != "counting")
				Usage();
		} else if (argument == "--batches" && options.mode == "many") {
			options.batches = atoi(value.c_str());
			if (options.batches < 1)
				Usage();
		} else {
			Usage();
		}
	}
	return options;
}


double
SecondsSince(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


int64_t
HeapInUse()
{
	struct mallinfo2 info = mallinfo2();
	return static_cast<int64_t>(info.uordblks + info.hblkhd);
}


// With BREVAN_BENCH_MEMORY set in the environment, `many` writes to stderr, at
// idle and after each batch, what the allocator holds per arena (malloc_info)
// and the resident size of each private writable mapping (/proc/self/smaps):
// where memory that stays resident after the requests lives.
void
DumpMemory(const char* label)
{
	if (getenv("BREVAN_BENCH_MEMORY") == nullptr)
		return;
	fprintf(stderr, "=== %s\n", label);
	malloc_info(0, stderr);
	std::ifstream smaps("/proc/self/smaps");
	std::string line;
	std::string mapping;
	while (std::getline(smaps, line)) {
		if (!line.empty() && isxdigit(static_cast<unsigned char>(line[0]))
			&& line.find(':') > line.find(' ')) {
			mapping = line;
		} else if (line.rfind("Rss:", 0) == 0 && mapping.find(" rw-p ") != std::string::npos) {
			long kib = strtol(line.c_str() + 4, nullptr, 10);
			if (kib > 0)
				fprintf(stderr, "rss %6ld KiB  %s\n", kib, mapping.c_str());
		}
	}
	fflush(stderr);
}


std::string
JsonString(const char* text)
{
	std::string out = "\"";
	for (const char* c = text; *c != '\0'; c++) {
		if (*c == '"' || *c == '\\') {
			out += '\\';
			out += *c;
		} else if (static_cast<unsigned char>(*c) < 0x20) {
			out += ' ';
		} else {
			out += *c;
		}
	}
	return out + "\"";
}


void
PrintCounts(const ObserverCounts& counts)
{
	printf("\"messages\":%llu,\"download_progress\":%llu,\"bytes_written_messages\":%llu,"
		"\"observed_bytes\":%lld,\"completed\":%llu,\"succeeded\":%llu,\"warnings\":%llu,"
		"\"errors\":%llu,\"first_error\":%s",
		static_cast<unsigned long long>(counts.messages),
		static_cast<unsigned long long>(counts.downloadProgress),
		static_cast<unsigned long long>(counts.bytesWrittenMessages),
		static_cast<long long>(counts.bytesWritten),
		static_cast<unsigned long long>(counts.completed),
		static_cast<unsigned long long>(counts.succeeded),
		static_cast<unsigned long long>(counts.warnings),
		static_cast<unsigned long long>(counts.errors),
		JsonString(counts.firstError.String()).c_str());
}


void
PrintSnapshot(const char* name, const ProcessSnapshot& snapshot, int64_t heap)
{
	printf("\"%s\":{\"rss_kib\":%lld,\"peak_kib\":%lld,\"fds\":%d,\"threads\":%d,"
		"\"heap_bytes\":%lld}", name, static_cast<long long>(snapshot.residentKiB),
		static_cast<long long>(snapshot.peakResidentKiB), snapshot.descriptors,
		snapshot.threads, static_cast<long long>(heap));
}


// One request. Resident memory is watched from just before the request to its
// end, so its growth is what the download itself needs.
int
RunGet(const Options& options)
{
	auto [observer, messenger] = CountingObserver::Create();
	if (!options.observe)
		messenger = BMessenger();
	BHttpSession session;

	BExclusiveBorrow<DiscardIO> discard;
	BExclusiveBorrow<BFile> file;
	BBorrow<BDataIO> target;
	switch (options.sink) {
		case SinkKind::Discard:
			discard = make_exclusive_borrow<DiscardIO>();
			target = BBorrow<BDataIO>(discard);
			break;
		case SinkKind::Memory:
			break;
		case SinkKind::File:
			file = make_exclusive_borrow<BFile>(options.filePath.c_str(),
				B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
			if (file->InitCheck() != B_OK) {
				fprintf(stderr, "brevan-bench: cannot create %s\n", options.filePath.c_str());
				return 1;
			}
			target = BBorrow<BDataIO>(file);
			break;
	}

	ProcessProbe::ResetPeak();
	const ProcessSnapshot before = ProcessProbe::Take();
	const auto start = std::chrono::steady_clock::now();

	BHttpResult result = session.Execute(BHttpRequest(BUrl(options.target.c_str())),
		std::move(target), messenger);
	int64_t bodyBytes = -1;
	BString failure;
	try {
		BHttpBody& body = result.Body();
		if (body.text)
			bodyBytes = body.text->Length();
	} catch (const BError& error) {
		failure = error.DebugMessage();
	} catch (const std::exception& error) {
		failure = error.what();
	}
	const bool observed = !options.observe
		|| observer->WaitForCompletions(1, kCompletionTimeoutSeconds);
	const double seconds = SecondsSince(start);
	const ProcessSnapshot after = ProcessProbe::Take();

	switch (options.sink) {
		case SinkKind::Discard:
			bodyBytes = discard->BytesWritten();
			break;
		case SinkKind::Memory:
			break;
		case SinkKind::File: {
			off_t size = -1;
			file->GetSize(&size);
			bodyBytes = size;
			break;
		}
	}
	const ObserverCounts counts = observer->Counts();
	const int status = failure.IsEmpty() ? result.Status().code : 0;

	bool ok = failure.IsEmpty() && observed && (counts.succeeded == 1 || !options.observe)
		&& status == 200
		&& (!options.expect || *options.expect == bodyBytes);
	if (!failure.IsEmpty())
		fprintf(stderr, "brevan-bench: %s\n", failure.String());

	printf("{\"ok\":%s,\"buffer_size\":%zu,\"observed\":%s,\"status\":%d,\"body_bytes\":%lld,"
		"\"seconds\":%.6f,", ok ? "true" : "false", kHttpBufferSize,
		options.observe ? "true" : "false", status, static_cast<long long>(bodyBytes), seconds);
	if (discard.HasValue())
		printf("\"target_writes\":%zu,", discard->WriteCalls());
	PrintCounts(counts);
	printf(",\"rss_growth_kib\":%lld,",
		static_cast<long long>(after.peakResidentKiB - before.residentKiB));
	PrintSnapshot("before", before, -1);
	printf(",");
	PrintSnapshot("after", after, -1);
	printf("}\n");
	return ok ? 0 : 1;
}


std::vector<std::string>
ReadLines(const std::string& path)
{
	std::vector<std::string> lines;
	std::ifstream stream(path);
	std::string line;
	while (std::getline(stream, line)) {
		if (!line.empty())
			lines.push_back(line);
	}
	return lines;
}


struct BatchOutcome {
	int64_t failures = 0;
	int64_t wrongSize = 0;
	bool observed = false;
	double seconds = 0;
	double settleSeconds = 0;
	ProcessSnapshot after;
	int64_t heapAfter = 0;
	BString firstFailure;
};


// Every URL at once through the session; waits for every result and for every
// RequestCompleted message. The session destroys a finished request on its data
// thread just after its completion is announced, so the descriptors are given a
// moment (at most kSettleSeconds) to come back down to `idleDescriptors` before
// the process is looked at.
BatchOutcome
RunBatch(BHttpSession& session, CountingObserver& observer, const BMessenger& messenger,
	const std::vector<std::string>& urls, const Options& options, uint64_t completedBefore,
	int idleDescriptors)
{
	constexpr double kSettleSeconds = 2;
	BatchOutcome outcome;
	const auto start = std::chrono::steady_clock::now();
	{
		std::vector<BExclusiveBorrow<DiscardIO>> targets;
		std::vector<BHttpResult> results;
		targets.reserve(urls.size());
		results.reserve(urls.size());
		for (const std::string& url : urls) {
			BBorrow<BDataIO> target;
			if (options.sink == SinkKind::Discard) {
				targets.push_back(make_exclusive_borrow<DiscardIO>());
				target = BBorrow<BDataIO>(targets.back());
			}
			results.push_back(session.Execute(BHttpRequest(BUrl(url.c_str())), std::move(target),
				messenger));
		}
		for (size_t i = 0; i < results.size(); i++) {
			try {
				BHttpBody& body = results[i].Body();
				int64_t bytes = body.text ? body.text->Length() : targets[i]->BytesWritten();
				if (options.expect && *options.expect != bytes)
					outcome.wrongSize++;
				if (results[i].Status().code != 200)
					outcome.failures++;
			} catch (const BError& error) {
				if (outcome.firstFailure.IsEmpty())
					outcome.firstFailure = error.DebugMessage();
				outcome.failures++;
			}
		}
		outcome.observed = observer.WaitForCompletions(completedBefore + urls.size(),
			kCompletionTimeoutSeconds);
		outcome.seconds = SecondsSince(start);
	}
	const auto settleStart = std::chrono::steady_clock::now();
	outcome.after = ProcessProbe::Take();
	while (outcome.after.descriptors > idleDescriptors && SecondsSince(settleStart) < kSettleSeconds) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		outcome.after = ProcessProbe::Take();
	}
	outcome.settleSeconds = SecondsSince(settleStart);
	outcome.heapAfter = HeapInUse();
	DumpMemory("after batch");
	return outcome;
}


// Every URL at once, `batches` times over, through one session with its default
// limits. Descriptors, threads and heap are compared with the session alive
// (before the first request, and after each batch once its results are gone)
// and once more after the session is gone.
int
RunMany(const Options& options)
{
	const std::vector<std::string> urls = ReadLines(options.target);
	if (urls.empty()) {
		fprintf(stderr, "brevan-bench: no URLs in %s\n", options.target.c_str());
		return 1;
	}

	const ProcessSnapshot initial = ProcessProbe::Take();
	const int64_t initialHeap = HeapInUse();

	std::vector<BatchOutcome> batches;
	ObserverCounts counts;
	ProcessSnapshot idle;
	int64_t idleHeap = 0;
	{
		auto [observer, messenger] = CountingObserver::Create();
		BHttpSession session;
		idle = ProcessProbe::Take();
		idleHeap = HeapInUse();
		DumpMemory("idle");
		for (int batch = 0; batch < options.batches; batch++) {
			batches.push_back(RunBatch(session, *observer, messenger, urls, options,
				batch * urls.size(), idle.descriptors));
		}
		counts = observer->Counts();
	}
	const ProcessSnapshot final = ProcessProbe::Take();
	const int64_t finalHeap = HeapInUse();

	bool ok = counts.succeeded == urls.size() * batches.size();
	for (const BatchOutcome& batch : batches) {
		if (!batch.firstFailure.IsEmpty())
			fprintf(stderr, "brevan-bench: %s\n", batch.firstFailure.String());
		ok = ok && batch.failures == 0 && batch.wrongSize == 0 && batch.observed;
	}
	const BatchOutcome& first = batches.front();
	printf("{\"ok\":%s,\"buffer_size\":%zu,\"requests\":%zu,\"failures\":%lld,"
		"\"wrong_size\":%lld,\"seconds\":%.6f,", ok ? "true" : "false", kHttpBufferSize,
		urls.size(), static_cast<long long>(first.failures),
		static_cast<long long>(first.wrongSize), first.seconds);
	PrintCounts(counts);
	printf(",");
	PrintSnapshot("initial", initial, initialHeap);
	printf(",");
	PrintSnapshot("idle", idle, idleHeap);
	printf(",");
	PrintSnapshot("done", first.after, first.heapAfter);
	printf(",");
	PrintSnapshot("final", final, finalHeap);
	printf(",\"batches\":[");
	for (size_t i = 0; i < batches.size(); i++) {
		printf("%s{\"seconds\":%.6f,\"settle_seconds\":%.6f,", i == 0 ? "" : ",",
			batches[i].seconds, batches[i].settleSeconds);
		PrintSnapshot("after", batches[i].after, batches[i].heapAfter);
		printf("}");
	}
	printf("]}\n");
	return ok ? 0 : 1;
}

} // namespace


int
main(int argc, char** argv)
{
	const Options options = ParseOptions(argc, argv);
	try {
		return options.mode == "get" ? RunGet(options) : RunMany(options);
	} catch (const BError& error) {
		fprintf(stderr, "brevan-bench: %s\n", error.DebugMessage().String());
	} catch (const std::exception& error) {
		fprintf(stderr, "brevan-bench: %s\n", error.what());
	}
	return 1;
}
