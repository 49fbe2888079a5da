// The waterfall view of the timing record.
#include "TimingWaterfall.h"

#include "TimingText.h"
#include "QtStrings.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

using namespace BPrivate::Network;

namespace {

// Paints a timing record as rows of bars on one time axis. SetTiming keeps a copy and sets the
// widget's height from the number of rows; paintEvent later walks the same hops and phases and
// takes its columns from the current width and font. Counting and painting must agree on one
// heading row per hop plus one row per phase, or the height no longer fits what is drawn.
constexpr int kMargin = 6;
constexpr int kGap = 8;
constexpr int kMinimumBarArea = 120;


// Each step has its colour, in every hop alike; a step that failed is red.
QColor
phase_colour(const char* name, bool failedStep)
{
	if (failedStep)
		return QColor(0xd0, 0x3b, 0x3b);
	// The values hold no alpha; QColor ignores it when made from a QRgb and paints them opaque.
	static const struct {
		const char* name;
		QRgb colour;
	} kColours[] = {
		{"Queueing", 0x9e9e9e},
		{"DNS lookup", 0x26a69a},
		{"TCP connect", 0xef8f2f},
		{"TLS handshake", 0x9c5fc7},
		{"Request header", 0x5cae4f},
		{"Request body", 0x3f8f3a},
		{"Waiting (TTFB)", 0x3d8fd6},
		{"Response header", 0x2f6fb0},
		{"Response body", 0x1f4f8f},
		{"Finishing", 0x7e7e7e},
	};
	// Names are matched by their exact text, so a phase renamed elsewhere falls through to the
	// grey below.
	for (const auto& entry : kColours) {
		if (std::strcmp(entry.name, name) == 0)
			return QColor(entry.colour);
	}
	return QColor(0x7e7e7e);
}

} // namespace


TimingWaterfall::TimingWaterfall(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("timing_waterfall"));
	setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}


TimingWaterfall::~TimingWaterfall() = default;


void
TimingWaterfall::SetTiming(const BHttpTiming& timing)
{
	fTiming = timing;
	updateGeometry();
	// A new size hint reaches no layout while the tab is hidden, and showing it
	// again asks for none: the height is set here, and the scroll area that
	// holds the view hears of it.
	resize(width(), sizeHint().height());
	// Needed even after the resize: a record with as many rows as the last one leaves the size
	// unchanged, which repaints nothing.
	update();
}


void
TimingWaterfall::Clear()
{
	SetTiming(BHttpTiming());
}


QSize
TimingWaterfall::sizeHint() const
{
	return QSize(480, 2 * kMargin + _RowCount() * _RowHeight());
}


QSize
TimingWaterfall::minimumSizeHint() const
{
	return QSize(kMinimumBarArea * 2, sizeHint().height());
}


int
TimingWaterfall::_RowHeight() const
{
	return fontMetrics().height() + 6;
}


int
TimingWaterfall::_RowCount() const
{
	int rows = 0;
	// Two hops with 5 and 7 phases make 6 + 8 = 14 rows; at a row height of 22, sizeHint() gives 2
	// * 6 + 14 * 22 = 320 pixels.
	for (const BHttpHopTiming& hop : fTiming.hops)
		rows += 1 + static_cast<int>(hop.Phases().size());
	return rows;
}


void
TimingWaterfall::paintEvent(QPaintEvent*)
{
	QPainter painter(this);
	painter.fillRect(rect(), palette().color(QPalette::Base));
	if (fTiming.hops.empty())
		return;

	const QFontMetrics metrics = fontMetrics();
	// Measured over the names of the whole range, not just the phases present, so the bars begin
	// at the same place for every record.
	int nameWidth = 0;
	for (size_t moment = BHttpHopTiming::ResolveStarted; moment < BHttpHopTiming::MomentCount;
			moment++) {
		nameWidth = std::max(nameWidth, metrics.horizontalAdvance(QString::fromUtf8(
			BHttpHopTiming::PhaseName(static_cast<BHttpHopTiming::Moment>(moment)))));
	}
	const int durationWidth = metrics.horizontalAdvance(QStringLiteral("00000.0 ms"));
	const int barLeft = kMargin + nameWidth + kGap;
	const int barWidth = std::max(kMinimumBarArea,
		width() - barLeft - kGap - durationWidth - kMargin);
	const bigtime_t start = fTiming.hops.front().At(BHttpHopTiming::Queued);
	// At least 1, so that an exchange without measurable length does not divide by zero.
	const double total = static_cast<double>(std::max<bigtime_t>(fTiming.Total(), 1));
	const int rowHeight = _RowHeight();
	const QColor text = palette().color(QPalette::Text);
	const QColor track = palette().color(QPalette::AlternateBase);

	QFont headingFont = font();
	headingFont.setBold(true);
	int y = kMargin;
	for (size_t i = 0; i < fTiming.hops.size(); i++) {
		const BHttpHopTiming& hop = fTiming.hops[i];
		// Method and URL go in with one arg() call, so a sequence such as %20 in either is not
		// taken for a place marker.
		QString heading = QStringLiteral("%1. %2 %3").arg(i + 1).arg(to_qstring(hop.method),
			to_qstring(hop.url));
		if (const QString status = hop_status_line(hop); !status.isEmpty())
			heading += QStringLiteral(" \u00b7 ") + status;
		painter.setFont(headingFont);
		painter.setPen(text);
		painter.drawText(QRect(kMargin, y, width() - 2 * kMargin, rowHeight),
			Qt::AlignLeft | Qt::AlignVCenter,
			QFontMetrics(headingFont).elidedText(heading, Qt::ElideMiddle, width() - 2 * kMargin));
		y += rowHeight;
		painter.setFont(font());

		const auto phases = hop.Phases();
		for (size_t p = 0; p < phases.size(); p++) {
			const auto& phase = phases[p];
			painter.setPen(text);
			painter.drawText(QRect(kMargin, y, nameWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
				QString::fromUtf8(phase.name));
			painter.fillRect(QRect(barLeft, y + 2, barWidth, rowHeight - 4), track);
			// With a total of 100000 µs and 400 pixels, a phase that starts at 25000 and lasts
			// 10000 begins 100 pixels in and is 40 long. One of 200 µs would round down to 0 and
			// is drawn 1 pixel wide.
			const int left = barLeft
				+ static_cast<int>(static_cast<double>(phase.start - start) / total * barWidth);
			const int length = std::max(1,
				static_cast<int>(static_cast<double>(phase.Duration()) / total * barWidth));
			// In a failed hop the last phase is the one coloured as failed; the earlier ones keep
			// their colours.
			const bool failedStep = hop.failed && p + 1 == phases.size();
			painter.fillRect(QRect(left, y + 3, length, rowHeight - 6),
				phase_colour(phase.name, failedStep));
			painter.setPen(text);
			painter.drawText(QRect(barLeft + barWidth + kGap, y, durationWidth, rowHeight),
				Qt::AlignRight | Qt::AlignVCenter, format_milliseconds(phase.Duration()));
			y += rowHeight;
		}
	}
}
