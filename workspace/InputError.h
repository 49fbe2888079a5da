// The error of text a user brings (a .http file, a curl line, an environment
// file): what is wrong and where, as a line and a column counted from 1. The
// message reads "line 3, column 7: a field line needs a colon".
#pragma once

#include <ErrorsExt.h>

#include <Support/String.h>

#include <string_view>

namespace BPrivate {
namespace Workspace {

class InputError : public Network::BError {
public:
	// `what` is the complaint alone; line and column 0 mean "no position" (an
	// error about the input as a whole). A source (a file name) goes first:
	// "http-client.env.json, line 2, column 5: ...".
	InputError(const char* origin, int line, int column, BString what,
		BString source = BString());
	InputError(const InputError& other);
	InputError(InputError&& other) noexcept;
	~InputError() noexcept override;

	InputError& operator=(const InputError& other);
	InputError& operator=(InputError&& other) noexcept;

	const char* Message() const override;

	int Line() const noexcept { return fLine; }
	int Column() const noexcept { return fColumn; }
	const BString& What() const noexcept { return fWhat; }
	const BString& Source() const noexcept { return fSource; }

private:
	int fLine;
	int fColumn;
	BString fWhat;
	BString fSource;
	BString fMessage;
};


// The 1-based line and column of a byte offset into a text; the column counts
// characters (UTF-8 sequences), a CR LF or an LF ends a line.
struct TextPosition {
	int line = 1;
	int column = 1;
};
TextPosition text_position(std::string_view text, size_t offset) noexcept;

} // namespace Workspace
} // namespace BPrivate
