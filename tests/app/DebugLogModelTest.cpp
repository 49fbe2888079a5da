// The debug log's rows as kept in a few bytes each: numbers of any size, shared
// texts and times far apart read back as they came, and the find bar's search
// finds exactly the rows whose shown texts hold the needle.
#include <DebugLogModel.h>

#include <NetworkMisc.h>

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace BPrivate::Network;

namespace {

// Feeds URL event messages into a DebugLogModel and checks what its cells, its time role and
// FindRows() give back. The helpers build messages, Add() appends them, and each test calls
// Flush() before it reads rows. MakeEmpty() drops flushed and queued rows alike. The search test
// takes its expected rows from the cells themselves, so FindRows() is held against a plain scan.
constexpr qint64 kNoon = 1751364000000;		// 2025-07-01, in milliseconds
constexpr qint64 kDay = 24LL * 60 * 60 * 1000;


// Without a total the field is left out of the message altogether, as for BytesWritten rows; a
// total of -1 is still a value and is added.
BMessage
progress(uint32 what, int64 bytes, std::optional<int64> total = std::nullopt)
{
	BMessage message(what);
	message.AddInt32(UrlEventData::Id, 1);
	message.AddInt64(UrlEventData::NumBytes, bytes);
	if (total.has_value())
		message.AddInt64(UrlEventData::TotalBytes, *total);
	return message;
}


BMessage
with_text(uint32 what, const char* field, const char* text, uint32 debugType = 0)
{
	BMessage message(what);
	message.AddInt32(UrlEventData::Id, 1);
	if (what == UrlEvent::DebugMessage)
		message.AddUInt32(UrlEventData::DebugType, debugType);
	message.AddString(field, text);
	return message;
}


class DebugLogModelTest : public ::testing::Test {
protected:
	void Add(const BMessage& message, qint64 time = kNoon)
	{
		// A failed assertion leaves only this helper: the test is marked as failed but goes on, so
		// later row checks may fail as well.
		ASSERT_TRUE(fModel.Append(time, message));
	}

	QString Cell(int row, int column) const
	{
		return fModel.index(row, column).data().toString();
	}

	std::vector<QString> Texts() const
	{
		std::vector<QString> texts;
		for (int row = 0; row < fModel.rowCount(); row++)
			texts.push_back(Cell(row, DebugLogModel::kMessageColumn));
		return texts;
	}

	DebugLogModel fModel;
};


TEST_F(DebugLogModelTest, NumbersOfAnySizeAndSharedTextsReadBackAsTheyCame)
{
	// Numbers around 32 bits, negative ones, and totals that change and come
	// back, in both places of a row and between rows of other kinds.
	Add(progress(UrlEvent::UploadProgress, 4294967294LL, 5000000000LL));
	// The largest unsigned 32-bit number is 4294967295, so the three upload rows sit just below
	// it, on it and just above it.
	Add(progress(UrlEvent::UploadProgress, 4294967295LL, 5000000000LL));
	Add(with_text(UrlEvent::HostNameResolved, UrlEventData::HostName, "a.example"));
	Add(progress(UrlEvent::UploadProgress, 4294967296LL, 5000000000LL));
	Add(progress(UrlEvent::DownloadProgress, 8192, 6000000000LL));
	Add(progress(UrlEvent::BytesWritten, -5));
	// The total is 5000000000 again after a row with 6000000000, now under another kind of event,
	// and the byte count is a thousand times larger: neither number may be clamped to the other.
	Add(progress(UrlEvent::DownloadProgress, 5000000000000LL, 5000000000LL));
	Add(with_text(UrlEvent::HostNameResolved, UrlEventData::HostName, "b.example"));
	Add(progress(UrlEvent::DownloadProgress, 0, 6000000000LL));
	Add(with_text(UrlEvent::HostNameResolved, UrlEventData::HostName, "a.example"));
	Add(with_text(UrlEvent::HttpRedirect, UrlEventData::HttpRedirectUrl, "a.example"));
	Add(with_text(UrlEvent::DebugMessage, UrlEventData::DebugMessage, "a.example",
		UrlEventData::DebugWarning));
	BMessage status(UrlEvent::HttpStatus);
	status.AddInt16(UrlEventData::HttpStatusCode, -3);
	Add(status);
	Add(progress(UrlEvent::BytesWritten, std::numeric_limits<int64>::min()));
	fModel.Flush();

	const std::vector<QString> expected = {
		"bytes uploaded: 4294967294 (5000000000 total)",
		"bytes uploaded: 4294967295 (5000000000 total)",
		"a.example",
		"bytes uploaded: 4294967296 (5000000000 total)",
		"bytes downloaded: 8192 (6000000000 total)",
		"Bytes written to output: -5",
		"bytes downloaded: 5000000000000 (5000000000 total)",
		"b.example",
		"bytes downloaded: 0 (6000000000 total)",
		"a.example",
		"Redirect to: a.example",
		"WARNING: a.example",
		"Http Status received: -3",
		"Bytes written to output: -9223372036854775808",
	};
	EXPECT_EQ(Texts(), expected);
}


TEST_F(DebugLogModelTest, TimesFarFromTheFirstRowAreKeptWhole)
{
	// Forty days are 3456000000 ms, more than a signed 32-bit offset holds (2147483647, almost 25
	// days), and they lie on both sides of the first row. The near time after two far ones must
	// still come back exact.
	const qint64 times[] = {kNoon, kNoon + 40 * kDay, kNoon - 40 * kDay, kNoon + 1, 0,
		kNoon + 40 * kDay};
	for (qint64 time : times)
		Add(progress(UrlEvent::BytesWritten, 1), time);
	fModel.Flush();
	for (int row = 0; row < static_cast<int>(std::size(times)); row++) {
		SCOPED_TRACE(row);
		const QModelIndex index = fModel.index(row, DebugLogModel::kTimestampColumn);
		// The text shows only the time of day, so rows whole days apart can look alike; the time
		// role is what proves that the date was kept.
		EXPECT_EQ(index.data(DebugLogModel::kTimeRole).toLongLong(), times[row]);
		EXPECT_EQ(index.data().toString(),
			QDateTime::fromMSecsSinceEpoch(times[row]).toString(QStringLiteral("HH:mm:ss.zzz")));
	}
}


TEST_F(DebugLogModelTest, AfterMakeEmptyNothingOfTheOldRowsIsShown)
{
	Add(with_text(UrlEvent::HostNameResolved, UrlEventData::HostName, "old.example"));
	Add(progress(UrlEvent::DownloadProgress, 5000000000LL, 5000000000LL), kNoon - 40 * kDay);
	fModel.Flush();
	// Queued rows go as well.
	Add(progress(UrlEvent::BytesWritten, 1));
	fModel.MakeEmpty();
	EXPECT_EQ(fModel.rowCount(), 0);
	EXPECT_EQ(fModel.CountPending(), 0);

	Add(with_text(UrlEvent::HostNameResolved, UrlEventData::HostName, "new.example"));
	// Total and time differ from the old rows', the time now lying after kNoon instead of before
	// it, so a value left over from them would show below.
	Add(progress(UrlEvent::DownloadProgress, 6000000000LL, 7000000000LL), kNoon + 40 * kDay);
	fModel.Flush();
	EXPECT_EQ(Texts(), (std::vector<QString>{"new.example",
		"bytes downloaded: 6000000000 (7000000000 total)"}));
	EXPECT_EQ(fModel.index(1, 0).data(DebugLogModel::kTimeRole).toLongLong(), kNoon + 40 * kDay);
}


TEST_F(DebugLogModelTest, FindRowsFindsTheRowsWhoseShownTextsHoldTheNeedle)
{
	// Long runs of rows that say the same, broken by rows that say something
	// else, of the same kind and of others, over several milliseconds.
	for (int i = 0; i < 300; i++) {
		const qint64 time = kNoon + i / 7;
		const int64 bytes = i % 50 == 49 ? 4096 : 8192;
		const int64 total = i < 110 ? 5000000000LL : i < 220 ? 6000000000LL : -1;
		Add(progress(UrlEvent::DownloadProgress, bytes, total), time);
		Add(progress(UrlEvent::BytesWritten, bytes), time);
		if (i % 60 == 0) {
			Add(with_text(UrlEvent::HttpRedirect, UrlEventData::HttpRedirectUrl,
				i % 120 == 0 ? "/next" : "/other"), time);
			Add(with_text(UrlEvent::DebugMessage, UrlEventData::DebugMessage,
				"[origin] Network request was canceled", UrlEventData::DebugError), time);
		}
		if (i % 100 == 3) {
			BMessage done(UrlEvent::RequestCompleted);
			done.AddBool(UrlEventData::Success, i == 3);
			Add(done, time);
		}
	}
	fModel.Flush();
	const int rows = fModel.rowCount();

	// Some needles cross from fixed wording into a row's own value: "to: /ne" runs from the
	// redirect's wording into its URL, and "ERROR: [o" from the debug type into the message.
	const QString needles[] = {"8192", "4096", "bytes", "BYTES", "Written", "Progress",
		"to: /ne", "to: /", "ERROR: [o", "5000000000 total", "6000000000", "total unknown", "  with",
		"  in error", "nothing like it", Cell(0, 0), Cell(rows - 1, 0).left(8), "12:"};
	for (const QString& needle : needles) {
		for (Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
			// An end of -1 means through the last row; otherwise end is exclusive. Row 101 is the
			// first one with 4096 (i = 49), and 377 falls between the two rows of i = 183, so the
			// range cuts a pair.
			for (const auto& [first, end] : {std::pair(0, -1), std::pair(101, 377)}) {
				SCOPED_TRACE(needle.toStdString() + (sensitivity == Qt::CaseSensitive
					? " case sensitive " : " ignoring case ") + std::to_string(first));
				std::vector<qsizetype> expected;
				for (int row = first; row < (end < 0 ? rows : end); row++) {
					for (int column = 0; column < fModel.columnCount(); column++) {
						if (Cell(row, column).contains(needle, sensitivity)) {
							expected.push_back(row);
							break;
						}
					}
				}
				EXPECT_EQ(fModel.FindRows(needle, sensitivity, first, end), expected);
			}
		}
	}
}

} // namespace
