// The CRC-32 against zlib's crc32(): every length around the folding's 16- and
// 64-byte steps, every alignment, started fresh or continued, and fed in pieces.
#include <Support/Crc32.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The same seed gives the same bytes on every run, so a failure can be repeated. The low byte of
// each number drawn is kept.
std::vector<unsigned char>
random_bytes(size_t size, unsigned seed)
{
	std::mt19937 random(seed);
	std::vector<unsigned char> bytes(size);
	for (unsigned char& byte : bytes)
		byte = static_cast<unsigned char>(random());
	return bytes;
}


uint32
zlib_crc(uint32 crc, const unsigned char* data, size_t size)
{
	// The first argument is the CRC of the data so far, 0 for a fresh start. zlib takes the length
	// as uInt, so larger sizes would be cut.
	return static_cast<uint32>(crc32(crc, data, static_cast<uInt>(size)));
}

} // namespace


TEST(Crc32Test, MatchesZlibForEveryLengthAndAlignment)
{
	const std::vector<unsigned char> data = random_bytes(1100, 1);
	const uint32 starts[] = {0, 0xffffffffu, 0x12345678u};
	// Sixteen consecutive offsets reach every alignment to 16 bytes, wherever the vector's storage
	// begins. Offset and size together stay within the 1100 bytes.
	for (size_t offset = 0; offset < 16; offset++) {
		// Size 0 is included: the starting value has to come back unchanged.
		for (size_t size = 0; size + offset <= 1084; size++) {
			for (uint32 start : starts) {
				const unsigned char* at = data.data() + offset;
				ASSERT_EQ(crc32_update(start, at, size), zlib_crc(start, at, size))
					<< "offset " << offset << ", size " << size << ", start " << start;
				// The portable version is held to the same values, whichever one crc32_update()
				// uses on this machine.
				ASSERT_EQ(crc32_update_portable(start, at, size), zlib_crc(start, at, size));
			}
		}
	}
}


TEST(Crc32Test, PiecesGiveTheValueOfTheWhole)
{
	const std::vector<unsigned char> data = random_bytes(3 * 65536 + 77, 2);
	const uint32 whole = zlib_crc(0, data.data(), data.size());
	EXPECT_EQ(crc32_update(0, data.data(), data.size()), whole);

	std::mt19937 random(3);
	uint32 crc = 0;
	for (size_t offset = 0; offset < data.size();) {
		// Pieces range from 0 to 4999 bytes, and the last is cut to what remains. An empty piece
		// leaves both the CRC and the offset as they were.
		size_t piece = std::min<size_t>(random() % 5000, data.size() - offset);
		crc = crc32_update(crc, data.data() + offset, piece);
		offset += piece;
	}
	EXPECT_EQ(crc, whole);

	// Constant runs, all zero bits and all one bits.
	const std::vector<unsigned char> zeros(4096, 0);
	const std::vector<unsigned char> ones(4096, 0xff);
	EXPECT_EQ(crc32_update(0, zeros.data(), zeros.size()), zlib_crc(0, zeros.data(), 4096));
	EXPECT_EQ(crc32_update(0, ones.data(), ones.size()), zlib_crc(0, ones.data(), 4096));
}
