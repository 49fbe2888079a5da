// The observer protocol is shared by the session and the front end and compared
// against four-character codes: check each constant against its characters.
#include "NetworkMisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace BPrivate::Network;

namespace {

// The value of a four-character constant such as '_NHR': first character in the
// top byte.
uint32
FourCharCode(const char (&code)[5])
{
	// Each character goes through uint8 first, so that one above 0x7F is not sign-extended over
	// the bytes before it, and then to uint32, so that the shift by 24 cannot reach the sign bit
	// of an int.
	return static_cast<uint32>(static_cast<uint8>(code[0])) << 24
		| static_cast<uint32>(static_cast<uint8>(code[1])) << 16
		| static_cast<uint32>(static_cast<uint8>(code[2])) << 8
		| static_cast<uint32>(static_cast<uint8>(code[3]));
}


TEST(UrlEvent, CodesMatchTheirCharacters)
{
	const struct {
		uint32 value;
		// An array and not a pointer, because FourCharCode() takes a reference to exactly five
		// chars: four characters and the terminating null.
		const char code[5];
	} kCases[] = {
		{UrlEvent::HostNameResolved, "_NHR"},
		{UrlEvent::ConnectionOpened, "_NCO"},
		{UrlEvent::UploadProgress, "_NUP"},
		{UrlEvent::ResponseStarted, "_NRS"},
		{UrlEvent::HttpRedirect, "_HRE"},
		{UrlEvent::HttpStatus, "_HST"},
		{UrlEvent::HttpFields, "_HHF"},
		{UrlEvent::DownloadProgress, "_NDP"},
		{UrlEvent::BytesWritten, "_NBW"},
		{UrlEvent::RequestCompleted, "_NRC"},
		{UrlEvent::DebugMessage, "_NDB"},
		{UrlEventData::DebugInfo, "_DBI"},
		{UrlEventData::DebugWarning, "_DBW"},
		{UrlEventData::DebugError, "_DBE"},
	};
	for (const auto& testCase : kCases)
		EXPECT_EQ(testCase.value, FourCharCode(testCase.code)) << testCase.code;
	// Checks the helper itself against a number written out by hand: '_' is 0x5F, 'N' 0x4E, 'H'
	// 0x48 and 'R' 0x52.
	EXPECT_EQ(FourCharCode("_NHR"), 0x5F4E4852u);
}


TEST(UrlEvent, FieldNames)
{
	// Sender and receiver find a message field by its exact text, so a changed spelling on one
	// side would make the lookup miss.
	const struct {
		const char* constant;
		const char* name;
	} kCases[] = {
		{UrlEventData::Id, "url:identifier"},
		{UrlEventData::HostName, "url:hostname"},
		{UrlEventData::NumBytes, "url:numbytes"},
		{UrlEventData::TotalBytes, "url:totalbytes"},
		{UrlEventData::Success, "url:success"},
		{UrlEventData::DebugType, "url:debugtype"},
		{UrlEventData::DebugMessage, "url:debugmessage"},
		{UrlEventData::HttpStatusCode, "url:httpstatuscode"},
		{UrlEventData::HttpRedirectUrl, "url:httpredirecturl"},
		{UrlEventData::SSLCertificate, "url:sslcertificate"},
		{UrlEventData::SSLMessage, "url:sslmessage"},
	};
	// EXPECT_STREQ compares the characters. Comparing the pointers would test only whether two
	// literals share an address.
	for (const auto& testCase : kCases)
		EXPECT_STREQ(testCase.constant, testCase.name);
}

} // namespace
