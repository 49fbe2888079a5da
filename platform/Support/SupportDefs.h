// Basic integer types and status codes shared by every kit of the platform layer.
// Status codes are negative; an errno value e is carried as the status -e, and the
// named B_ codes below sit far from that range so the two never collide.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;

// Named status codes. The values of B_INTERRUPTED, B_WOULD_BLOCK and B_PARTIAL_WRITE
// are fixed by the HTTP library's error texts; the others only need to be distinct
// and negative.
enum : status_t {
	B_OK = 0,
	B_ERROR = -1,

	B_NO_MEMORY = static_cast<status_t>(0x80000000),
	B_IO_ERROR = static_cast<status_t>(0x80000001),
	B_PERMISSION_DENIED = static_cast<status_t>(0x80000002),
	B_BAD_INDEX = static_cast<status_t>(0x80000003),
	B_BAD_TYPE = static_cast<status_t>(0x80000004),
	B_BAD_VALUE = static_cast<status_t>(0x80000005),
	B_MISMATCHED_VALUES = static_cast<status_t>(0x80000006),
	B_NAME_NOT_FOUND = static_cast<status_t>(0x80000007),
	B_NAME_IN_USE = static_cast<status_t>(0x80000008),
	B_TIMED_OUT = static_cast<status_t>(0x80000009),
	B_INTERRUPTED = static_cast<status_t>(0x8000000A),
	B_WOULD_BLOCK = static_cast<status_t>(0x8000000B),
	B_CANCELED = static_cast<status_t>(0x8000000C),
	B_NO_INIT = static_cast<status_t>(0x8000000D),
	B_NOT_SUPPORTED = static_cast<status_t>(0x8000000E),
	B_BAD_DATA = static_cast<status_t>(0x8000000F),
	B_BUSY = static_cast<status_t>(0x80000010),
	B_NOT_ALLOWED = static_cast<status_t>(0x80000011),
	// EPERM, whose -errno would read as B_ERROR.
	B_OPERATION_NOT_PERMITTED = static_cast<status_t>(0x80000012),

	B_BAD_SEM_ID = static_cast<status_t>(0x80001000),
	B_BAD_THREAD_ID = static_cast<status_t>(0x80001001),
	B_NO_MORE_SEMS = static_cast<status_t>(0x80001002),

	B_ENTRY_NOT_FOUND = static_cast<status_t>(0x80006000),
	B_FILE_EXISTS = static_cast<status_t>(0x80006001),
	B_PARTIAL_READ = static_cast<status_t>(0x80006010),
	B_PARTIAL_WRITE = static_cast<status_t>(0x80006011),

	B_TLS_ERROR = static_cast<status_t>(0x80007000),
	B_TLS_VERIFY_FAILED = static_cast<status_t>(0x80007001),
};

// The status that stands for an errno value: -errno, but B_OPERATION_NOT_PERMITTED
// for EPERM (1), which would collide with B_ERROR.
constexpr status_t
status_from_errno(int error)
{
	if (error == EPERM)
		return B_OPERATION_NOT_PERMITTED;
	return error > 0 ? -error : B_ERROR;
}

// Text of any status: the named codes above, -errno values and B_OK. Never calls
// strerror at all. The pointer stays valid for the process' life.
const char* status_text(status_t status);

constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

#ifndef B_COUNT_OF
#	define B_COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))
#endif
