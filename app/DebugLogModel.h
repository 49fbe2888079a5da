// The rows of the debug log: a timestamp, an event name and a text per observer
// event. A request can produce hundreds of thousands of events, so rows are
// queued as they come and appended in batches from a single-shot timer, one
// insertion per batch and a bounded number of rows per tick, so that a burst of
// events never holds up the event loop for long.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>

#include <vector>

class DebugLogModel : public QAbstractTableModel {
	Q_OBJECT

public:
	enum Column { kTimestampColumn = 0, kEventColumn = 1, kMessageColumn = 2 };

	// The time of a row in milliseconds since the epoch, for Qt::UserRole.
	static constexpr int kTimeRole = Qt::UserRole;
	// At most this many rows go into the list per timer tick.
	static constexpr int kMaxRowsPerFlush = 20000;

	explicit DebugLogModel(QObject* parent = nullptr);
	~DebugLogModel() override;

	// Queues a row; it shows up with the next flush.
	void Append(qint64 timeMsecs, const QString& event, const QString& message);
	// Appends every queued row now, in one insertion.
	void Flush();
	// Drops all rows, shown and queued.
	void MakeEmpty();

	int CountPending() const { return static_cast<int>(fPending.size()); }

	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	int columnCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	QVariant headerData(int section, Qt::Orientation orientation,
		int role = Qt::DisplayRole) const override;

private:
	struct Row {
		qint64 time;
		QString event;
		QString message;
	};

	void _FlushBatch(size_t maxRows);

	std::vector<Row> fRows;
	std::vector<Row> fPending;
	size_t fPendingStart = 0;
	QTimer fFlushTimer;
};
