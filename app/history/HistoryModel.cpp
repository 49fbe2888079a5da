// The History list's model.
#include "HistoryModel.h"

#include "QtStrings.h"

#include <QDateTime>

#include <algorithm>

using namespace BPrivate::Workspace;

namespace {

// "200 OK" of "HTTP/1.1 200 OK"; the error of a request that failed; nothing
// for one without an outcome.
QString
status_text(const HistoryEntry& entry)
{
	if (!entry.outcome.has_value())
		return QString();
	if (!entry.outcome->error.IsEmpty())
		return to_qstring(entry.outcome->error);
	QString line = to_qstring(entry.outcome->statusLine);
	// A line such as "HTTP/1.1 404 Not Found" has its first blank at 8, so the text from 9 on,
	// "404 Not Found", remains. A line without the prefix or without a blank is shown whole.
	if (line.startsWith(QStringLiteral("HTTP/"))) {
		const qsizetype blank = line.indexOf(QLatin1Char(' '));
		if (blank > 0)
			line = line.mid(blank + 1);
	}
	return line;
}

} // namespace


HistoryModel::HistoryModel(HistoryStore& store, QObject* parent)
	:
	QAbstractTableModel(parent),
	fStore(store)
{
	Reload();
}


HistoryModel::~HistoryModel() = default;


void
HistoryModel::SetFilter(const QString& filter)
{
	fFilter = filter;
	Reload();
}


void
HistoryModel::Reload()
{
	beginResetModel();
	// The string_view points into a temporary BString that lives until this statement ends. Kept
	// in a variable of its own, the view would outlast its text.
	fEntries = fStore.Page(std::nullopt, kPageSize, std::string_view(to_bstring(fFilter)));
	// A page shorter than kPageSize is the last one. With exactly 200 matches this stays false,
	// and fetchMore() finds the end by reading an empty page.
	fAtEnd = fEntries.size() < static_cast<size_t>(kPageSize);
	endResetModel();
}


void
HistoryModel::EntryRecorded(int64 id)
{
	std::optional<HistoryEntry> entry = _Entry(id);
	if (!entry.has_value())
		return;
	// Newest first: it goes above every entry older than itself.
	const auto place = std::find_if(fEntries.begin(), fEntries.end(),
		[id](const HistoryEntry& shown) { return shown.id < id; });
	// The row is worked out before the insertion, which invalidates the iterator. With 9, 7 and 4
	// shown, 8 goes in at row 1.
	const int row = static_cast<int>(place - fEntries.begin());
	beginInsertRows(QModelIndex(), row, row);
	fEntries.insert(place, std::move(*entry));
	endInsertRows();
}


// Rereads the entry from the store, so the outcome must be written there before this call. An
// entry that is not among the loaded rows is passed over.
void
HistoryModel::EntryFinished(int64 id)
{
	for (size_t row = 0; row < fEntries.size(); row++) {
		if (fEntries[row].id != id)
			continue;
		std::optional<HistoryEntry> entry = _Entry(id);
		if (!entry.has_value())
			return;
		fEntries[row] = std::move(*entry);
		emit dataChanged(index(static_cast<int>(row), 0),
			index(static_cast<int>(row), kColumnCount - 1));
		return;
	}
}


void
HistoryModel::RemoveRows(std::vector<int> rows)
{
	// Sorted and without duplicates, so that the loop below can go from the last row up and no row
	// number is erased twice.
	std::sort(rows.begin(), rows.end());
	rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
	// The identifiers are collected while the row numbers still fit the list.
	std::vector<int64> ids;
	for (int row : rows) {
		if (row >= 0 && row < rowCount())
			ids.push_back(fEntries[static_cast<size_t>(row)].id);
	}
	fStore.Remove(ids);
	// From the bottom up, since erasing a row moves those below it: for rows 2 and 5, taking 2
	// first would make 5 point at the former row 6.
	for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
		if (*row < 0 || *row >= rowCount())
			continue;
		beginRemoveRows(QModelIndex(), *row, *row);
		fEntries.erase(fEntries.begin() + *row);
		endRemoveRows();
	}
}


void
HistoryModel::ClearAll()
{
	fStore.Clear();
	Reload();
}


int64
HistoryModel::IdAt(int row) const
{
	if (row < 0 || row >= rowCount())
		return 0;
	return fEntries[static_cast<size_t>(row)].id;
}


bool
HistoryModel::canFetchMore(const QModelIndex& parent) const
{
	return !parent.isValid() && !fAtEnd;
}


void
HistoryModel::fetchMore(const QModelIndex& parent)
{
	if (parent.isValid() || fAtEnd || fEntries.empty())
		return;
	// Continues below the oldest entry shown, not at a row offset, so entries added at the top
	// meanwhile neither repeat nor skip any.
	std::vector<HistoryEntry> page = fStore.Page(fEntries.back().id, kPageSize,
		std::string_view(to_bstring(fFilter)));
	fAtEnd = page.size() < static_cast<size_t>(kPageSize);
	// Without a row to add, the range for beginInsertRows() would end before it starts.
	if (page.empty())
		return;
	const int first = rowCount();
	beginInsertRows(QModelIndex(), first, first + static_cast<int>(page.size()) - 1);
	for (HistoryEntry& entry : page)
		fEntries.push_back(std::move(entry));
	endInsertRows();
}


int
HistoryModel::rowCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : static_cast<int>(fEntries.size());
}


int
HistoryModel::columnCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : kColumnCount;
}


QVariant
HistoryModel::data(const QModelIndex& index, int role) const
{
	if (!index.isValid() || index.row() >= rowCount())
		return QVariant();
	const HistoryEntry& entry = fEntries[static_cast<size_t>(index.row())];
	if (role == Qt::DisplayRole) {
		switch (index.column()) {
			case kMethodColumn:
				return to_qstring(entry.method);
			case kUrlColumn:
				return to_qstring(entry.url);
			case kStatusColumn:
				return status_text(entry);
			case kTimeColumn:
				// The start time is kept in microseconds, Qt takes milliseconds.
				return QDateTime::fromMSecsSinceEpoch(entry.startedAt / 1000)
					.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
		}
	}
	if (role == Qt::ToolTipRole) {
		QString tip = to_qstring(entry.method) + QLatin1Char(' ') + to_qstring(entry.url);
		if (entry.outcome.has_value()) {
			tip += QStringLiteral("\n%1 in %2 ms").arg(status_text(entry))
				.arg(entry.outcome->totalTime / 1000);
		} else
			tip += QStringLiteral("\nno outcome recorded");
		return tip;
	}
	return QVariant();
}


QVariant
HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
		return QVariant();
	switch (section) {
		case kMethodColumn:
			return QStringLiteral("Method");
		case kUrlColumn:
			return QStringLiteral("URL");
		case kStatusColumn:
			return QStringLiteral("Status");
		case kTimeColumn:
			return QStringLiteral("Time");
	}
	return QVariant();
}


std::optional<HistoryEntry>
HistoryModel::_Entry(int64 id)
{
	// Page() reads below the given identifier, so for 41 it is asked for one entry below 42. If 40
	// comes back, 41 is gone or the filter holds it back.
	std::vector<HistoryEntry> page = fStore.Page(id + 1, 1, std::string_view(to_bstring(fFilter)));
	if (page.empty() || page.front().id != id)
		return std::nullopt;
	return std::move(page.front());
}
