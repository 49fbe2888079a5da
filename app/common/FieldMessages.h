// The messages with which the editors keep the request fields list in step: the
// add field dialog sends ADD_FIELD_MESSAGE to the fields editor; the
// authorization and body editors post ADD_CHANGE_FIELD_MESSAGE and
// CLEAR_FIELDS_WITH_TAG to their window, which hands them on to the fields
// editor unchanged. Codes are four-character constants, spelled in hex.
#pragma once

#include <Support/SupportDefs.h>

enum : uint32 {
	// "field_key" string, "field_value" string: append a user row.
	ADD_FIELD_MESSAGE = 0x41444446,			// 'ADDF'
	// "field_key", "field_value" strings, "field_tag" uint32: set the value of the
	// rows with that key (any letter case) and tag, or append a system row.
	ADD_CHANGE_FIELD_MESSAGE = 0x4143464D,	// 'ACFM'
	// "field_tag" uint32: remove every row with that tag.
	CLEAR_FIELDS_WITH_TAG = 0x43465754,		// 'CFWT'
};

inline constexpr const char* FIELD_KEY = "field_key";
inline constexpr const char* FIELD_VALUE = "field_value";
inline constexpr const char* FIELD_TAG = "field_tag";

// Which editor owns a row.
enum : uint32 {
	FIELD_TAG_RESERVED = 0,		// Host, Connection and every user row
	FIELD_TAG_REQUEST_BODY = 1,	// Content-Type and Content-Length of the body editor
	FIELD_TAG_REQUEST_AUTH = 2,	// Authorization of the authorization editor
};
