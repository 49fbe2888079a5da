// The rows of the debug log: a timestamp, an event name and a text per observer
// event. A request can produce hundreds of thousands of events, so rows are
// queued as they come and appended in batches from a single-shot timer, one
// insertion per batch and a bounded number of rows per tick. A tree view lays
// out all its rows again after every insertion, so the pause before a batch
// grows with the length of the log: a short log shows each row at once, a long
// one is refreshed a few times a second and the event loop stays free.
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
	// The pause before a batch: a millisecond per this many rows already shown,
	// at most kMaxFlushDelay milliseconds. Below that many rows, no pause.
	static constexpr int kRowsPerDelayMsec = 1000;
	static constexpr int kMaxFlushDelay = 250;

	explicit DebugLogModel(QObject* parent = nullptr);
	~DebugLogModel() override;

	// Queues a row; it shows up with the next flush.
	void Append(qint64 timeMsecs, const QString& event, const QString& message);
	// Appends every queued row now, in one insertion.
	void Flush();
	// Drops all rows, shown and queued.
	void MakeEmpty();

	int CountPending() const { return static_cast<int>(fPending.size()); }

	// The rows in [first, end) whose timestamp, event or text holds the needle;
	// end -1 is the last row shown.
	std::vector<qsizetype> FindRows(const QString& needle, Qt::CaseSensitivity sensitivity,
		int first = 0, int end = -1) const;

	// A flat list: the overrides below answer the tree view's questions about
	// every row without the general checks of the base class.
	QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
	bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
	Qt::ItemFlags flags(const QModelIndex& index) const override;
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
	static QString _TimeText(qint64 timeMsecs);
	int _FlushDelay() const;

	std::vector<Row> fRows;
	std::vector<Row> fPending;
	size_t fPendingStart = 0;
	QTimer fFlushTimer;
};
