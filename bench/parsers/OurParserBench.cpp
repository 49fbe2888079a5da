// Our response parser on the benchmark responses, driven the way the session's
// receive step drives it: each step first reads what fits into the 8192-byte
// transfer buffer from the "connection" (a memory stream here), then parses by the
// parser's state, until the response is complete.
#include "ResponseFixtures.h"

#include <HttpBuffer.h>
#include <HttpFields.h>
#include <HttpParser.h>
#include <HttpResult.h>

#include <Support/DataIO.h>

#include <benchmark/benchmark.h>

using namespace BPrivate::Network;

namespace {

// Returns false when the response ended before the parser completed it.
bool
ParseResponse(HttpBuffer& buffer, const std::string& wire, PayloadSink& sink)
{
	BMemoryIO source(wire.data(), wire.size());
	HttpParser parser;
	BHttpStatus status;
	BHttpFields fields;
	buffer.Clear();
	sink.Reset();
	HttpTransferFunction toSink = [&sink](const std::byte* data, size_t size) -> size_t {
		return sink.Append(data, size) ? size : 0;
	};
	for (;;) {
		const bool readEnd = buffer.ReadFrom(&source) == 0;
		switch (parser.State()) {
			case HttpParserState::StatusLine:
				if (!parser.ParseStatus(buffer, status)) {
					if (readEnd)
						return false;
					break;
				}
				[[fallthrough]];
			case HttpParserState::HeaderFields:
				if (!parser.ParseFields(buffer, fields)) {
					if (readEnd)
						return false;
					break;
				}
				if (!parser.HasContent())
					return true;
				[[fallthrough]];
			case HttpParserState::Body:
				parser.ParseBody(buffer, toSink, readEnd);
				if (parser.Complete())
					return true;
				if (readEnd)
					return false;
				break;
			case HttpParserState::Done:
				return true;
		}
	}
}


void
BodyBenchmark(benchmark::State& state, const ResponseFixture& fixture)
{
	HttpBuffer buffer(ResponseFixtures::kReadSize);
	PayloadSink sink(fixture.payload.size());
	if (!ParseResponse(buffer, fixture.wire, sink) || !sink.Matches(fixture.payload)) {
		state.SkipWithError("the parser did not deliver the payload");
		return;
	}
	for (auto _ : state) {
		bool complete = ParseResponse(buffer, fixture.wire, sink);
		benchmark::ClobberMemory();
		if (!complete || sink.Length() != fixture.payload.size()) {
			state.SkipWithError("a timed response was not parsed whole");
			return;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.payload.size()));
}


// The status line and the twelve fields, copied into the buffer as a read would.
void
BM_Header_Ours(benchmark::State& state)
{
	const std::string& wire = ResponseFixtures::Header().wire;
	HttpBuffer buffer(ResponseFixtures::kReadSize);
	{
		buffer << wire;
		HttpParser parser;
		BHttpStatus status;
		BHttpFields fields;
		if (!parser.ParseStatus(buffer, status) || !parser.ParseFields(buffer, fields)
			|| fields.CountFields() != 12 || status.code != 200) {
			state.SkipWithError("the header section was not parsed");
			return;
		}
	}
	for (auto _ : state) {
		buffer.Clear();
		buffer << wire;
		HttpParser parser;
		BHttpStatus status;
		BHttpFields fields;
		parser.ParseStatus(buffer, status);
		bool complete = parser.ParseFields(buffer, fields);
		benchmark::DoNotOptimize(complete);
		benchmark::DoNotOptimize(fields);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}


void
BM_Chunked_Ours(benchmark::State& state)
{
	BodyBenchmark(state, ResponseFixtures::Chunked());
}


void
BM_Gzip_Ours(benchmark::State& state)
{
	BodyBenchmark(state, ResponseFixtures::Gzip());
}

} // namespace

BENCHMARK(BM_Header_Ours)->Name("header/ours");
BENCHMARK(BM_Chunked_Ours)->Name("chunked/ours");
BENCHMARK(BM_Gzip_Ours)->Name("gzip/ours");
