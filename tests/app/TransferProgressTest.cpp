// The transfer progress of the status area: a download that reaches its total,
// one without a length, uploads small and large, a redirect that starts over,
// and the display's pace whatever the rate of events.
#include "ViewTestSupport.h"

#include <TransferProgress.h>

#include <NetworkMisc.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace BPrivate::Network;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

BMessage
progress(uint32 what, int64 bytes, int64 total = -1)
{
	BMessage message(what);
	message.AddInt32(UrlEventData::Id, 1);
	message.AddInt64(UrlEventData::NumBytes, bytes);
	if (total >= 0)
		message.AddInt64(UrlEventData::TotalBytes, total);
	return message;
}


class TransferProgressTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fProgress.show();
		process_events();
		fProgress.Start();
	}

	QProgressBar* Bar() const
	{
		return fProgress.findChild<QProgressBar*>(QStringLiteral("transfer_progress_bar"));
	}

	std::string Text() const
	{
		return fProgress.findChild<QLabel*>(QStringLiteral("transfer_progress_text"))->text()
			.toStdString();
	}

	void Add(const BMessage& message) { fProgress.AddEvent(&message); }

	TransferProgress fProgress;
};


TEST_F(TransferProgressTest, DownloadReachesItsTotalAndGoes)
{
	EXPECT_FALSE(fProgress.isVisible());
	Add(progress(UrlEvent::DownloadProgress, 100, 1000));
	EXPECT_TRUE(fProgress.isVisible());
	EXPECT_EQ(Bar()->maximum() - Bar()->minimum(), 1000);
	EXPECT_EQ(Bar()->value(), 100);
	EXPECT_THAT(Text(), StartsWith("Downloading 100 bytes of 1000 bytes"));

	// Each message counts the bytes of its own step.
	for (int i = 0; i < 9; i++)
		Add(progress(UrlEvent::DownloadProgress, 100, 1000));
	EXPECT_TRUE(wait_until([this]() { return Bar()->value() == Bar()->maximum(); }));
	EXPECT_THAT(Text(), StartsWith("Downloading 1000 bytes of 1000 bytes"));
	EXPECT_THAT(Text(), Not(HasSubstr("left")));

	fProgress.Finish();
	EXPECT_FALSE(fProgress.isVisible());
}


TEST_F(TransferProgressTest, RateAndTimeLeftWhileItRuns)
{
	Add(progress(UrlEvent::DownloadProgress, 1000, 1'000'000));
	// Once time has passed between two looks, there is a rate to tell.
	EXPECT_TRUE(wait_until([this]() {
		Add(progress(UrlEvent::DownloadProgress, 10, 1'000'000));
		return Text().find("/s") != std::string::npos;
	}));
	EXPECT_THAT(Text(), HasSubstr(" left"));
}


TEST_F(TransferProgressTest, UnknownLengthIsABusyBar)
{
	Add(progress(UrlEvent::DownloadProgress, 2048));
	EXPECT_TRUE(fProgress.isVisible());
	EXPECT_EQ(Bar()->minimum(), 0);
	EXPECT_EQ(Bar()->maximum(), 0);
	EXPECT_THAT(Text(), StartsWith("Downloading 2.0 KiB"));
	EXPECT_THAT(Text(), Not(HasSubstr(" of ")));
}


TEST_F(TransferProgressTest, OnlyUploadsOver64KiBAreShown)
{
	// Cumulative counts of the request body.
	Add(progress(UrlEvent::UploadProgress, 1000, 64 * 1024));
	EXPECT_FALSE(fProgress.isVisible());

	fProgress.Start();
	Add(progress(UrlEvent::UploadProgress, 50'000, 200'000));
	EXPECT_TRUE(fProgress.isVisible());
	EXPECT_THAT(Text(), StartsWith("Uploading 48.8 KiB of 195.3 KiB"));
	Add(progress(UrlEvent::UploadProgress, 200'000, 200'000));
	EXPECT_TRUE(wait_until([this]() { return Bar()->value() == Bar()->maximum(); }));

	// Then the response's body takes the bar over.
	Add(progress(UrlEvent::DownloadProgress, 10, 100));
	EXPECT_TRUE(wait_until([this]() { return Text().rfind("Downloading 10 bytes of 100", 0) == 0; }));
}


TEST_F(TransferProgressTest, RedirectStartsOver)
{
	Add(progress(UrlEvent::DownloadProgress, 500, 1000));
	EXPECT_TRUE(fProgress.isVisible());
	BMessage redirect(UrlEvent::HttpRedirect);
	fProgress.AddEvent(&redirect);
	EXPECT_FALSE(fProgress.isVisible());
	Add(progress(UrlEvent::DownloadProgress, 10, 40));
	EXPECT_THAT(Text(), StartsWith("Downloading 10 bytes of 40 bytes"));
}


TEST_F(TransferProgressTest, DisplayChangesAtMostTwentyTimesASecond)
{
	const int before = fProgress.RefreshCount();
	QElapsedTimer clock;
	clock.start();
	// Far more events than refreshes, with the event loop running between them.
	for (int i = 0; i < 20'000; i++) {
		Add(progress(UrlEvent::DownloadProgress, 1, 1'000'000));
		if (i % 50 == 0)
			process_events();
	}
	process_events();
	const qint64 elapsed = clock.elapsed();
	const int refreshes = fProgress.RefreshCount() - before;
	EXPECT_GE(refreshes, 1);
	// One at the first event, then one per interval at most.
	EXPECT_LE(refreshes, 1 + elapsed / TransferProgress::kRefreshInterval) << elapsed << " ms";
	EXPECT_THAT(Text(), StartsWith("Downloading"));
}

} // namespace
