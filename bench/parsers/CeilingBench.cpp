// What no parser can beat: copying the payload once, copying it twice the way a
// receive step must (8192-byte reads into a transfer buffer, then on into the
// destination), and inflating the compressed body in memory.
#include "ResponseFixtures.h"

#include <Support/DataIO.h>

#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void
BM_Chunked_Memcpy(benchmark::State& state)
{
	const std::string& payload = ResponseFixtures::Chunked().payload;
	std::vector<char> destination(payload.size());
	for (auto _ : state) {
		memcpy(destination.data(), payload.data(), payload.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}


// The two copies a chunked body costs any parser fed by 8192-byte reads, and
// nothing else: no framing is read, the payload alone is moved.
void
BM_Chunked_TwoCopies(benchmark::State& state)
{
	const std::string& payload = ResponseFixtures::Chunked().payload;
	std::vector<char> transfer(ResponseFixtures::kReadSize);
	PayloadSink sink(payload.size());
	for (auto _ : state) {
		BMemoryIO source(payload.data(), payload.size());
		sink.Reset();
		ssize_t read;
		while ((read = source.Read(transfer.data(), transfer.size())) > 0)
			sink.Append(transfer.data(), static_cast<size_t>(read));
		benchmark::ClobberMemory();
	}
	if (!sink.Matches(payload))
		state.SkipWithError("the copies did not deliver the payload");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}


void
BM_Gzip_Inflate(benchmark::State& state)
{
	const std::string& compressed = ResponseFixtures::GzipBody();
	const std::string& payload = ResponseFixtures::Gzip().payload;
	std::vector<unsigned char> destination(payload.size());
	for (auto _ : state) {
		z_stream stream{};
		inflateInit2(&stream, 15 + 32);
		stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
		stream.avail_in = static_cast<uInt>(compressed.size());
		stream.next_out = destination.data();
		stream.avail_out = static_cast<uInt>(destination.size());
		int result = inflate(&stream, Z_FINISH);
		inflateEnd(&stream);
		if (result != Z_STREAM_END || stream.total_out != payload.size()) {
			state.SkipWithError("the gzip body did not inflate");
			return;
		}
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}

} // namespace

BENCHMARK(BM_Chunked_Memcpy)->Name("chunked/memcpy");
BENCHMARK(BM_Chunked_TwoCopies)->Name("chunked/two-copies");
BENCHMARK(BM_Gzip_Inflate)->Name("gzip/zlib-inflate");
