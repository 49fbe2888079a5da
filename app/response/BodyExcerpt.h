// The part of a response body that the window shows as text. The text view
// builds its document at about 60 ms per MiB and lays out a single line as a
// whole, at about 600 ms per MiB, when that line comes into view (a 50 MiB JSON
// body on one line would hold the window for some 40 s); it also ends a text at
// its first zero byte. So the excerpt stops at the first zero byte, after
// kMaxBytes, or kMaxLineBytes into one line, whichever comes first, which keeps
// the window's longest stall under 100 ms, and says in a notice how much is
// shown and how to get the rest.
#pragma once

#include <Support/String.h>

#include <cstddef>
#include <optional>
#include <string_view>

class BodyExcerpt {
public:
	static constexpr size_t kMaxBytes = 1024 * 1024;
	static constexpr size_t kMaxLineBytes = 128 * 1024;

	enum class Cut {
		None,		// the whole body is shown
		ZeroByte,	// shown up to its first zero byte
		Size		// shown up to one of the limits
	};

	// totalBytes: the size of the whole body when `body` holds only its start (the
	// part a body kept in memory); the body's own size when none. A text in UTF-16
	// or UTF-32 holds zero bytes in its characters: it is cut at its first zero
	// character once decoded, not here (stopsAtZero false).
	explicit BodyExcerpt(std::string_view body, size_t maxBytes = kMaxBytes,
		size_t maxLineBytes = kMaxLineBytes, std::optional<uint64> totalBytes = std::nullopt,
		bool stopsAtZero = true);

	// The bytes to show; never splits a UTF-8 sequence at a size cut.
	const BString& Text() const { return fText; }
	Cut Reason() const { return fReason; }
	uint64 TotalBytes() const { return fTotalBytes; }

	// What the user is told about the part not shown; empty for Cut::None.
	BString Notice() const;

private:
	BString fText;
	Cut fReason = Cut::None;
	uint64 fTotalBytes = 0;
};
