// Choosing the part of a response body that is shown as text.
#include "BodyExcerpt.h"

#include "ByteSize.h"

#include <algorithm>
#include <cstring>

static bool
is_continuation(char byte)
{
	return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}


static const char* const kSaveHint = " The whole body can be saved to disk with \"Save Response"
	" Body\u2026\" in the File menu.";


BodyExcerpt::BodyExcerpt(std::string_view body, size_t maxBytes, size_t maxLineBytes,
	std::optional<uint64> totalBytes, bool stopsAtZero)
	:
	fTotalBytes(std::max<uint64>(totalBytes.value_or(0), body.size()))
{
	const char* data = body.data();
	size_t end = std::min(body.size(), maxBytes);
	bool cutAtZero = false;
	const void* zero = stopsAtZero ? std::memchr(data, '\0', end) : nullptr;
	if (zero != nullptr) {
		end = static_cast<size_t>(static_cast<const char*>(zero) - data);
		cutAtZero = true;
	}

	// A line longer than the line limit ends the excerpt inside that line.
	size_t lineStart = 0;
	while (lineStart < end) {
		const void* newline = std::memchr(data + lineStart, '\n', end - lineStart);
		const size_t lineEnd = newline != nullptr
			? static_cast<size_t>(static_cast<const char*>(newline) - data) : end;
		if (lineEnd - lineStart > maxLineBytes) {
			end = lineStart + maxLineBytes;
			cutAtZero = false;
			break;
		}
		lineStart = lineEnd + 1;
	}

	if (cutAtZero)
		fReason = Cut::ZeroByte;
	else if (end < fTotalBytes) {
		fReason = Cut::Size;
		// data[end] is the first byte left out: when it continues a character,
		// leave out that whole character (at most three bytes back; anything longer
		// is not UTF-8 and is cut where it is).
		size_t start = end;
		while (start < body.size() && start > end - std::min<size_t>(end, 3)
			&& is_continuation(data[start]))
			start--;
		if (start < body.size() && !is_continuation(data[start]))
			end = start;
	}
	fText.SetTo(body.substr(0, end));
}


BString
BodyExcerpt::Notice() const
{
	BString notice;
	switch (fReason) {
		case Cut::None:
			break;
		case Cut::ZeroByte:
			notice << "Only the " << format_byte_size(fText.Size())
				<< " before the first zero byte of this " << format_byte_size(fTotalBytes)
				<< " body are shown; the rest is not." << kSaveHint;
			break;
		case Cut::Size:
			notice << "Only the first " << format_byte_size(fText.Size()) << " of this "
				<< format_byte_size(fTotalBytes) << " body are shown." << kSaveHint;
			break;
	}
	return notice;
}

