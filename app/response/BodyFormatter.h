// A formatter that lays a body out for reading, fed in pieces so that the work
// can be spread over short slices of the window's thread. It writes what it has
// read so far to Output() and stops at the first fault, which it places by line
// and column of its input (both from 1). It also stops once the output reaches
// kMaxOutputLength: each line carries the indentation of its depth, so deep
// nesting makes the output grow with the square of the input (a mebibyte of
// '[' would need terabytes).
#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <string_view>

struct FormatError {
	int line = 1;
	int column = 1;
	QString reason;
};


class BodyFormatter {
public:
	static constexpr qsizetype kMaxOutputLength = 8 * 1024 * 1024;

	virtual ~BodyFormatter() = default;

	// Reads the next piece of the input; false once the input is known to be
	// faulty (Error() says where) or the output is full, after which further
	// pieces are ignored.
	virtual bool Feed(QStringView piece) = 0;
	// Ends the input. A `truncated` input, one cut short on purpose, may end
	// inside a value without being faulty, and so may one whose output is full.
	// False when the input is faulty.
	virtual bool Finish(bool truncated) = 0;

	const QString& Output() const { return fOutput; }
	QString TakeOutput() { return std::move(fOutput); }
	const std::optional<FormatError>& Error() const { return fError; }
	// The output reached kMaxOutputLength and ends after its last whole line; the
	// rest of the input was not laid out.
	bool IsFull() const { return fFull; }

	// "JSON" or "XML", for the notices.
	virtual const char* Language() const = 0;

protected:
	QString fOutput;
	std::optional<FormatError> fError;
	bool fFull = false;
};


enum class BodyLanguage {
	None,
	Json,
	Xml
};

// A formatter for the language; null for None.
std::unique_ptr<BodyFormatter> make_body_formatter(BodyLanguage language);
