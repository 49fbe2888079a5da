// The rows of the debug log, appended in batches.
#include "DebugLogModel.h"

#include <QDateTime>

#include <algorithm>

static const int kColumnCount = 3;


DebugLogModel::DebugLogModel(QObject* parent)
	:
	QAbstractTableModel(parent)
{
	fFlushTimer.setSingleShot(true);
	fFlushTimer.setInterval(0);
	connect(&fFlushTimer, &QTimer::timeout, this, [this]() {
		_FlushBatch(kMaxRowsPerFlush);
		// The rest of this batch follows at once.
		if (fPendingStart < fPending.size())
			fFlushTimer.start(0);
	});
}


DebugLogModel::~DebugLogModel() = default;


void
DebugLogModel::Append(qint64 timeMsecs, const QString& event, const QString& message)
{
	fPending.push_back(Row{timeMsecs, event, message});
	if (!fFlushTimer.isActive())
		fFlushTimer.start(_FlushDelay());
}


void
DebugLogModel::Flush()
{
	fFlushTimer.stop();
	_FlushBatch(fPending.size());
}


void
DebugLogModel::MakeEmpty()
{
	fFlushTimer.stop();
	fPending.clear();
	fPendingStart = 0;
	beginResetModel();
	fRows.clear();
	fRows.shrink_to_fit();
	endResetModel();
}


QModelIndex
DebugLogModel::index(int row, int column, const QModelIndex& parent) const
{
	if (parent.isValid() || row < 0 || static_cast<size_t>(row) >= fRows.size() || column < 0
		|| column >= kColumnCount) {
		return QModelIndex();
	}
	return createIndex(row, column);
}


bool
DebugLogModel::hasChildren(const QModelIndex& parent) const
{
	return !parent.isValid() && !fRows.empty();
}


Qt::ItemFlags
DebugLogModel::flags(const QModelIndex& index) const
{
	if (!index.isValid())
		return Qt::NoItemFlags;
	return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}


int
DebugLogModel::rowCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : static_cast<int>(fRows.size());
}


int
DebugLogModel::columnCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : kColumnCount;
}


QVariant
DebugLogModel::data(const QModelIndex& index, int role) const
{
	if (!index.isValid() || static_cast<size_t>(index.row()) >= fRows.size())
		return QVariant();
	const Row& row = fRows[static_cast<size_t>(index.row())];
	if (role == kTimeRole)
		return row.time;
	if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
		return QVariant();
	switch (static_cast<Column>(index.column())) {
		case kTimestampColumn:
			return _TimeText(row.time);
		case kEventColumn:
			return row.event;
		case kMessageColumn:
			return row.message;
	}
	return QVariant();
}


QVariant
DebugLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
		return QVariant();
	switch (static_cast<Column>(section)) {
		case kTimestampColumn:
			return QStringLiteral("Timestamp");
		case kEventColumn:
			return QStringLiteral("Event");
		case kMessageColumn:
			return QStringLiteral("Message");
	}
	return QVariant();
}


std::vector<qsizetype>
DebugLogModel::FindRows(const QString& needle, Qt::CaseSensitivity sensitivity, int first,
	int end) const
{
	std::vector<qsizetype> found;
	const size_t last = end < 0 ? fRows.size() : std::min(fRows.size(), static_cast<size_t>(end));
	// A time of day has digits, ':' and '.' only: for any other needle the
	// timestamps, costly to write out, need not be looked at.
	const bool mayBeTime = std::all_of(needle.begin(), needle.end(),
		[](QChar c) { return c.isDigit() || c == u':' || c == u'.'; });
	for (size_t i = static_cast<size_t>(std::max(first, 0)); i < last; i++) {
		const Row& row = fRows[i];
		if (row.event.contains(needle, sensitivity) || row.message.contains(needle, sensitivity)
			|| (mayBeTime && _TimeText(row.time).contains(needle))) {
			found.push_back(static_cast<qsizetype>(i));
		}
	}
	return found;
}


QString
DebugLogModel::_TimeText(qint64 timeMsecs)
{
	// A log of one exchange spans seconds: the time of day to the millisecond is
	// what tells its rows apart.
	return QDateTime::fromMSecsSinceEpoch(timeMsecs).toString(QStringLiteral("HH:mm:ss.zzz"));
}


int
DebugLogModel::_FlushDelay() const
{
	return static_cast<int>(std::min<size_t>(kMaxFlushDelay, fRows.size() / kRowsPerDelayMsec));
}


void
DebugLogModel::_FlushBatch(size_t maxRows)
{
	const size_t count = std::min(maxRows, fPending.size() - fPendingStart);
	if (count == 0)
		return;

	const int first = static_cast<int>(fRows.size());
	beginInsertRows(QModelIndex(), first, first + static_cast<int>(count) - 1);
	for (size_t i = fPendingStart; i < fPendingStart + count; i++)
		fRows.push_back(std::move(fPending[i]));
	fPendingStart += count;
	if (fPendingStart == fPending.size()) {
		fPending.clear();
		fPendingStart = 0;
	}
	endInsertRows();
}
