// Saving a response body through a temporary file.
#include "ResponseBodySaver.h"

#include "Alert.h"
#include "AppSettings.h"
#include "BodyFiles.h"
#include "QtStrings.h"

#include <Application/Message.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

using namespace BPrivate::Network;

namespace {

// Where the folder of the last save is kept.
const char* const kSaveDirectoryKey = "save/directory";
const char* const kFallbackName = "response";
// Longer names are cut; file systems take 255 bytes.
const int kMaxNameLength = 200;


std::string_view
trim(std::string_view text)
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
		text.remove_suffix(1);
	return text;
}


bool
equals_ignoring_case(std::string_view a, std::string_view b)
{
	return QString::fromLatin1(a.data(), static_cast<qsizetype>(a.size()))
		.compare(QString::fromLatin1(b.data(), static_cast<qsizetype>(b.size())),
			Qt::CaseInsensitive) == 0;
}


// A quoted-string's content with its escapes resolved, or a token as it stands.
std::string
unquote(std::string_view value)
{
	if (value.size() < 2 || value.front() != '"')
		return std::string(value);
	std::string text;
	for (size_t i = 1; i < value.size() && value[i] != '"'; i++) {
		if (value[i] == '\\' && i + 1 < value.size())
			i++;
		text += value[i];
	}
	return text;
}


// The file name of a Content-Disposition value (RFC 6266):
//	disposition *( ";" name "=" ( token / quoted-string ) )
// filename* (RFC 8187: charset "'" [language] "'" percent-encoded bytes, in UTF-8
// or ISO-8859-1) wins over filename.
std::optional<QString>
disposition_file_name(std::string_view value)
{
	std::optional<QString> plain;
	std::optional<QString> extended;
	size_t start = value.find(';');
	while (start != std::string_view::npos) {
		// The parameter ends at the next semicolon outside quotes.
		size_t end = start + 1;
		bool quoted = false;
		for (; end < value.size(); end++) {
			if (value[end] == '\\' && quoted)
				end++;
			else if (value[end] == '"')
				quoted = !quoted;
			else if (value[end] == ';' && !quoted)
				break;
		}
		const std::string_view parameter
			= value.substr(start + 1, std::min(end, value.size()) - start - 1);
		start = end < value.size() ? end : std::string_view::npos;

		const size_t equals = parameter.find('=');
		if (equals == std::string_view::npos)
			continue;
		const std::string_view name = trim(parameter.substr(0, equals));
		const std::string_view text = trim(parameter.substr(equals + 1));
		if (equals_ignoring_case(name, "filename"))
			plain = QString::fromUtf8(unquote(text).c_str());
		else if (equals_ignoring_case(name, "filename*")) {
			const size_t first = text.find('\'');
			const size_t second
				= first == std::string_view::npos ? first : text.find('\'', first + 1);
			if (second == std::string_view::npos)
				continue;
			const std::string_view charset = text.substr(0, first);
			const QByteArray bytes = QByteArray::fromPercentEncoding(QByteArray(
				text.data() + second + 1, static_cast<qsizetype>(text.size() - second - 1)));
			if (equals_ignoring_case(charset, "UTF-8"))
				extended = QString::fromUtf8(bytes);
			else if (equals_ignoring_case(charset, "ISO-8859-1"))
				extended = QString::fromLatin1(bytes);
		}
	}
	return extended.has_value() ? extended : plain;
}


// A name that stays in the directory it is put in.
QString
plain_file_name(QString name)
{
	const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('/')),
		name.lastIndexOf(QLatin1Char('\\')));
	name = name.mid(separator + 1);
	QString plain;
	for (QChar character : name) {
		if (character.unicode() >= 0x20 && character.unicode() != 0x7F)
			plain += character;
	}
	plain = plain.trimmed();
	while (plain.startsWith(QLatin1Char('.')))
		plain.remove(0, 1);
	while (plain.endsWith(QLatin1Char('.')) || plain.endsWith(QLatin1Char(' ')))
		plain.chop(1);
	if (plain.size() > kMaxNameLength)
		plain.truncate(kMaxNameLength);
	return plain;
}


bool
names_something(const QString& path)
{
	// A link that leads nowhere still takes the name.
	struct stat st;
	return lstat(path.toLocal8Bit().constData(), &st) == 0;
}


// The permissions a new file of the user gets: 0666 less the process's umask.
mode_t
user_file_mode()
{
	mode_t mask = 022;
	bool found = false;
	// Read where the kernel shows it; setting the mask to read it back would
	// change it for a moment for every thread of the process.
	if (FILE* status = std::fopen("/proc/self/status", "re")) {
		char line[256];
		while (std::fgets(line, sizeof(line), status) != nullptr) {
			unsigned int value;
			if (std::sscanf(line, "Umask: %o", &value) == 1) {
				mask = static_cast<mode_t>(value);
				found = true;
				break;
			}
		}
		std::fclose(status);
	}
	if (!found) {
		mask = umask(022);
		umask(mask);
	}
	return 0666 & ~mask;
}


QString
default_save_directory()
{
	const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
	if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
		return downloads;
	return QDir::homePath();
}

} // namespace


ResponseBodySaver::ResponseBodySaver(QWidget* window, BMessenger target)
	:
	QObject(window),
	fWindow(window),
	fTarget(std::move(target))
{
}


ResponseBodySaver::~ResponseBodySaver()
{
	Discard();
}


bool
ResponseBodySaver::Begin()
{
	Discard();
	// A fresh file that only this user can read, under a name nobody can guess
	// or prepare: no other local user can make the window write through a link.
	BFile file;
	if (create_body_file(&fBodyPath, &file) != B_OK) {
		BString path;
		path << temporary_directory() << "/" << body_file_prefix() << "-XXXXXX";
		show_alert(fWindow, "Cannot Save Body", path.String(), "Cancel");
		fBodyPath.Unset();
		fBodyFile = nullptr;
		return false;
	}
	fBodyFile = BExclusiveBorrow<BFile>(new BFile(std::move(file)));
	return true;
}


BBorrow<BDataIO>
ResponseBodySaver::Target()
{
	if (!fBodyFile.HasValue())
		return nullptr;
	return BBorrow<BDataIO>(fBodyFile);
}


bool
ResponseBodySaver::IsReceiving() const
{
	return fBodyFile.HasValue();
}


void
ResponseBodySaver::Discard()
{
	// Should the session still hold the file, it closes it when it lets go.
	fBodyFile = nullptr;
	if (fBodyPath.Path() == nullptr)
		return;
	// The entry itself: a link in its place is removed, not followed.
	BEntry(fBodyPath.Path(), false).Remove();
	fBodyPath.Unset();
}


void
ResponseBodySaver::Finish(const BUrl& url, const BHttpFields* fields)
{
	if (fBodyFile.HasValue()) {
		try {
			fBodyFile->Sync();
		} catch (const BBorrowError&) {
			// Still lent, which the session never does past completion; it then
			// closes the file itself when it lets go of it.
		}
		fBodyFile = nullptr;
	}
	if (!HasFile())
		return;

	struct stat st;
	if (lstat(fBodyPath.Path(), &st) != 0 || st.st_size == 0) {
		Discard();
		emit NothingToSave();
		return;
	}
	fSuggestedName = suggest_body_file_name(url, fields);
	_ShowPanel(fSuggestedName);
	emit Offered();
}


void
ResponseBodySaver::Offer(const BPath& file, const BUrl& url, const BHttpFields* fields)
{
	Discard();
	fBodyPath = file;
	Finish(url, fields);
}


void
ResponseBodySaver::OfferAgain()
{
	if (!HasFile() || !names_something(QString::fromUtf8(fBodyPath.Path())))
		return;
	_ShowPanel(fSuggestedName);
	emit Offered();
}


void
ResponseBodySaver::SaveTo(const entry_ref& directory, const BString& name)
{
	BDirectory target(&directory);
	BEntry entry(fBodyPath.Path(), true);
	status_t status = target.InitCheck();
	if (status == B_OK)
		status = entry.InitCheck();
	if (status == B_OK)
		status = entry.MoveTo(&target, name.String(), true);
	if (status != B_OK) {
		BString text("There was an error saving the response:\n");
		text << status_text(status);
		show_alert(fWindow, "Error Saving Response", text.String(), "Ok");
		// The temporary file stays known, so that it can still be saved, and the
		// next Send or the closing of the window still removes it.
		emit NotSaved();
		return;
	}
	fBodyPath.Unset();

	BString saved;
	entry.GetPath(&saved);
	const QString path = to_qstring(saved);
	// The temporary file was the user's alone; the saved one is like any other
	// file the user makes. The new name is not followed should a link have taken
	// its place since.
	uint64_t size = 0;
	const int fd = open(saved.String(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd >= 0) {
		struct stat st;
		if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
			size = static_cast<uint64_t>(st.st_size);
			fchmod(fd, user_file_mode());
		}
		close(fd);
	}
	open_app_settings()->setValue(QString::fromUtf8(kSaveDirectoryKey),
		QFileInfo(path).absolutePath());
	emit Saved(path, size);
}


bool
ResponseBodySaver::HasFile() const
{
	return fBodyPath.Path() != nullptr;
}


void
ResponseBodySaver::_ShowPanel(const QString& suggestedName)
{
	if (fPanel == nullptr) {
		fPanel = new QFileDialog(fWindow, QStringLiteral("Save Response Body"));
		fPanel->setObjectName(QStringLiteral("savePanel"));
		fPanel->setAcceptMode(QFileDialog::AcceptSave);
		fPanel->setFileMode(QFileDialog::AnyFile);
		// The panel asks before it replaces a file; it is the only question.
		fPanel->setOption(QFileDialog::DontConfirmOverwrite, false);
		connect(fPanel, &QFileDialog::fileSelected, this, [this](const QString& path) {
			const QFileInfo chosen(path);
			const entry_ref directory(to_bstring(chosen.absolutePath()));
			BMessage message(B_SAVE_REQUESTED);
			message.AddRef("directory", &directory);
			message.AddString("name", to_bstring(chosen.fileName()));
			fTarget.SendMessage(std::move(message));
		});
		connect(fPanel, &QFileDialog::rejected, this, &ResponseBodySaver::NotSaved);
	}
	QString directory
		= open_app_settings()->value(QString::fromUtf8(kSaveDirectoryKey)).toString();
	if (directory.isEmpty() || !QFileInfo(directory).isDir())
		directory = default_save_directory();
	fPanel->setDirectory(directory);
	fPanel->selectFile(fresh_file_name(directory, suggestedName));
	// Modal to the window: no new request starts before the user has chosen.
	fPanel->open();
}


QString
suggest_body_file_name(const BUrl& url, const BHttpFields* fields)
{
	QString name;
	std::optional<BString> contentType;
	if (fields != nullptr) {
		const auto disposition = fields->FindField("Content-Disposition");
		if (disposition != fields->end()) {
			if (std::optional<QString> named = disposition_file_name(disposition->Value()))
				name = plain_file_name(*named);
		}
		const auto type = fields->FindField("Content-Type");
		if (type != fields->end())
			contentType = BString(type->Value());
	}
	if (name.isEmpty() && url.HasPath()) {
		const BString& path = url.Path();
		const std::string_view segment = std::string_view(path).substr(
			std::string_view(path).rfind('/') + 1);
		name = plain_file_name(QString::fromUtf8(QByteArray::fromPercentEncoding(
			QByteArray(segment.data(), static_cast<qsizetype>(segment.size())))));
	}
	if (name.isEmpty())
		name = QString::fromUtf8(kFallbackName);

	if (!name.contains(QLatin1Char('.')) && contentType.has_value()) {
		std::string_view type(*contentType);
		type = trim(type.substr(0, type.find(';')));
		const QMimeType mimeType = QMimeDatabase().mimeTypeForName(
			QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())).toLower());
		if (mimeType.isValid() && !mimeType.preferredSuffix().isEmpty())
			name += QLatin1Char('.') + mimeType.preferredSuffix();
	}
	return name;
}


QString
fresh_file_name(const QString& directory, const QString& name)
{
	const QDir folder(directory);
	if (!names_something(folder.filePath(name)))
		return name;
	// "name (n).ext", the extension being what follows the last dot.
	const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
	const QString stem = dot > 0 ? name.left(dot) : name;
	const QString extension = dot > 0 ? name.mid(dot) : QString();
	for (int n = 1;; n++) {
		const QString candidate = stem + QStringLiteral(" (") + QString::number(n)
			+ QLatin1Char(')') + extension;
		if (!names_something(folder.filePath(candidate)))
			return candidate;
	}
}
