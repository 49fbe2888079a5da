// The rows of the debug log: a timestamp, an event name and a text per observer
// event. A request can produce millions of events, so a row is kept as what the
// event said in 16 bytes (its time, its kind, its numbers, or the number of a
// text it shares with other rows) and its texts are written out only when the
// view or the find bar asks for them. Rows are queued as they come and shown in
// batches from a single-shot timer, all waiting rows in one insertion. A tree
// view lays out all its rows again after every insertion (some 30 ms for a
// million), so the pause before a batch grows with the length of the log: a
// short log shows each row at once, a long one is refreshed a few times a
// second, one of many millions every second or two, and the event loop stays
// free.
#pragma once

#include <Application/Message.h>

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class DebugLogModel : public QAbstractTableModel {
	Q_OBJECT

public:
	enum Column { kTimestampColumn = 0, kEventColumn = 1, kMessageColumn = 2 };

	// The time of a row in milliseconds since the epoch, for Qt::UserRole.
	static constexpr int kTimeRole = Qt::UserRole;
	// The pause before a batch: a millisecond per this many rows already shown,
	// at most kMaxFlushDelay milliseconds. Below that many rows, no pause.
	static constexpr int kRowsPerDelayMsec = 1000;
	static constexpr int kMaxFlushDelay = 250;
	// Past a million rows, a millisecond per this many: laying out 4000 rows
	// takes about an eighth of a millisecond, so a log of many millions still
	// leaves the event loop free most of the time.
	static constexpr int kLongRowsPerDelayMsec = 4000;
	// Rows are kept in blocks of this many, so a long log never moves as it grows.
	static constexpr int kBlockRows = 64 * 1024;

	explicit DebugLogModel(QObject* parent = nullptr);
	~DebugLogModel() override;

	// Queues the row of an observer event, handled at timeMsecs; it shows up with
	// the next flush. A message that is none of the events makes no row: false.
	bool Append(qint64 timeMsecs, const BMessage& message);
	// Shows every queued row now, in one insertion.
	void Flush();
	// Drops all rows, shown and queued.
	void MakeEmpty();

	int CountPending() const { return static_cast<int>(fRowCount - fShownCount); }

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
	enum class Kind : uint8 {
		HostNameResolved,
		ConnectionOpened,
		UploadProgress,
		ResponseStarted,
		HttpRedirect,
		HttpStatus,
		HttpFields,
		DownloadProgress,
		BytesWritten,
		RequestCompleted,
		DebugMessage,
	};
	static constexpr int kKindCount = static_cast<int>(Kind::DebugMessage) + 1;

	// What an event said. `time` is the offset from fBaseTime; `first` and
	// `second` hold numbers below kWide as they are and others as the index of
	// the number in fWideNumbers (a flag says which), or the index of a text in
	// fTexts. Which of them a kind uses is in _Text().
	struct Row {
		int32 time;
		Kind kind;
		uint8 flags;
		uint16 detail;		// the status code; the debug type's prefix
		uint32 first;		// NumBytes; the host name, redirect or debug text
		uint32 second;		// TotalBytes
	};
	static_assert(sizeof(Row) == 16);

	enum Flag : uint8 {
		kWideTime = 1 << 0,
		kWideFirst = 1 << 1,
		kWideSecond = 1 << 2,
		kNoTotal = 1 << 3,
		kSuccess = 1 << 4,
	};
	// The flags that belong to what a row says rather than when.
	static constexpr uint8 kPayloadFlags = kWideFirst | kWideSecond | kNoTotal | kSuccess;
	static constexpr uint32 kWide = 0xffffffffu;

	const Row& _RowAt(size_t index) const
	{
		return fBlocks[index / kBlockRows][index % kBlockRows];
	}
	void _Push(const Row& row);
	// Keeps a number as a field of a row: itself, or its index and the flag.
	uint32 _Number(int64 value, uint8 wideFlag, uint8* flags, int slot);
	// The index of a number in fWideNumbers, added unless it is the slot's last.
	uint32 _KeepWide(int64 value, int slot);
	int64 _NumberOf(const Row& row, uint32 field, uint8 wideFlag) const;
	uint32 _TextIndex(const QString& text);

	qint64 _Time(const Row& row) const;
	// The text of the Message column of a row, written into `text`.
	void _Text(const Row& row, QString& text) const;
	static QString _TimeText(qint64 timeMsecs);
	static bool _SamePayload(const Row& a, const Row& b);
	// Where FindRows() keeps its answer for what a row says.
	static constexpr size_t kAnswerSlots = 4096;
	static size_t _AnswerSlot(const Row& row);

	int _FlushDelay() const;

	std::vector<std::unique_ptr<Row[]>> fBlocks;
	size_t fRowCount = 0;
	// The rows before this one are in the list; the others wait for a flush.
	size_t fShownCount = 0;
	qint64 fBaseTime = 0;

	std::vector<int64> fWideNumbers;
	// Per number slot (time, first, second) the wide number last kept, or -1:
	// a total, the same on every row of a download, is kept once.
	qsizetype fLastWide[3] = {-1, -1, -1};
	std::vector<QString> fTexts;
	QHash<QString, uint32> fTextIndexes;

	QTimer fFlushTimer;
};
