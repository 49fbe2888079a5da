// The rows of the debug log, kept compact and shown in batches.
#include "DebugLogModel.h"

#include "QtStrings.h"

#include <NetworkMisc.h>

#include <QDateTime>
#include <QStringMatcher>

#include <algorithm>
#include <limits>

namespace UrlEvent = BPrivate::Network::UrlEvent;
namespace UrlEventData = BPrivate::Network::UrlEventData;

namespace {

const int kColumnCount = 3;

// Per kind, in the order of DebugLogModel::Kind.
const char* const kEventNames[] = {
	"HostNameResolved",
	"ConnectionOpened",
	"UploadProgress",
	"ResponseStarted",
	"HttpRedirect",
	"HttpStatus",
	"HttpFields",
	"DownloadProgress",
	"BytesWritten",
	"RequestCompleted",
	"DebugMessage",
};

// The prefixes of a debug text, by the number a row keeps for its type.
enum DebugPrefix : uint16 { kUnknown = 0, kWarning = 1, kError = 2, kInfo = 3 };
// Indexed by the DebugPrefix a row keeps in `detail`, so the order here must follow the enum.
const char* const kDebugPrefixes[] = {"UNKNOWN: ", "WARNING: ", "ERROR: ", "INFO: "};

// The number slots of DebugLogModel::fLastWide.
enum Slot { kTimeSlot = 0, kFirstSlot = 1, kSecondSlot = 2 };


DebugPrefix
debug_prefix(uint32 type)
{
	switch (type) {
		case UrlEventData::DebugWarning:
			return kWarning;
		case UrlEventData::DebugError:
			return kError;
		case UrlEventData::DebugInfo:
			return kInfo;
	}
	// Types other than the three above end here, which keeps `detail` a valid index into
	// kDebugPrefixes.
	return kUnknown;
}


// Plain decimal digits, a minus sign for a negative value; no allocation.
void
append_number(QString& text, int64 value)
{
	char16_t digits[24];
	int length = 0;
	// Negating in unsigned arithmetic also works for the smallest int64, whose magnitude does not
	// fit an int64.
	uint64 magnitude = value < 0 ? 0 - static_cast<uint64>(value) : static_cast<uint64>(value);
	do {
		digits[length++] = static_cast<char16_t>(u'0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude > 0);
	if (value < 0)
		digits[length++] = u'-';
	// The digits were produced lowest first, with the sign last: -42 is collected as "24-" and
	// turned round here.
	std::reverse(digits, digits + length);
	text.append(QStringView(digits, length));
}

} // namespace


DebugLogModel::DebugLogModel(QObject* parent)
	:
	QAbstractTableModel(parent)
{
	static_assert(std::size(kEventNames) == kKindCount);
	fFlushTimer.setSingleShot(true);
	fFlushTimer.setInterval(0);
	connect(&fFlushTimer, &QTimer::timeout, this, &DebugLogModel::Flush);
}


DebugLogModel::~DebugLogModel() = default;


// Packs an event into a fixed-size row: texts go to fTexts and large numbers to fWideNumbers, and
// the row keeps their indexes. The row is stored at once but stays invisible to the view until
// Flush() announces it. Returns false, with nothing stored, for a message that is not an observer
// event.
bool
DebugLogModel::Append(qint64 timeMsecs, const BMessage& message)
{
	// Zeroed so that fields a kind does not use are equal in all its rows; _SamePayload() and
	// _AnswerSlot() compare and hash them regardless of kind.
	Row row{};
	switch (message.what) {
		case UrlEvent::HostNameResolved:
			row.kind = Kind::HostNameResolved;
			row.first = _TextIndex(to_qstring(message.GetString(UrlEventData::HostName, "")));
			break;
		case UrlEvent::ConnectionOpened:
			row.kind = Kind::ConnectionOpened;
			break;
		case UrlEvent::UploadProgress:
		case UrlEvent::DownloadProgress:
		{
			row.kind = message.what == UrlEvent::UploadProgress
				? Kind::UploadProgress : Kind::DownloadProgress;
			row.first = _Number(message.GetInt64(UrlEventData::NumBytes, -1), kWideFirst,
				&row.flags, kFirstSlot);
			const int64 total = message.GetInt64(UrlEventData::TotalBytes, -1);
			// -1, also the default for a missing total, is kept as a flag, so that _Text() writes
			// "(total unknown)" and not a number.
			if (total == -1)
				row.flags |= kNoTotal;
			else
				row.second = _Number(total, kWideSecond, &row.flags, kSecondSlot);
			break;
		}
		case UrlEvent::ResponseStarted:
			row.kind = Kind::ResponseStarted;
			break;
		case UrlEvent::HttpRedirect:
			row.kind = Kind::HttpRedirect;
			row.first = _TextIndex(to_qstring(message.GetString(UrlEventData::HttpRedirectUrl, "")));
			break;
		case UrlEvent::HttpStatus:
			row.kind = Kind::HttpStatus;
			// The status passes through an unsigned field; _Text() casts it back to int16, so that
			// a negative code keeps its sign.
			row.detail = static_cast<uint16>(message.GetInt16(UrlEventData::HttpStatusCode, 0));
			break;
		case UrlEvent::HttpFields:
			row.kind = Kind::HttpFields;
			break;
		case UrlEvent::BytesWritten:
			row.kind = Kind::BytesWritten;
			row.first = _Number(message.GetInt64(UrlEventData::NumBytes, -1), kWideFirst,
				&row.flags, kFirstSlot);
			break;
		case UrlEvent::RequestCompleted:
			row.kind = Kind::RequestCompleted;
			if (message.GetBool(UrlEventData::Success, false))
				row.flags |= kSuccess;
			break;
		case UrlEvent::DebugMessage:
			row.kind = Kind::DebugMessage;
			row.detail = debug_prefix(message.GetUInt32(UrlEventData::DebugType, 0));
			row.first = _TextIndex(to_qstring(message.GetString(UrlEventData::DebugMessage, "")));
			break;
		default:
			// Not an observer event: no row.
			return false;
	}

	// The first row sets the base from which the others count. With a base of 1000, a row at 1500
	// keeps 500, and one at 900 keeps -100. An int32 of milliseconds reaches about 24 days either
	// way.
	if (fRowCount == 0)
		fBaseTime = timeMsecs;
	const qint64 offset = timeMsecs - fBaseTime;
	if (offset >= std::numeric_limits<int32>::min() && offset <= std::numeric_limits<int32>::max())
		row.time = static_cast<int32>(offset);
	else {
		// A clock set far forward or back: the time is kept whole.
		row.time = static_cast<int32>(_KeepWide(timeMsecs, kTimeSlot));
		row.flags |= kWideTime;
	}
	_Push(row);
	// A running timer is left alone: restarting it for each event would let a steady stream put
	// off the flush for as long as it lasts.
	if (!fFlushTimer.isActive())
		fFlushTimer.start(_FlushDelay());
	return true;
}


void
DebugLogModel::Flush()
{
	fFlushTimer.stop();
	// beginInsertRows() must not be called with an empty range, which is what no waiting rows
	// would give.
	if (fShownCount == fRowCount)
		return;
	// However many rows wait, the view lays out the whole list once for them.
	const int first = static_cast<int>(fShownCount);
	// fShownCount may change only between the begin and end calls, since rowCount() reports it and
	// the view relies on the old count until then.
	beginInsertRows(QModelIndex(), first, static_cast<int>(fRowCount) - 1);
	fShownCount = fRowCount;
	endInsertRows();
}


void
DebugLogModel::MakeEmpty()
{
	// A flush still pending would have nothing to announce; the next Append() starts the timer
	// anew.
	fFlushTimer.stop();
	beginResetModel();
	fBlocks.clear();
	fBlocks.shrink_to_fit();
	fRowCount = 0;
	fShownCount = 0;
	fWideNumbers.clear();
	fWideNumbers.shrink_to_fit();
	// These are indexes into fWideNumbers, emptied just above. Left as they were, _KeepWide()
	// would read past its end at the next wide number.
	std::fill(std::begin(fLastWide), std::end(fLastWide), -1);
	fTexts.clear();
	fTexts.shrink_to_fit();
	// Has to be emptied together with fTexts, or _TextIndex() would hand out indexes of texts that
	// are gone.
	fTextIndexes.clear();
	endResetModel();
}


QModelIndex
DebugLogModel::index(int row, int column, const QModelIndex& parent) const
{
	// The bound is fShownCount, not fRowCount: rows waiting for a flush do not exist yet for the
	// view.
	if (parent.isValid() || row < 0 || static_cast<size_t>(row) >= fShownCount || column < 0
		|| column >= kColumnCount) {
		return QModelIndex();
	}
	return createIndex(row, column);
}


bool
DebugLogModel::hasChildren(const QModelIndex& parent) const
{
	return !parent.isValid() && fShownCount > 0;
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
	return parent.isValid() ? 0 : static_cast<int>(fShownCount);
}


int
DebugLogModel::columnCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : kColumnCount;
}


QVariant
DebugLogModel::data(const QModelIndex& index, int role) const
{
	if (!index.isValid() || static_cast<size_t>(index.row()) >= fShownCount)
		return QVariant();
	const Row& row = _RowAt(static_cast<size_t>(index.row()));
	// Answered for every column, as the number of milliseconds and not as text.
	if (role == kTimeRole)
		return _Time(row);
	if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
		return QVariant();
	switch (static_cast<Column>(index.column())) {
		case kTimestampColumn:
			return _TimeText(_Time(row));
		case kEventColumn:
			return QString::fromLatin1(kEventNames[static_cast<int>(row.kind)]);
		case kMessageColumn:
		{
			QString text;
			_Text(row, text);
			return text;
		}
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


// Returns, in ascending order, the shown rows from `first` up to but not including `end` that
// contain the needle in their event name, message or timestamp; a negative `end` means all shown
// rows. The three are tried one by one, cheapest first, so a needle that runs across two columns
// is not found.
std::vector<qsizetype>
DebugLogModel::FindRows(const QString& needle, Qt::CaseSensitivity sensitivity, int first,
	int end) const
{
	std::vector<qsizetype> found;
	const size_t last = end < 0 ? fShownCount : std::min(fShownCount, static_cast<size_t>(end));
	const QStringMatcher matcher(needle, sensitivity);
	// The event name depends on the kind alone, so each name is searched once here and not once
	// per row.
	bool eventMatches[kKindCount];
	for (int kind = 0; kind < kKindCount; kind++)
		eventMatches[kind] = matcher.indexIn(QString::fromLatin1(kEventNames[kind])) >= 0;

	// A long log says the same things many times over: the answer for what a
	// row says is kept in a table of recent answers, by a hash of it, and only a
	// row that says something not in the table has its text written out.
	struct Answer {
		Row row;
		bool known = false;
		bool matches = false;
	};
	std::vector<Answer> answers(kAnswerSlots);
	QString text;
	text.reserve(256);

	// A time of day has digits, ':' and '.' only: for any other needle the
	// timestamps, costly to write out, need not be looked at. Rows of the same
	// millisecond come together.
	const bool mayBeTime = std::all_of(needle.begin(), needle.end(),
		[](QChar c) { return c.isDigit() || c == u':' || c == u'.'; });
	qint64 lastTime = std::numeric_limits<qint64>::min();
	bool lastTimeMatches = false;

	for (size_t i = static_cast<size_t>(std::max(first, 0)); i < last; i++) {
		const Row& row = _RowAt(i);
		bool matches = eventMatches[static_cast<int>(row.kind)];
		if (!matches) {
			Answer& answer = answers[_AnswerSlot(row)];
			// Two different payloads can share a slot, so the stored row is compared before its
			// answer is used. On a mismatch the newer row takes the slot over; a collision costs
			// time but never gives a wrong answer.
			if (!answer.known || !_SamePayload(answer.row, row)) {
				// Emptied by hand because _Text() appends; resize(0) keeps the reserved memory for
				// the next row.
				text.resize(0);
				_Text(row, text);
				answer.known = true;
				answer.row = row;
				answer.matches = matcher.indexIn(text) >= 0;
			}
			matches = answer.matches;
		}
		if (!matches && mayBeTime) {
			const qint64 time = _Time(row);
			// Neighbouring rows with the same time reuse the last answer, which spares the date
			// formatting.
			if (time != lastTime) {
				lastTime = time;
				lastTimeMatches = _TimeText(time).contains(needle);
			}
			matches = lastTimeMatches;
		}
		if (matches)
			found.push_back(static_cast<qsizetype>(i));
	}
	return found;
}


// Adds the row to the last block, or to a new one when all are full. Rows never move once written,
// as growing fBlocks moves just the pointers. Blocks start uninitialised, so only rows below
// fRowCount may be read.
void
DebugLogModel::_Push(const Row& row)
{
	if (fRowCount == fBlocks.size() * static_cast<size_t>(kBlockRows))
		fBlocks.push_back(std::make_unique_for_overwrite<Row[]>(kBlockRows));
	fBlocks[fRowCount / kBlockRows][fRowCount % kBlockRows] = row;
	fRowCount++;
}


// Returns the value itself when it is at least 0 and below kWide. Otherwise it sets `wideFlag` and
// returns an index into fWideNumbers; _NumberOf() needs the same flag to tell the two apart. A
// missing byte count, -1, therefore takes the wide way.
uint32
DebugLogModel::_Number(int64 value, uint8 wideFlag, uint8* flags, int slot)
{
	if (value >= 0 && value < static_cast<int64>(kWide))
		return static_cast<uint32>(value);
	*flags |= wideFlag;
	return _KeepWide(value, slot);
}


// Stores a number only when it differs from the last one kept for this slot. A large total
// repeated in a thousand progress events takes one entry, even while the byte counts in the other
// slot keep changing.
uint32
DebugLogModel::_KeepWide(int64 value, int slot)
{
	qsizetype& last = fLastWide[slot];
	if (last < 0 || fWideNumbers[static_cast<size_t>(last)] != value) {
		last = static_cast<qsizetype>(fWideNumbers.size());
		fWideNumbers.push_back(value);
	}
	return static_cast<uint32>(last);
}


int64
DebugLogModel::_NumberOf(const Row& row, uint32 field, uint8 wideFlag) const
{
	if ((row.flags & wideFlag) == 0)
		return field;
	return fWideNumbers[field];
}


// Equal texts share one index, so comparing indexes in _SamePayload() is enough to compare texts.
uint32
DebugLogModel::_TextIndex(const QString& text)
{
	const auto known = fTextIndexes.constFind(text);
	if (known != fTextIndexes.constEnd())
		return known.value();
	const uint32 index = static_cast<uint32>(fTexts.size());
	fTexts.push_back(text);
	fTextIndexes.insert(text, index);
	return index;
}


qint64
DebugLogModel::_Time(const Row& row) const
{
	if ((row.flags & kWideTime) != 0)
		return fWideNumbers[static_cast<uint32>(row.time)];
	return fBaseTime + row.time;
}


// Appends the message to `text` without clearing it first. An upload of 512 bytes out of 1024
// gives "bytes uploaded: 512 (1024 total)".
void
DebugLogModel::_Text(const Row& row, QString& text) const
{
	const auto appendTotal = [&]() {
		if ((row.flags & kNoTotal) != 0) {
			text += QLatin1String(" (total unknown)");
			return;
		}
		text += QLatin1String(" (");
		append_number(text, _NumberOf(row, row.second, kWideSecond));
		text += QLatin1String(" total)");
	};
	switch (row.kind) {
		case Kind::HostNameResolved:
			text += fTexts[row.first];
			break;
		case Kind::ConnectionOpened:
			text += QLatin1String("Connection to server opened");
			break;
		case Kind::UploadProgress:
			text += QLatin1String("bytes uploaded: ");
			append_number(text, _NumberOf(row, row.first, kWideFirst));
			appendTotal();
			break;
		case Kind::ResponseStarted:
			text += QLatin1String("Server started response");
			break;
		case Kind::HttpRedirect:
			text += QLatin1String("Redirect to: ");
			text += fTexts[row.first];
			break;
		case Kind::HttpStatus:
			text += QLatin1String("Http Status received: ");
			append_number(text, static_cast<int16>(row.detail));
			break;
		case Kind::HttpFields:
			text += QLatin1String("All Http Fields parsed");
			break;
		case Kind::DownloadProgress:
			text += QLatin1String("bytes downloaded: ");
			append_number(text, _NumberOf(row, row.first, kWideFirst));
			appendTotal();
			break;
		case Kind::BytesWritten:
			text += QLatin1String("Bytes written to output: ");
			append_number(text, _NumberOf(row, row.first, kWideFirst));
			break;
		case Kind::RequestCompleted:
			// Two literals, two blanks before "with" or "in".
			text += QLatin1String("Request completed ");
			text += (row.flags & kSuccess) != 0
				? QLatin1String(" with success") : QLatin1String(" in error");
			break;
		case Kind::DebugMessage:
			text += QLatin1String(kDebugPrefixes[row.detail]);
			text += fTexts[row.first];
			break;
	}
}


QString
DebugLogModel::_TimeText(qint64 timeMsecs)
{
	// A log of one exchange spans seconds: the time of day to the millisecond is
	// what tells its rows apart.
	return QDateTime::fromMSecsSinceEpoch(timeMsecs).toString(QStringLiteral("HH:mm:ss.zzz"));
}


// Mixes what _SamePayload() compares and leaves out the time, so that rows saying the same at
// different times meet in one slot. Multiplying carries bits upward only: `detail`, placed from
// bit 16, cannot change the lower bits, and the shift by 15 brings its effect down before the
// remainder is taken.
size_t
DebugLogModel::_AnswerSlot(const Row& row)
{
	const uint32 key = (row.first * 0x9e3779b1u) ^ (row.second * 0x85ebca77u)
		^ ((static_cast<uint32>(row.detail) << 16 | static_cast<uint32>(row.kind) << 8
			| (row.flags & kPayloadFlags)) * 0xc2b2ae3du);
	return (key ^ key >> 15) % kAnswerSlots;
}


// Two rows may hold equal wide numbers under different indexes and then count as different; the
// text is merely written out again.
bool
DebugLogModel::_SamePayload(const Row& a, const Row& b)
{
	return a.kind == b.kind && (a.flags & kPayloadFlags) == (b.flags & kPayloadFlags)
		&& a.detail == b.detail && a.first == b.first && a.second == b.second;
}


// Grows with the rows shown, since each flush makes the view lay out the whole list. The first
// term stops at kMaxFlushDelay, the second goes on growing and takes over in very long logs. An
// empty log gives 0, so its first rows appear at the next turn of the event loop.
int
DebugLogModel::_FlushDelay() const
{
	return static_cast<int>(std::max(
		std::min<size_t>(kMaxFlushDelay, fShownCount / kRowsPerDelayMsec),
		fShownCount / kLongRowsPerDelayMsec));
}

