#include "SupportDefs.h"

#include <cerrno>
#include <cstring>

namespace {

// strerror() is no good here: its text of an errno without a name lives in a
// buffer that the next call frees, and it is not thread-safe. glibc's table of
// descriptions is static and the same in every locale.
const char*
errno_text(int error)
{
	const char* text = strerrordesc_np(error);
	return text != nullptr ? text : "Unknown error";
}

} // namespace


const char*
status_text(status_t status)
{
	switch (status) {
		case B_OK: return "No error";
		case B_ERROR: return "General system error";
		case B_NO_MEMORY: return "Out of memory";
		case B_IO_ERROR: return "General I/O error";
		case B_PERMISSION_DENIED: return "Permission denied";
		case B_BAD_INDEX: return "Index not in range for the data set";
		case B_BAD_TYPE: return "Bad argument type passed to function";
		case B_BAD_VALUE: return "Bad argument passed to function";
		case B_MISMATCHED_VALUES: return "Mismatched values passed to function";
		case B_NAME_NOT_FOUND: return "Name not found";
		case B_NAME_IN_USE: return "Name in use";
		case B_TIMED_OUT: return "Operation timed out";
		case B_INTERRUPTED: return "Interrupted system call";
		case B_WOULD_BLOCK: return "Operation would block";
		case B_CANCELED: return "Operation canceled";
		case B_NO_INIT: return "Initialization failed";
		case B_NOT_SUPPORTED: return "Operation not supported";
		case B_BAD_DATA: return "Bad data";
		case B_BUSY: return "Device or resource busy";
		case B_NOT_ALLOWED: return "Operation not allowed";
		case B_OPERATION_NOT_PERMITTED: return errno_text(EPERM);
		case B_BAD_SEM_ID: return "Bad semaphore ID";
		case B_BAD_THREAD_ID: return "Bad thread ID";
		case B_NO_MORE_SEMS: return "No more semaphores";
		case B_ENTRY_NOT_FOUND: return "No such file or directory";
		case B_FILE_EXISTS: return "File or directory already exists";
		case B_PARTIAL_READ: return "Partial read";
		case B_PARTIAL_WRITE: return "Partial write";
		case B_TLS_ERROR: return "TLS error";
		case B_TLS_VERIFY_FAILED: return "TLS certificate verification failed";
		default: break;
	}
	if (status < 0 && status > -4096)
		return errno_text(-status);
	return "Unknown error";
}
