// The ceiling of a gzip download: zlib inflating the same compressed bytes, held
// in memory, into a 256 KiB buffer that is overwritten each time. The time is
// taken in the process around the inflate alone, so loading the file is not in it.
//
//   bench-inflate FILE.gz ROUNDS
//
// Prints {"ok":..,"compressed_bytes":..,"inflated_bytes":..,"seconds":[...]}.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kOutputSize = 256 * 1024;


// One inflate of the whole input; the inflated byte count, or -1 when the stream
// is not a complete gzip or zlib stream.
long long
InflateOnce(const std::vector<unsigned char>& input, std::vector<unsigned char>& output)
{
	z_stream stream{};
	if (inflateInit2(&stream, 15 + 32) != Z_OK)
		return -1;
	stream.next_in = const_cast<unsigned char*>(input.data());
	stream.avail_in = static_cast<uInt>(input.size());
	long long total = 0;
	int result = Z_OK;
	while (result == Z_OK) {
		stream.next_out = output.data();
		stream.avail_out = static_cast<uInt>(output.size());
		result = inflate(&stream, Z_NO_FLUSH);
		total += static_cast<long long>(output.size() - stream.avail_out);
	}
	inflateEnd(&stream);
	return result == Z_STREAM_END ? total : -1;
}

} // namespace


int
main(int argc, char** argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: bench-inflate FILE.gz ROUNDS\n");
		return 1;
	}
	FILE* file = fopen(argv[1], "rb");
	if (file == nullptr) {
		fprintf(stderr, "bench-inflate: cannot open %s\n", argv[1]);
		return 1;
	}
	std::vector<unsigned char> input;
	unsigned char chunk[1 << 16];
	size_t got;
	while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
		input.insert(input.end(), chunk, chunk + got);
	fclose(file);

	const int rounds = atoi(argv[2]);
	std::vector<unsigned char> output(kOutputSize);
	std::vector<double> seconds;
	long long inflated = -1;
	for (int round = 0; round < rounds; round++) {
		const auto start = std::chrono::steady_clock::now();
		inflated = InflateOnce(input, output);
		seconds.push_back(std::chrono::duration<double>(
			std::chrono::steady_clock::now() - start).count());
		if (inflated < 0)
			break;
	}
	printf("{\"ok\":%s,\"compressed_bytes\":%zu,\"inflated_bytes\":%lld,\"seconds\":[",
		inflated >= 0 ? "true" : "false", input.size(), inflated);
	for (size_t i = 0; i < seconds.size(); i++)
		printf("%s%.6f", i == 0 ? "" : ",", seconds[i]);
	printf("]}\n");
	return inflated >= 0 ? 0 : 1;
}
