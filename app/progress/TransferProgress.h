// The progress of the request in flight, for the status area: a bar of the
// bytes so far out of the total when the length is known (a busy bar
// otherwise), the rate and, with a length, the time left. It shows while a
// response body arrives, and while a request body over 64 KiB goes out; it goes
// when the request ends. However fast the events come, the display changes at
// most 20 times a second.
#pragma once

#include <Application/Message.h>

#include <QElapsedTimer>
#include <QWidget>

#include <deque>
#include <utility>

class QLabel;
class QProgressBar;
class QTimer;

class TransferProgress : public QWidget {
	Q_OBJECT

public:
	// Between two changes of the display.
	static constexpr int kRefreshInterval = 50;
	// A smaller request body goes out too fast to be worth a bar.
	static constexpr int64 kShownUploadSize = 64 * 1024;

	explicit TransferProgress(QWidget* parent = nullptr);
	~TransferProgress() override;

	// A request starts: nothing is shown until its bytes move.
	void Start();
	// Takes UploadProgress and DownloadProgress; an HttpRedirect starts over for
	// the next hop. Other messages are passed over.
	void AddEvent(const BMessage* message);
	// The request ended: the bar goes.
	void Finish();

	// How often the display has changed since construction.
	int RefreshCount() const { return fRefreshCount; }

private:
	enum class Direction { None, Upload, Download };

	void _Begin(Direction direction);
	void _Refresh();
	double _Rate();

	QProgressBar* fBar;
	QLabel* fText;
	QTimer* fTimer;
	QElapsedTimer fClock;
	QElapsedTimer fSinceRefresh;
	Direction fDirection = Direction::None;
	int64 fDone = 0;
	int64 fTotal = -1;
	bool fChanged = false;
	int fRefreshCount = 0;
	// (milliseconds since the transfer began, bytes done) at the last refreshes,
	// for a rate over the last few seconds.
	std::deque<std::pair<qint64, int64>> fSamples;
};
