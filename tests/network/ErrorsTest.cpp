// The error family: messages, debug texts with their detail lines, value
// semantics, and writing an error out to a stream or a BDataIO.
#include "ErrorsExt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <type_traits>

using namespace BPrivate::Network;

namespace {

// Handlers for std::exception must not swallow library errors.
static_assert(!std::is_base_of_v<std::exception, BError>);
// Being abstract, BError cannot be caught by value, so a handler cannot slice off the derived
// part.
static_assert(std::is_abstract_v<BError>);
// Allows a derived error to be deleted through a pointer to BError.
static_assert(std::has_virtual_destructor_v<BError>);


// Copies the text into a std::string, so comparisons go by content and GoogleTest can print both
// sides.
std::string
Debug(const BError& error)
{
	return std::string(std::string_view(error.DebugMessage()));
}


TEST(Errors, RuntimeErrorRendersOriginAndMessage)
{
	BRuntimeError error("void Foo::Bar()", "Something broke");
	EXPECT_STREQ(error.Origin(), "void Foo::Bar()");
	EXPECT_STREQ(error.Message(), "Something broke");
	EXPECT_EQ(Debug(error), "[void Foo::Bar()] Something broke");

	// An empty origin still gives the brackets; an empty message gives "".
	BRuntimeError anonymous("", BString());
	EXPECT_STREQ(anonymous.Origin(), "");
	EXPECT_STREQ(anonymous.Message(), "");
	// The space after the bracket is written even when no message follows it.
	EXPECT_EQ(Debug(anonymous), "[] ");

	// The same rendering through the constructor that takes BString instead of C strings.
	BRuntimeError fromStrings(BString("origin"), BString("message"));
	EXPECT_EQ(Debug(fromStrings), "[origin] message");
}


TEST(Errors, SystemErrorAddsSignedCode)
{
	// An errno value is stored negated: ENOENT is 2 on Linux, so the debug text there ends in
	// "(-2)" while the message is the one strerror gives for the positive number.
	const status_t notFound = status_from_errno(ENOENT);
	BSystemError error("BFile::SetTo()", notFound);
	EXPECT_EQ(error.Error(), notFound);
	EXPECT_STREQ(error.Message(), strerror(ENOENT));
	EXPECT_EQ(Debug(error),
		std::string("[BFile::SetTo()] ") + strerror(ENOENT) + " (" + std::to_string(-ENOENT) + ")");

	// The platform codes are large negative numbers and print as such.
	BSystemError wouldBlock(BString("BSocket::Read()"), B_WOULD_BLOCK);
	EXPECT_STREQ(wouldBlock.Message(), status_text(B_WOULD_BLOCK));
	// The code is the smallest 32-bit integer plus 11: -2147483648 + 11 = -2147483637. Printing it
	// as unsigned would give a different number.
	EXPECT_EQ(Debug(wouldBlock),
		std::string("[BSocket::Read()] ") + status_text(B_WOULD_BLOCK) + " (-2147483637)");
}


TEST(Errors, NetworkRequestErrorTypeMessages)
{
	// Types 0 to 4 have texts of their own, and the values tried outside that range share the
	// general one. The texts are compared letter for letter, so a change of wording in the library
	// has to be made here too.
	const struct {
		int32 type;
		const char* message;
	} kCases[] = {
		{0, "Cannot resolving hostname"},
		{1, "Network error during operation"},
		{2, "Protocol error"},
		{3, "System error"},
		{4, "Network request was canceled"},
		{5, "Network request error"},
		{1000, "Network request error"},
		{-1, "Network request error"},
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.type);
		BNetworkRequestError error("o",
			static_cast<BNetworkRequestError::ErrorType>(testCase.type), BString());
		EXPECT_STREQ(error.Message(), testCase.message);
		EXPECT_EQ(static_cast<int32>(error.Type()), testCase.type);
		// Without a code or a custom message the debug text stays on a single line.
		EXPECT_EQ(Debug(error), std::string("[o] ") + testCase.message);
	}
	// The table above works with bare numbers; these checks tie the names to them, so reordering
	// the enumerators is noticed.
	EXPECT_EQ(BNetworkRequestError::HostnameError, 0);
	EXPECT_EQ(BNetworkRequestError::NetworkError, 1);
	EXPECT_EQ(BNetworkRequestError::ProtocolError, 2);
	EXPECT_EQ(BNetworkRequestError::SystemError, 3);
	EXPECT_EQ(BNetworkRequestError::Canceled, 4);
}


TEST(Errors, NetworkRequestErrorDetailLines)
{
	const status_t refused = status_from_errno(ECONNREFUSED);
	// Each detail line starts with a line feed and a tab. On Linux, where ECONNREFUSED is 111,
	// this one reads "Underlying System Error: -111 (Connection refused)".
	const std::string systemLine = "\n\tUnderlying System Error: " + std::to_string(-ECONNREFUSED)
		+ " (" + strerror(ECONNREFUSED) + ")";

	// A code of 0 and an empty text both mean that there is nothing to add, so neither detail line
	// appears.
	BNetworkRequestError plain("o", BNetworkRequestError::ProtocolError, 0, BString());
	EXPECT_EQ(plain.ErrorCode(), 0);
	EXPECT_STREQ(plain.CustomMessage(), "");
	EXPECT_EQ(Debug(plain), "[o] Protocol error");

	BNetworkRequestError both("o", BNetworkRequestError::NetworkError, refused,
		BString("while connecting"));
	EXPECT_EQ(both.ErrorCode(), refused);
	EXPECT_STREQ(both.CustomMessage(), "while connecting");
	// With both details present, the system line comes before the additional info.
	EXPECT_EQ(Debug(both),
		"[o] Network error during operation" + systemLine + "\n\tAdditional Info: while connecting");

	// The two lines do not depend on each other: a code without a text gives just the system line.
	BNetworkRequestError codeOnly("o", BNetworkRequestError::NetworkError, refused, BString());
	EXPECT_EQ(Debug(codeOnly), "[o] Network error during operation" + systemLine);

	// The constructor without a code stores 0, so no system line appears.
	BNetworkRequestError infoOnly("o", BNetworkRequestError::ProtocolError,
		BString("Response did not include a complete status line"));
	EXPECT_EQ(infoOnly.ErrorCode(), 0);
	EXPECT_EQ(Debug(infoOnly),
		"[o] Protocol error\n\tAdditional Info: Response did not include a complete status line");

	// Named platform codes render their own text, never strerror of a negative.
	BNetworkRequestError named("o", BNetworkRequestError::NetworkError, B_WOULD_BLOCK, BString());
	EXPECT_EQ(Debug(named), std::string("[o] Network error during operation\n\tUnderlying System "
		"Error: -2147483637 (") + status_text(B_WOULD_BLOCK) + ")");
}


TEST(Errors, UrlErrorsKeepTheirData)
{
	BUrl url("ftp://example.com/file");
	BInvalidUrl invalid("void Set(const BUrl&)", url);
	EXPECT_STREQ(invalid.Message(), "Invalid URL");
	// The URL can be read from the error, but it is not part of the debug text checked below.
	EXPECT_EQ(invalid.Url(), url);
	EXPECT_EQ(Debug(invalid), "[void Set(const BUrl&)] Invalid URL");

	BUnsupportedProtocol unsupported(BString("o"), url, BStringList{"http", "https"});
	EXPECT_STREQ(unsupported.Message(), "Unsupported Protocol");
	EXPECT_EQ(unsupported.Url(), url);
	// The extra parentheses keep the preprocessor from taking the comma inside the braces as
	// another macro argument.
	EXPECT_EQ(unsupported.SupportedProtocols(), (BStringList{"http", "https"}));
	EXPECT_EQ(Debug(unsupported), "[o] Unsupported Protocol");
}


TEST(Errors, CopiesAreIndependentAndMovesEmptyTheSource)
{
	BNetworkRequestError source("origin", BNetworkRequestError::SystemError, B_IO_ERROR,
		BString("detail"));
	const std::string expected = Debug(source);

	BNetworkRequestError copy(source);
	EXPECT_EQ(Debug(copy), expected);
	// Starts out with another origin and type, no code and no text, so an assignment that left out
	// one of these parts would change the rendered result.
	BNetworkRequestError assigned("other", BNetworkRequestError::Canceled, BString());
	assigned = source;
	EXPECT_EQ(Debug(assigned), expected);

	BNetworkRequestError moved(std::move(source));
	EXPECT_EQ(Debug(moved), expected);
	// Reading a moved-from error is intended here: these classes leave empty strings behind, which
	// is more than a move promises in general.
	EXPECT_STREQ(source.Origin(), "");
	EXPECT_STREQ(source.CustomMessage(), "");

	BNetworkRequestError moveAssigned("other", BNetworkRequestError::Canceled, BString());
	// The source was itself filled by a move, so this also shows that a moved-to error can be
	// moved on without loss.
	moveAssigned = std::move(moved);
	EXPECT_EQ(Debug(moveAssigned), expected);
	EXPECT_EQ(moveAssigned.Type(), BNetworkRequestError::SystemError);
	EXPECT_EQ(moveAssigned.ErrorCode(), B_IO_ERROR);
	EXPECT_STREQ(moved.Origin(), "");

	BRuntimeError runtime("o", "m");
	BRuntimeError runtimeMoved(std::move(runtime));
	EXPECT_STREQ(runtimeMoved.Message(), "m");
	EXPECT_STREQ(runtime.Message(), "");

	BUnsupportedProtocol protocol("o", BUrl("gopher://h/"), BStringList{"http"});
	// Built from an empty URL and an empty list, so equality after the assignment can only come
	// from copying both members.
	BUnsupportedProtocol protocolCopy("x", BUrl(), BStringList());
	protocolCopy = protocol;
	EXPECT_EQ(protocolCopy.Url(), protocol.Url());
	EXPECT_EQ(protocolCopy.SupportedProtocols(), protocol.SupportedProtocols());
	EXPECT_STREQ(protocolCopy.Origin(), "o");
}


TEST(Errors, CaughtThroughTheBaseWithVirtualTexts)
{
	try {
		throw BSystemError("BDataIO::Read()", B_IO_ERROR);
	} catch (const BError& error) {
		// The handler knows just the base class; the text and the code in brackets come from
		// BSystemError through virtual calls.
		EXPECT_STREQ(error.Message(), status_text(B_IO_ERROR));
		EXPECT_EQ(Debug(error), std::string("[BDataIO::Read()] ") + status_text(B_IO_ERROR) + " ("
			+ std::to_string(B_IO_ERROR) + ")");
	}
}


// A family member of its own, declared as any derived class may declare its
// texts (without noexcept); the base's rendering calls both through the table.
class OriginOverride : public BError {
public:
	// The stored origin differs from the overridden one, so output containing "stored" would mean
	// that the rendering read the member and bypassed Origin().
	OriginOverride() : BError("stored") {}
	const char* Message() const override { return "own message"; }
	const char* Origin() const override { return "own origin"; }
};


TEST(Errors, RenderingCallsDerivedOverrides)
{
	const OriginOverride error;
	// Going through a reference to the base makes both renderings, the debug text and the stream,
	// start from BError.
	const BError& base = error;
	EXPECT_EQ(Debug(base), "[own origin] own message");
	std::ostringstream stream;
	base.WriteToStream(stream);
	EXPECT_EQ(stream.str(), "[own origin] own message\n");
}


TEST(Errors, WriteToStreamAddsLineFeed)
{
	BNetworkRequestError error("o", BNetworkRequestError::ProtocolError, BString("x"));
	std::ostringstream stream;
	error.WriteToStream(stream);
	// One line feed closes the whole text; the one inside it belongs to the detail line.
	EXPECT_EQ(stream.str(), "[o] Protocol error\n\tAdditional Info: x\n");
}


// Records every Write call, or fails with a chosen status, or takes fewer bytes.
class RecordingIO : public BDataIO {
public:
	ssize_t Write(const void* buffer, size_t size) override
	{
		calls++;
		lastSize = size;
		// assign() replaces the earlier content, so data holds the last call alone; the tests
		// check calls to know that there was just one.
		data.assign(static_cast<const char*>(buffer), size);
		if (result != 0)
			return result;
		return static_cast<ssize_t>(size);
	}

	int calls = 0;
	size_t lastSize = 0;
	std::string data;
	// What Write returns: 0 accepts everything, a positive number plays a short write, a negative
	// one an error status. A write that takes 0 bytes therefore cannot be imitated.
	ssize_t result = 0;
};


TEST(Errors, WriteToOutputWritesTextLineFeedAndNul)
{
	BRuntimeError error("o", "m");
	RecordingIO output;
	const std::string text = "[o] m\n";
	// The text has 6 bytes with its line feed and the closing NUL is written as well, so 7 are
	// sent and 7 returned.
	EXPECT_EQ(error.WriteToOutput(&output), static_cast<ssize_t>(text.size() + 1));
	EXPECT_EQ(output.calls, 1);
	EXPECT_EQ(output.lastSize, text.size() + 1);
	// The NUL is appended as a character because a string literal would end at it; comparing two
	// std::strings takes it into account.
	EXPECT_EQ(output.data, text + '\0');
}


TEST(Errors, WriteToOutputReturnsShortWriteAndThrowsOnFailure)
{
	BRuntimeError error("o", "m");

	RecordingIO shortOutput;
	// Takes 3 of the 7 bytes. The count is passed on to the caller, and the single call shows that
	// the rest is not tried again.
	shortOutput.result = 3;
	EXPECT_EQ(error.WriteToOutput(&shortOutput), 3);
	EXPECT_EQ(shortOutput.calls, 1);

	RecordingIO failing;
	failing.result = B_IO_ERROR;
	try {
		error.WriteToOutput(&failing);
		// Returns from the test if nothing was thrown, so the call count below is checked only
		// after a caught error.
		FAIL() << "no error thrown";
	} catch (const BSystemError& systemError) {
		// The origin names the call that failed, BDataIO::Write(), and not the WriteToOutput()
		// that made it; the code is the status Write returned.
		EXPECT_STREQ(systemError.Origin(), "BDataIO::Write()");
		EXPECT_EQ(systemError.Error(), B_IO_ERROR);
	}
	EXPECT_EQ(failing.calls, 1);
}

} // namespace
