// The error family of the HTTP library. Every failure is thrown as a BError with
// an origin (the throwing function's signature, or the platform call that failed)
// and renders a debug text: "[origin] message" plus class-specific detail lines.
// BError does not derive from std::exception; handlers that want both catch BError
// first.
#pragma once

#include <Support/DataIO.h>
#include <Support/String.h>
#include <Support/StringList.h>
#include <Support/Url.h>

#include <iosfwd>

namespace BPrivate {
namespace Network {

// Carries each failure as a C++ exception object: the root keeps the origin text, and every class
// below adds the data of one kind of failure, such as a message, a status code or the refused URL.
// Message() is pure virtual, so the root cannot be thrown itself, and a handler for the whole
// family must catch it by reference. Through that reference the virtual calls reach the text of
// the class that was thrown. Copying and moving are declared throughout, as an exception object
// may be copied or moved while it is thrown.
class BError {
public:
	BError(const char* origin);
	BError(BString origin);
	BError(const BError& error);
	BError(BError&& error) noexcept;
	virtual ~BError() noexcept;

	BError& operator=(const BError& error);
	BError& operator=(BError&& error) noexcept;

	// Not noexcept: an override in any derived class may then be declared without it.
	virtual const char* Message() const = 0;
	virtual const char* Origin() const;
	// BSystemError and BNetworkRequestError override this; the other classes in this header
	// inherit it as it is.
	virtual BString DebugMessage() const;
	void WriteToStream(std::ostream& stream) const;
	ssize_t WriteToOutput(BDataIO* output) const;

private:
	// These private functions take up vtable slots. A new virtual function can replace one of
	// them, but inserting one elsewhere shifts the entries that already built derived classes rely
	// on.
	virtual void _ReservedError1();
	virtual void _ReservedError2();
	virtual void _ReservedError3();
	virtual void _ReservedError4();

	BString fOrigin;
};


class BRuntimeError : public BError {
public:
	BRuntimeError(const char* origin, const char* message);
	BRuntimeError(const char* origin, BString message);
	BRuntimeError(BString origin, BString message);
	BRuntimeError(const BRuntimeError& other);
	BRuntimeError(BRuntimeError&& other) noexcept;
	~BRuntimeError() noexcept override;

	BRuntimeError& operator=(const BRuntimeError& other);
	BRuntimeError& operator=(BRuntimeError&& other) noexcept;

	const char* Message() const override;

private:
	BString fMessage;
};


class BSystemError : public BError {
public:
	BSystemError(const char* origin, status_t error);
	BSystemError(BString origin, status_t error);
	BSystemError(const BSystemError& other);
	BSystemError(BSystemError&& other) noexcept;
	~BSystemError() noexcept override;

	BSystemError& operator=(const BSystemError& other);
	BSystemError& operator=(BSystemError&& other) noexcept;

	const char* Message() const override;
	BString DebugMessage() const override;
	status_t Error() const noexcept;

private:
	status_t fError;
};


class BNetworkRequestError : public BError {
public:
	// The fixed underlying type and the explicit values keep each number stable when an enumerator
	// is added.
	enum ErrorType : int32 {
		HostnameError = 0,
		NetworkError = 1,
		ProtocolError = 2,
		SystemError = 3,
		Canceled = 4
	};

	BNetworkRequestError(const char* origin, ErrorType type, status_t errorCode,
		const BString& customMessage = BString());
	// The type of the third argument selects the overload: a BString lands here, as in the Digest
	// parser, while a status code picks the constructor above.
	BNetworkRequestError(const char* origin, ErrorType type,
		const BString& customMessage = BString());
	BNetworkRequestError(const BNetworkRequestError& other);
	BNetworkRequestError(BNetworkRequestError&& other) noexcept;
	~BNetworkRequestError() noexcept override;

	BNetworkRequestError& operator=(const BNetworkRequestError& other);
	BNetworkRequestError& operator=(BNetworkRequestError&& other) noexcept;

	const char* Message() const override;
	BString DebugMessage() const override;

	ErrorType Type() const noexcept;
	status_t ErrorCode() const noexcept;
	const char* CustomMessage() const noexcept;

private:
	ErrorType fType;
	// The initializer gives the field a defined value even for a constructor that receives no
	// error code.
	status_t fErrorCode = 0;
	BString fCustomMessage;
};


class BInvalidUrl : public BError {
public:
	BInvalidUrl(const char* origin, BUrl url);
	BInvalidUrl(BString origin, BUrl url);
	BInvalidUrl(const BInvalidUrl& other);
	BInvalidUrl(BInvalidUrl&& other) noexcept;
	~BInvalidUrl() noexcept override;

	BInvalidUrl& operator=(const BInvalidUrl& other);
	BInvalidUrl& operator=(BInvalidUrl&& other) noexcept;

	const char* Message() const override;
	// This is a reference, not a copy: a handler that needs the URL after its catch block must
	// copy it, since the error object ends with the exception.
	const BUrl& Url() const;

private:
	BUrl fUrl;
};


class BUnsupportedProtocol : public BError {
public:
	BUnsupportedProtocol(const char* origin, BUrl url, BStringList supportedProtocols);
	BUnsupportedProtocol(BString origin, BUrl url, BStringList supportedProtocols);
	BUnsupportedProtocol(const BUnsupportedProtocol& other);
	BUnsupportedProtocol(BUnsupportedProtocol&& other) noexcept;
	~BUnsupportedProtocol() noexcept override;

	BUnsupportedProtocol& operator=(const BUnsupportedProtocol& other);
	BUnsupportedProtocol& operator=(BUnsupportedProtocol&& other) noexcept;

	const char* Message() const override;
	const BUrl& Url() const;
	const BStringList& SupportedProtocols() const;

private:
	BUrl fUrl;
	BStringList fSupportedProtocols;
};

} // namespace Network
} // namespace BPrivate
