// The transfer progress of the status area.
#include "TransferProgress.h"

#include "ByteSize.h"
#include "QtStrings.h"

#include <NetworkMisc.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <cmath>

namespace UrlEvent = BPrivate::Network::UrlEvent;
namespace UrlEventData = BPrivate::Network::UrlEventData;

namespace {

// The bar counts in thousandths: byte counts do not fit its int.
constexpr int kBarSteps = 1000;
// The rate is taken over this much of the recent past.
constexpr qint64 kRateWindow = 3000;


QString
size_text(int64 bytes)
{
	return to_qstring(format_byte_size(static_cast<uint64_t>(bytes < 0 ? 0 : bytes)));
}


QString
time_left_text(double seconds)
{
	const qint64 whole = static_cast<qint64>(std::ceil(seconds));
	if (whole < 60)
		return QStringLiteral("%1 s left").arg(whole);
	if (whole < 3600)
		return QStringLiteral("%1 min %2 s left").arg(whole / 60).arg(whole % 60);
	return QStringLiteral("%1 h %2 min left").arg(whole / 3600).arg(whole % 3600 / 60);
}

} // namespace


TransferProgress::TransferProgress(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("transfer_progress"));

	fBar = new QProgressBar(this);
	fBar->setObjectName(QStringLiteral("transfer_progress_bar"));
	fBar->setTextVisible(false);
	fBar->setMaximumWidth(160);
	fText = new QLabel(this);
	fText->setObjectName(QStringLiteral("transfer_progress_text"));
	fText->setTextFormat(Qt::PlainText);

	fTimer = new QTimer(this);
	fTimer->setInterval(kRefreshInterval);
	fTimer->setTimerType(Qt::PreciseTimer);
	connect(fTimer, &QTimer::timeout, this, [this]() {
		// A tick that comes early waits for the next one.
		if (fChanged && fSinceRefresh.elapsed() >= kRefreshInterval)
			_Refresh();
	});

	QHBoxLayout* layout = new QHBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(fBar);
	layout->addWidget(fText);
	hide();
}


TransferProgress::~TransferProgress() = default;


void
TransferProgress::Start()
{
	Finish();
}


void
TransferProgress::AddEvent(const BMessage* message)
{
	switch (message->what) {
		case UrlEvent::UploadProgress:
		{
			// Cumulative counts, of the body's size.
			const int64 total = message->GetInt64(UrlEventData::TotalBytes, -1);
			const int64 sent = message->GetInt64(UrlEventData::NumBytes, 0);
			if (fDirection == Direction::None
				&& (total > kShownUploadSize || (total < 0 && sent > kShownUploadSize)))
				_Begin(Direction::Upload);
			if (fDirection != Direction::Upload)
				return;
			fDone = sent;
			fTotal = total;
			break;
		}
		case UrlEvent::DownloadProgress:
			// The bytes of this one step, of the length the response announced.
			if (fDirection != Direction::Download)
				_Begin(Direction::Download);
			fDone += message->GetInt64(UrlEventData::NumBytes, 0);
			fTotal = message->GetInt64(UrlEventData::TotalBytes, -1);
			break;
		case UrlEvent::HttpRedirect:
			Finish();
			return;
		default:
			return;
	}
	fChanged = true;
	if (!fTimer->isActive()) {
		// The first change shows at once; the timer paces the ones after it.
		_Refresh();
		fTimer->start();
	}
}


void
TransferProgress::Finish()
{
	fTimer->stop();
	hide();
	fDirection = Direction::None;
	fDone = 0;
	fTotal = -1;
	fChanged = false;
	fSamples.clear();
}


void
TransferProgress::_Begin(Direction direction)
{
	fDirection = direction;
	fDone = 0;
	fTotal = -1;
	fSamples.clear();
	fClock.start();
	fSamples.emplace_back(0, 0);
}


void
TransferProgress::_Refresh()
{
	fChanged = false;
	fRefreshCount++;
	fSinceRefresh.start();
	const qint64 now = fClock.elapsed();
	fSamples.emplace_back(now, fDone);
	while (fSamples.size() > 2 && now - fSamples[1].first >= kRateWindow)
		fSamples.pop_front();

	const bool upload = fDirection == Direction::Upload;
	QString text = upload ? QStringLiteral("Uploading ") : QStringLiteral("Downloading ");
	if (fTotal > 0) {
		fBar->setRange(0, kBarSteps);
		const int64 done = fDone < fTotal ? fDone : fTotal;
		fBar->setValue(static_cast<int>(static_cast<double>(done) / fTotal * kBarSteps));
		text += size_text(fDone) + QStringLiteral(" of ") + size_text(fTotal);
	} else {
		// No length: a busy bar.
		fBar->setRange(0, 0);
		text += size_text(fDone);
	}
	const double rate = _Rate();
	if (rate > 0) {
		text += QStringLiteral(" \u00b7 ") + size_text(static_cast<int64>(rate))
			+ QStringLiteral("/s");
		if (fTotal > 0 && fDone < fTotal)
			text += QStringLiteral(" \u00b7 ") + time_left_text((fTotal - fDone) / rate);
	}
	fText->setText(text);
	show();
}


// Bytes per second over the recent past; 0 until there is a stretch of time to
// measure.
double
TransferProgress::_Rate()
{
	if (fSamples.size() < 2)
		return 0;
	const auto& [oldTime, oldBytes] = fSamples.front();
	const auto& [newTime, newBytes] = fSamples.back();
	if (newTime <= oldTime)
		return 0;
	return static_cast<double>(newBytes - oldBytes) * 1000.0 / static_cast<double>(newTime - oldTime);
}
