// The Timing tab.
#include "TimingView.h"

#include "TimingText.h"
#include "TimingWaterfall.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

using namespace BPrivate::Network;

namespace {

// Builds the tab that shows one timing record as bars and as text, and refills all of it together.
// The constructor creates the widgets once and hands each to a Qt parent, which deletes it.
// SetTiming then passes the same record to the waterfall and, through timing_text and
// connection_text, to the two read-only text fields. Clear takes the same path with an empty
// record.
QPlainTextEdit*
make_text(const char* name, QWidget* parent)
{
	QPlainTextEdit* text = new QPlainTextEdit(parent);
	text->setObjectName(QString::fromUtf8(name));
	text->setReadOnly(true);
	text->setLineWrapMode(QPlainTextEdit::NoWrap);
	text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
	// Read-only text still selects and copies, by mouse and by keyboard.
	text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
	return text;
}

} // namespace


TimingView::TimingView(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("Timing"));

	fWaterfall = new TimingWaterfall(this);
	QScrollArea* waterfallScroll = new QScrollArea(this);
	waterfallScroll->setObjectName(QStringLiteral("timing_waterfall_scroll"));
	waterfallScroll->setWidget(fWaterfall);
	// The scroll area stretches the waterfall to its own width but not below its size hints, so a
	// record with many rows scrolls.
	waterfallScroll->setWidgetResizable(true);
	waterfallScroll->setFrameShape(QFrame::NoFrame);

	fText = make_text("timing_text", this);

	fConnection = new QGroupBox(QStringLiteral("Connection"), this);
	fConnection->setObjectName(QStringLiteral("connection"));
	fConnectionText = make_text("connection_text", fConnection);
	QVBoxLayout* connectionLayout = new QVBoxLayout(fConnection);
	connectionLayout->setContentsMargins(0, 4, 0, 0);
	connectionLayout->addWidget(fConnectionText);
	fConnection->hide();

	// The waterfall above; the numbers and the connection side by side below it.
	QSplitter* details = new QSplitter(Qt::Horizontal, this);
	details->addWidget(fText);
	details->addWidget(fConnection);
	QSplitter* splitter = new QSplitter(Qt::Vertical, this);
	splitter->setObjectName(QStringLiteral("timing_splitter"));
	splitter->addWidget(waterfallScroll);
	splitter->addWidget(details);
	splitter->setStretchFactor(0, 3);
	splitter->setStretchFactor(1, 2);
	// In proportion, whatever the height turns out to be.
	splitter->setSizes({300, 200});

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(splitter);
}


TimingView::~TimingView() = default;


void
TimingView::SetTiming(const BHttpTiming& timing)
{
	// A copy of its own, so that the reference Timing() returns does not depend on the caller's
	// record.
	fTiming = timing;
	fWaterfall->SetTiming(timing);
	fText->setPlainText(timing_text(timing));
	const QString connection = connection_text(timing);
	fConnectionText->setPlainText(connection);
	// An empty text means that no hop spoke TLS; hiding the group gives its share of the splitter
	// to the numbers.
	fConnection->setVisible(!connection.isEmpty());
}


void
TimingView::Clear()
{
	SetTiming(BHttpTiming());
}
