// Boost.Beast's http::response_parser on the same responses, fed the way our
// parser is: 8192-byte reads into a window, put() on what is in it, the consumed
// bytes dropped. Its bodies copy into the same sink; the gzip body is inflated by
// zlib straight into it, which is the least work a Beast user can do.
#include "ResponseFixtures.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cstring>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

// The message's body: where the reader puts the payload. Beast may build the
// reader before the caller has set it, so readers keep a reference to it.
struct SinkTarget {
	PayloadSink* sink = nullptr;
};


// Copies the payload into the sink that the message's body points to.
struct SinkBody {
	using value_type = SinkTarget;

	class reader {
	public:
		template<bool isRequest, class Fields>
		reader(http::header<isRequest, Fields>&, value_type& target) : fTarget(target) {}

		void init(const boost::optional<std::uint64_t>&, beast::error_code& error)
		{
			error = {};
		}

		template<class ConstBufferSequence>
		std::size_t put(const ConstBufferSequence& buffers, beast::error_code& error)
		{
			std::size_t taken = 0;
			for (net::const_buffer buffer : beast::buffers_range_ref(buffers)) {
				if (!fTarget.sink->Append(buffer.data(), buffer.size())) {
					error = http::error::buffer_overflow;
					return taken;
				}
				taken += buffer.size();
			}
			error = {};
			return taken;
		}

		void finish(beast::error_code& error) { error = {}; }

	private:
		SinkTarget& fTarget;
	};
};


// Inflates the payload (gzip or zlib wrapper) into the sink.
struct InflatingSinkBody {
	using value_type = SinkTarget;

	class reader {
	public:
		template<bool isRequest, class Fields>
		reader(http::header<isRequest, Fields>&, value_type& target) : fTarget(target) {}

		~reader()
		{
			if (fInitialized)
				inflateEnd(&fStream);
		}

		void init(const boost::optional<std::uint64_t>&, beast::error_code& error)
		{
			fInitialized = inflateInit2(&fStream, 15 + 32) == Z_OK;
			error = fInitialized ? beast::error_code() : http::error::bad_transfer_encoding;
		}

		template<class ConstBufferSequence>
		std::size_t put(const ConstBufferSequence& buffers, beast::error_code& error)
		{
			std::size_t taken = 0;
			for (net::const_buffer buffer : beast::buffers_range_ref(buffers)) {
				fStream.next_in = static_cast<Bytef*>(const_cast<void*>(buffer.data()));
				fStream.avail_in = static_cast<uInt>(buffer.size());
				while (fStream.avail_in > 0 && !fEnded) {
					fStream.next_out = fTarget.sink->End();
					fStream.avail_out = static_cast<uInt>(fTarget.sink->Free());
					int result = inflate(&fStream, Z_NO_FLUSH);
					fTarget.sink->Advance(fTarget.sink->Free() - fStream.avail_out);
					if (result == Z_STREAM_END) {
						fEnded = true;
					} else if (result != Z_OK) {
						error = http::error::bad_transfer_encoding;
						return taken;
					}
				}
				taken += buffer.size();
			}
			error = {};
			return taken;
		}

		void finish(beast::error_code& error)
		{
			error = fEnded ? beast::error_code() : http::error::partial_message;
		}

	private:
		SinkTarget& fTarget;
		z_stream fStream{};
		bool fInitialized = false;
		bool fEnded = false;
	};
};


// Returns false on a parse error or when the bytes end before the message does.
template<class Parser>
bool
FeedResponse(Parser& parser, const std::string& wire, std::vector<char>& window)
{
	size_t offset = 0;
	size_t used = 0;
	beast::error_code error;
	while (!parser.is_done()) {
		const size_t read = std::min(window.size() - used, wire.size() - offset);
		memcpy(window.data() + used, wire.data() + offset, read);
		used += read;
		offset += read;
		const size_t consumed = parser.put(net::buffer(window.data(), used), error);
		if (error == http::error::need_more)
			error = {};
		else if (error)
			return false;
		memmove(window.data(), window.data() + consumed, used - consumed);
		used -= consumed;
		if (read == 0 && consumed == 0 && !parser.is_done()) {
			parser.put_eof(error);
			return !error && parser.is_done();
		}
	}
	return true;
}


template<class Body>
bool
ParseResponse(const std::string& wire, PayloadSink& sink, std::vector<char>& window)
{
	sink.Reset();
	http::response_parser<Body> parser;
	parser.eager(true);
	parser.body_limit(boost::none);
	parser.get().body().sink = &sink;
	return FeedResponse(parser, wire, window);
}


template<class Body>
void
BodyBenchmark(benchmark::State& state, const ResponseFixture& fixture)
{
	std::vector<char> window(ResponseFixtures::kReadSize);
	PayloadSink sink(fixture.payload.size());
	if (!ParseResponse<Body>(fixture.wire, sink, window) || !sink.Matches(fixture.payload)) {
		state.SkipWithError("Beast did not deliver the payload");
		return;
	}
	for (auto _ : state) {
		bool complete = ParseResponse<Body>(fixture.wire, sink, window);
		benchmark::ClobberMemory();
		if (!complete || sink.Length() != fixture.payload.size()) {
			state.SkipWithError("a timed response was not parsed whole");
			return;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.payload.size()));
}


void
BM_Header_Beast(benchmark::State& state)
{
	const std::string& wire = ResponseFixtures::Header().wire;
	std::vector<char> window(ResponseFixtures::kReadSize);
	for (auto _ : state) {
		memcpy(window.data(), wire.data(), wire.size());
		http::response_parser<http::empty_body> parser;
		beast::error_code error;
		parser.put(net::buffer(window.data(), wire.size()), error);
		if (error || !parser.is_header_done()) {
			state.SkipWithError("Beast did not parse the header section");
			return;
		}
		benchmark::DoNotOptimize(parser.get());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}


void
BM_Chunked_Beast(benchmark::State& state)
{
	BodyBenchmark<SinkBody>(state, ResponseFixtures::Chunked());
}


void
BM_Gzip_Beast(benchmark::State& state)
{
	BodyBenchmark<InflatingSinkBody>(state, ResponseFixtures::Gzip());
}

} // namespace

BENCHMARK(BM_Header_Beast)->Name("header/beast");
BENCHMARK(BM_Chunked_Beast)->Name("chunked/beast");
BENCHMARK(BM_Gzip_Beast)->Name("gzip/beast+zlib");
