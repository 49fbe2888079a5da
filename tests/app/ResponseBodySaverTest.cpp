// The name under which a body is offered for saving: from Content-Disposition or
// the URL, never a path, and never the name of a file that is there.
#include <ResponseBodySaver.h>

#include "TestServers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using BPrivate::Network::BHttpFields;

namespace {

TEST(ResponseBodySaverTest, SuggestsAPlainNameFromTheResponseOrTheUrl)
{
	const struct {
		const char* url;
		const char* disposition;	// null: no Content-Disposition
		const char* contentType;	// null: no Content-Type
		const char* name;
	} cases[] = {
		{"http://h/images/a.png", nullptr, "image/png", "a.png"},
		{"http://h/files/two%20words.txt?x=1", nullptr, nullptr, "two words.txt"},
		{"http://h/", nullptr, nullptr, "response"},
		{"http://h", nullptr, "text/html; charset=utf-8", "response.html"},
		{"http://h/api/items", nullptr, "application/json", "items.json"},
		{"http://h/api/items", nullptr, "application/x-no-such-type", "items"},
		{"http://h/d", "attachment; filename=\"report.pdf\"", "application/pdf", "report.pdf"},
		{"http://h/d", "attachment; filename=plain.txt", nullptr, "plain.txt"},
		{"http://h/d", "attachment; filename=\"a \\\"quoted\\\" name.txt\"", nullptr,
			"a \"quoted\" name.txt"},
		{"http://h/d", "attachment; filename=\"semi;colon.txt\"; size=3", nullptr,
			"semi;colon.txt"},
		// The extended form wins, in either order.
		{"http://h/d", "attachment; filename=\"fallback.txt\"; filename*=UTF-8''caf%C3%A9.txt",
			nullptr, "caf\xC3\xA9.txt"},
		{"http://h/d", "attachment; filename*=iso-8859-1'en'caf%E9.txt; filename=x.txt",
			nullptr, "caf\xC3\xA9.txt"},
		{"http://h/d", "inline", nullptr, "d"},
		// Never a path, a hidden file or a control byte.
		{"http://h/d", "attachment; filename=\"../../.bashrc\"", nullptr, "bashrc"},
		{"http://h/d", "attachment; filename=\"C:\\\\Windows\\\\evil.exe\"", nullptr,
			"evil.exe"},
		{"http://h/%2e%2e%2f..%2fescape", nullptr, nullptr, "escape"},
		{"http://h/bell%07.txt", nullptr, nullptr, "bell.txt"},
		{"http://h/dots...", nullptr, nullptr, "dots"},
		{"http://h/..", nullptr, nullptr, "response"},
	};
	for (const auto& suggestion : cases) {
		SCOPED_TRACE(suggestion.url + std::string(" ")
			+ (suggestion.disposition != nullptr ? suggestion.disposition : ""));
		BHttpFields fields;
		if (suggestion.disposition != nullptr)
			fields.AddField("Content-Disposition", suggestion.disposition);
		if (suggestion.contentType != nullptr)
			fields.AddField("Content-Type", suggestion.contentType);
		EXPECT_EQ(suggest_body_file_name(BUrl(suggestion.url), &fields).toStdString(),
			suggestion.name);
	}
	EXPECT_EQ(suggest_body_file_name(BUrl("http://h/x.bin"), nullptr).toStdString(), "x.bin");
}


TEST(ResponseBodySaverTest, AFreshNameNamesNothingInTheFolder)
{
	TestServers::TempDirectory folder("fresh-names");
	const QString path = QString::fromStdString(folder.Path());
	EXPECT_EQ(fresh_file_name(path, QStringLiteral("a.png")), QStringLiteral("a.png"));

	TestServers::WriteFile(folder.File("a.png"), "taken");
	TestServers::WriteFile(folder.File("a (1).png"), "taken");
	// A link that leads nowhere takes its name all the same.
	ASSERT_EQ(symlink("/no/such/file", folder.File("a (2).png").c_str()), 0);
	EXPECT_EQ(fresh_file_name(path, QStringLiteral("a.png")), QStringLiteral("a (3).png"));

	TestServers::WriteFile(folder.File("README"), "taken");
	EXPECT_EQ(fresh_file_name(path, QStringLiteral("README")), QStringLiteral("README (1)"));
}

} // namespace
