// The short text of a request's error.
#include "FailureText.h"

#include <ErrorsExt.h>

using namespace BPrivate::Network;


BString
failure_text(const std::exception_ptr& error)
{
	BString text;
	if (!error)
		return text;
	try {
		std::rethrow_exception(error);
	} catch (const BNetworkRequestError& networkError) {
		text << networkError.Message();
		if (networkError.CustomMessage()[0] != '\0')
			text << ": " << networkError.CustomMessage();
		else if (networkError.ErrorCode() != 0)
			text << ": " << status_text(networkError.ErrorCode());
	} catch (const BError& otherError) {
		text << otherError.Message();
	} catch (const std::exception& standardError) {
		text << standardError.what();
	} catch (...) {
		// Whatever else a request can end with has no text of its own.
		text << "Unknown error";
	}
	return text;
}
