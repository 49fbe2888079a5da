/*
 * Decides which fields carry secrets and which ones the request writes itself, and cleans drafts
 * by those two name lists. Secrets are replaced by a marker, which a second function looks for so
 * that a draft with a gap can be recognised.
 */
#include "RequestDraft.h"

#include <array>

namespace BPrivate {
namespace Workspace {

namespace {

template<size_t N>
bool
is_one_of(std::string_view name, const std::array<std::string_view, N>& names)
{
	// Whole names are compared, so "cookie" matches "Cookie" but "Cookie2" does not.
	for (std::string_view candidate : names) {
		if (BString(name).ICompare(candidate) == 0)
			return true;
	}
	return false;
}


constexpr std::array<std::string_view, 3> kSecretFields
	= {"Authorization", "Proxy-Authorization", "Cookie"};
constexpr std::array<std::string_view, 5> kReservedFields
	= {"Host", "Accept-Encoding", "Connection", "Content-Type", "Content-Length"};

} // namespace


bool
is_secret_field(std::string_view name)
{
	return is_one_of(name, kSecretFields);
}


RequestDraft
without_secrets(RequestDraft draft)
{
	// The draft came by value, so the caller's own keeps its secrets. The user name, the URL and
	// the body are not touched here.
	if (draft.credentials.has_value()) {
		// A Bearer token is what a password is to the other schemes.
		if (draft.credentials->scheme == DraftCredentials::Scheme::Bearer)
			draft.credentials->token = kSecretMarker;
		else
			draft.credentials->password = kSecretMarker;
	}
	for (DraftField& field : draft.fields) {
		if (is_secret_field(field.name))
			field.value = kSecretMarker;
	}
	return draft;
}


BString
first_left_out_secret(const RequestDraft& draft)
{
	// The marker is searched for inside the text, not compared with all of it: "id=<secret>; x=1"
	// counts too.
	auto holds = [](const BString& text) { return text.FindFirst(kSecretMarker) >= 0; };
	if (draft.credentials.has_value() && holds(draft.credentials->token))
		return "token";
	if (draft.credentials.has_value()
		&& (holds(draft.credentials->password) || holds(draft.credentials->username)))
		return "password";
	for (const DraftField& field : draft.fields) {
		if (holds(field.value))
			return field.name;
	}
	if (holds(draft.url))
		return "URL";
	if (holds(draft.body.text) || holds(draft.body.path))
		return "body";
	return BString();
}


bool
is_reserved_field(std::string_view name)
{
	return is_one_of(name, kReservedFields);
}


std::vector<BString>
take_reserved_fields(RequestDraft& draft)
{
	std::vector<BString> taken;
	std::vector<DraftField> kept;
	bool typeTaken = false;
	for (DraftField& field : draft.fields) {
		if (!is_reserved_field(field.name)) {
			kept.push_back(std::move(field));
			continue;
		}
		// With a body, the fields Content-Type: a/b, Host, X-Id, Content-Type: c/d set the MIME
		// type to a/b, keep X-Id and return "Host" and "Content-Type". The moved field is not
		// reported, since its value lives on in the body.
		if (!typeTaken && draft.body.kind != DraftBody::Kind::None
			&& field.name.ICompare("Content-Type") == 0) {
			draft.body.mimeType = field.value;
			typeTaken = true;
			continue;
		}
		taken.push_back(field.name);
	}
	draft.fields = std::move(kept);
	return taken;
}

} // namespace Workspace
} // namespace BPrivate
