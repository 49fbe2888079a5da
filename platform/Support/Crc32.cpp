#include "Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CRC32_FOLDING 1
#endif


uint32
crc32_update_portable(uint32 crc, const void* data, size_t size) noexcept
{
	const Bytef* bytes = static_cast<const Bytef*>(data);
	while (size > 0) {
		uInt slice = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
		crc = static_cast<uint32>(crc32(crc, bytes, slice));
		bytes += slice;
		size -= slice;
	}
	return crc;
}


#ifdef CRC32_FOLDING

namespace {

// x^n mod P for the CRC's polynomial, bit-reflected and shifted left by one: the
// form in which a carry-less product of a reflected 64-bit half by it lands
// aligned with the data `n` bits further on.
constexpr uint64
fold_constant(unsigned n)
{
	uint32 remainder = 1;
	for (unsigned i = 0; i < n; i++)
		remainder = (remainder << 1) ^ ((remainder & 0x80000000u) != 0 ? 0x04c11db7u : 0);
	uint32 reflected = 0;
	for (unsigned bit = 0; bit < 32; bit++) {
		if ((remainder & (1u << bit)) != 0)
			reflected |= 1u << (31 - bit);
	}
	return static_cast<uint64>(reflected) << 1;
}


// Moving 128 bits forward by d bits: the low half (earlier in the data) times
// x^(d+32), the high half times x^(d-32).
constexpr uint64 kFold512Low = fold_constant(512 + 32);
constexpr uint64 kFold512High = fold_constant(512 - 32);
constexpr uint64 kFold128Low = fold_constant(128 + 32);
constexpr uint64 kFold128High = fold_constant(128 - 32);

constexpr size_t kFoldingMinimum = 64;


__attribute__((target("pclmul,sse2"))) inline __m128i
fold(__m128i value, __m128i constants, __m128i next)
{
	__m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
	__m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
	return _mm_xor_si128(_mm_xor_si128(low, high), next);
}


__attribute__((target("pclmul,sse2"))) inline __m128i
load(const unsigned char* data)
{
	return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}


// At least kFoldingMinimum bytes. The register, inverted, is added to the first
// four bytes; four lanes are folded over the data, then into one, leaving 128
// bits with the same remainder as everything folded so far. Their CRC, computed
// from a zero register, and that of the bytes after the last whole 16 give the
// result.
__attribute__((target("pclmul,sse2"))) uint32
crc32_folded(uint32 crc, const unsigned char* data, size_t size)
{
	const __m128i fold512 = _mm_set_epi64x(static_cast<long long>(kFold512High),
		static_cast<long long>(kFold512Low));
	const __m128i fold128 = _mm_set_epi64x(static_cast<long long>(kFold128High),
		static_cast<long long>(kFold128Low));

	__m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
	__m128i x1 = load(data + 16);
	__m128i x2 = load(data + 32);
	__m128i x3 = load(data + 48);
	data += 64;
	size -= 64;
	for (; size >= 64; data += 64, size -= 64) {
		x0 = fold(x0, fold512, load(data));
		x1 = fold(x1, fold512, load(data + 16));
		x2 = fold(x2, fold512, load(data + 32));
		x3 = fold(x3, fold512, load(data + 48));
	}
	__m128i x = fold(x0, fold128, x1);
	x = fold(x, fold128, x2);
	x = fold(x, fold128, x3);
	for (; size >= 16; data += 16, size -= 16)
		x = fold(x, fold128, load(data));

	alignas(16) unsigned char folded[16];
	_mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
	// zlib's crc32() inverts on entry: 0xffffffff is a zero register.
	crc = static_cast<uint32>(crc32(0xffffffffu, folded, sizeof(folded)));
	return crc32_update_portable(crc, data, size);
}


bool
can_fold()
{
	static const bool supported = [] {
		__builtin_cpu_init();
		return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
	}();
	return supported;
}

} // namespace


uint32
crc32_update(uint32 crc, const void* data, size_t size) noexcept
{
	if (size >= kFoldingMinimum && can_fold())
		return crc32_folded(crc, static_cast<const unsigned char*>(data), size);
	return crc32_update_portable(crc, data, size);
}

#else

uint32
crc32_update(uint32 crc, const void* data, size_t size) noexcept
{
	return crc32_update_portable(crc, data, size);
}

#endif
