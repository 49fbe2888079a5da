// The Body tab: the cards, and the choice of what a body is shown as.
#include "BodyView.h"

#include "BodyExcerpt.h"
#include "BodyHighlighter.h"
#include "BodyImage.h"
#include "ByteSize.h"
#include "ContentType.h"
#include "HexDump.h"
#include "QtStrings.h"
#include "TextPane.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <limits>

namespace {

// Shows a response body on one card of a stack: text, hex, a picture or a notice. Show() clears
// the old state, then picks text by content type, a picture by image format, or else hex, which
// also serves a picture that does not decode. Text goes through _Render(), which shows the raw
// excerpt or feeds a formatter in timed slices, falling back to raw at a fault. Slow pictures
// decode on a worker thread, and fGeneration tells a late result from a current one. Shown waits
// until formatting, decoding and filling are over.
QLabel*
make_label(const char* name, const QString& text, QWidget* parent)
{
	QLabel* label = new QLabel(text, parent);
	label->setObjectName(QString::fromUtf8(name));
	// QLabel guesses the format by default and would render text that looks like HTML as markup;
	// notices can quote strings from the response, such as a charset name.
	label->setTextFormat(Qt::PlainText);
	return label;
}


// A notice card: its text, and room below it. The text wraps where the window is
// narrower than its lines.
QWidget*
make_notice(const char* name, const char* text, QWidget* parent)
{
	QWidget* card = new QWidget(parent);
	QVBoxLayout* layout = new QVBoxLayout(card);
	QLabel* label = make_label(name, QString::fromUtf8(text), card);
	label->setWordWrap(true);
	layout->addWidget(label);
	layout->addStretch(1);
	return card;
}


// A line of notice text that wraps and never widens the window.
QLabel*
make_notice_line(const char* name, QWidget* parent)
{
	QLabel* label = make_label(name, QString(), parent);
	label->setWordWrap(true);
	label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
	label->hide();
	return label;
}


QPlainTextEdit*
make_text_view(const char* name, QWidget* parent)
{
	QPlainTextEdit* text = new QPlainTextEdit(parent);
	text->setObjectName(QString::fromUtf8(name));
	text->setReadOnly(true);
	text->setFrameShape(QFrame::NoFrame);
	text->setLineWrapMode(QPlainTextEdit::NoWrap);
	return text;
}


// Where the first line longer than `limit` starts to exceed it, or -1.
qsizetype
long_line_cut(QStringView text, qsizetype limit)
{
	// Walks the text line by line and stops at the first one over the limit. With a limit of 4,
	// "ab\nabcdef" has its second line at 3 to 9, six long, so the result is 7 and the caller
	// keeps "ab\nabcd". A line of exactly the limit passes.
	qsizetype lineStart = 0;
	while (lineStart < text.size()) {
		qsizetype lineEnd = text.indexOf(u'\n', lineStart);
		if (lineEnd < 0)
			lineEnd = text.size();
		if (lineEnd - lineStart > limit)
			return lineStart + limit;
		lineStart = lineEnd + 1;
	}
	return -1;
}

} // namespace


BodyView::BodyView(QWidget* parent)
	:
	QStackedWidget(parent)
{
	setObjectName(QStringLiteral("Body"));

	// The text, below the Pretty/Raw switch and the notices. The notices sit
	// inside the tab: they never move the tabs.
	QWidget* textCard = new QWidget(this);
	textCard->setObjectName(QStringLiteral("body_text_scroll"));
	fPrettyButton = new QRadioButton(QStringLiteral("Pretty"), textCard);
	fPrettyButton->setObjectName(QStringLiteral("body_pretty"));
	fPrettyButton->setToolTip(QStringLiteral("JSON and XML laid out for reading"));
	fRawButton = new QRadioButton(QStringLiteral("Raw"), textCard);
	fRawButton->setObjectName(QStringLiteral("body_raw"));
	fRawButton->setToolTip(QStringLiteral("The body as it came"));
	QButtonGroup* modes = new QButtonGroup(textCard);
	modes->addButton(fPrettyButton);
	modes->addButton(fRawButton);
	fWrapBox = new QCheckBox(QStringLiteral("Wrap lines"), textCard);
	fWrapBox->setObjectName(QStringLiteral("body_wrap"));
	QHBoxLayout* modeRow = new QHBoxLayout();
	modeRow->addWidget(fPrettyButton);
	modeRow->addWidget(fRawButton);
	modeRow->addSpacing(12);
	modeRow->addWidget(fWrapBox);
	modeRow->addStretch(1);
	fNotice = make_notice_line("body_notice", textCard);
	fText = make_text_view("body_text", textCard);
	// Indentation and columns line up.
	fText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
	fTextPane = new TextPane(fText);
	// The highlighter starts without a document; _ShowTextNow() attaches it to the text view when
	// there is a language to colour.
	fHighlighter = new BodyHighlighter(this, fText->palette());
	QVBoxLayout* textLayout = new QVBoxLayout(textCard);
	textLayout->setContentsMargins(0, 0, 0, 0);
	textLayout->addLayout(modeRow);
	textLayout->addWidget(fNotice);
	textLayout->addWidget(fText, 1);

	// The not-supported notice, and the body in hex below it when there is one.
	fNotSupportedCard = new QWidget(this);
	fHexNotice = make_notice_line("body_hex_notice", fNotSupportedCard);
	fHex = make_text_view("body_hex", fNotSupportedCard);
	fHex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
	fHexPane = new TextPane(fHex);
	QVBoxLayout* notSupportedLayout = new QVBoxLayout(fNotSupportedCard);
	QLabel* notSupported = make_label("body_content_not_supported", QStringLiteral(
		"The response body has a type that is not supported to be displayed as text.\n"
		"Please re-run the request with the option to save the response to disk."),
		fNotSupportedCard);
	notSupported->setWordWrap(true);
	notSupportedLayout->addWidget(notSupported);
	notSupportedLayout->addWidget(fHexNotice);
	notSupportedLayout->addWidget(fHex, 1);
	notSupportedLayout->addStretch(1);

	// The picture, below what it is.
	QWidget* imageCard = new QWidget(this);
	fImageLabel = make_label("body_image_size", QString(), imageCard);
	fImageLabel->setWordWrap(true);
	fImageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
	fImage = new ImageView(imageCard);
	fImage->setObjectName(QStringLiteral("body_image"));
	QVBoxLayout* imageLayout = new QVBoxLayout(imageCard);
	imageLayout->addWidget(fImageLabel);
	imageLayout->addWidget(fImage, 1);

	// Each card goes in at the index of its enum value, because CurrentCard() casts the index
	// straight back. QStackedWidget appends a widget whose index is out of range, so a change of
	// this order can put cards under the wrong values.
	insertWidget(BODY_VIEW_TEXT, textCard);
	insertWidget(BODY_VIEW_LOADING, make_notice("body_loading",
		"After starting the request, please wait for it to complete to show the response\n"
		"body", this));
	insertWidget(BODY_VIEW_SAVED, make_notice("body_saved",
		"The response body is saved to disk", this));
	insertWidget(BODY_VIEW_NOT_SUPPORTED, fNotSupportedCard);
	QWidget* notSaved = make_notice("body_not_saved", "The response body was not saved.", this);
	QPushButton* saveAgain = new QPushButton(QString::fromUtf8("Save Response Body\u2026"),
		notSaved);
	saveAgain->setObjectName(QStringLiteral("saveBodyAgain"));
	// Relies on the layout make_notice() builds: the label is item 0 and the stretch item 1, so
	// inserting at 1 puts the button directly below the text.
	static_cast<QVBoxLayout*>(notSaved->layout())->insertWidget(1, saveAgain, 0, Qt::AlignLeft);
	connect(saveAgain, &QPushButton::clicked, this, &BodyView::SaveAgainRequested);
	insertWidget(BODY_VIEW_NOT_SAVED, notSaved);
	insertWidget(BODY_VIEW_EMPTY, make_notice("body_empty", "The response has no body.", this));
	insertWidget(BODY_VIEW_STOPPED, make_notice("body_stopped",
		"\"Stop on Error\" ended the request at its status line, before the body: the body "
		"was not read.", this));
	insertWidget(BODY_VIEW_IMAGE, imageCard);

	// A zero interval lets the event loop handle what is waiting between two slices of formatting.
	// The timer is single-shot, so _FormatSome() must start it again for the next slice.
	fFormatTimer.setSingleShot(true);
	fFormatTimer.setInterval(0);
	connect(&fFormatTimer, &QTimer::timeout, this, &BodyView::_FormatSome);
	// One thread means pictures decode one after another, and an outdated decoding holds up the
	// next until it ends.
	fDecoders.setMaxThreadCount(1);
	for (TextPane* pane : {fTextPane, fHexPane}) {
		connect(pane, &TextPane::Filled, this, [this]() {
			// Both panes report here, and the check holds Shown back while the other pane, a
			// formatter or a decoding is still at work.
			if (!IsBusy())
				emit Shown();
		});
	}
	// clicked comes from the user alone, while toggled would also fire when _SetPrettyChecked()
	// sets the buttons, and start a second rendering from inside the first.
	connect(fPrettyButton, &QRadioButton::clicked, this, [this]() { _Render(true); });
	connect(fRawButton, &QRadioButton::clicked, this, [this]() { _Render(false); });
	connect(fWrapBox, &QCheckBox::toggled, this, [this](bool wrap) {
		fText->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
	});

	_Reset();
	setCurrentIndex(BODY_VIEW_LOADING);
}


// clear() drops decodings that have not started and waitForDone() blocks until the running one
// returns, since its task uses this object. A result it has already queued is discarded by Qt
// along with the receiver.
BodyView::~BodyView()
{
	// A decoding still running posts to this view: it ends first.
	fDecoders.clear();
	fDecoders.waitForDone();
}


// The order of the tests matters: a request stopped on error comes first, as its unread body must
// not be reported as an empty one, then an empty body, then text, picture and hex. _Reset() has to
// come before anything is stored, because it wipes the notices and byte counts set below.
void
BodyView::Show(const ResponseBody& body)
{
	_Reset();
	// Of a body kept in memory in part, `bytes` is the start.
	const uint64 size = std::max<uint64>(body.totalBytes.value_or(0), body.bytes.size());
	if (body.partial) {
		fNotices << QStringLiteral("This body is partial: the request failed after %1 of it "
			"had arrived.").arg(to_qstring(format_byte_size(size)));
	}
	if (body.stoppedOnError) {
		SetCard(BODY_VIEW_STOPPED);
		emit Shown();
		return;
	}
	if (body.bytes.empty()) {
		if (body.partial) {
			// What the request got is nothing: say that it failed, not that the
			// response has no body.
			fNotices = QStringList{QStringLiteral(
				"The request failed before any of the body had arrived.")};
			fPrettyButton->setEnabled(false);
			_SetPrettyChecked(false);
			_SetNotices(fNotice, fNotices);
			SetCard(BODY_VIEW_TEXT);
		} else
			SetCard(BODY_VIEW_EMPTY);
		emit Shown();
		return;
	}

	fTotalBytes = size;
	if (body.contentType.has_value() && IsShownAsText(*body.contentType)) {
		_ShowText(body, *body.contentType);
		return;
	}
	// The start of the body, for the hex view.
	fBytes.SetTo(body.bytes.substr(0, kHexDumpBytes));
	const QByteArray format = body.contentType.has_value()
		? ContentType(*body.contentType).ImageFormat() : QByteArray();
	// SVG skips the plugin list because decode_image() draws it with QSvgRenderer, not an image
	// reader.
	if (!format.isEmpty()
		&& (format == "svg" || QImageReader::supportedImageFormats().contains(format))) {
		_ShowImage(body, format);
		return;
	}
	_ShowBinary();
}


void
BodyView::SetText(const BString& text)
{
	_Reset();
	fPrettyButton->setEnabled(false);
	_SetPrettyChecked(false);
	// String() is zero-terminated: the text ends at its first zero byte.
	_ShowTextNow(QString::fromUtf8(text.String()), BodyLanguage::None);
	setCurrentIndex(BODY_VIEW_TEXT);
}


// Changes the visible card and nothing else: unlike Clear(), it neither empties the views nor
// cancels formatting or decoding.
void
BodyView::SetCard(BodyViewType type)
{
	setCurrentIndex(type);
}


void
BodyView::Clear()
{
	_Reset();
	setCurrentIndex(BODY_VIEW_LOADING);
}


BodyViewType
BodyView::CurrentCard() const
{
	return static_cast<BodyViewType>(currentIndex());
}


// A non-null fFormatter doubles as the sign that formatting is under way, so it has to be released
// before the finished text goes to the pane.
bool
BodyView::IsBusy() const
{
	return fFormatter != nullptr || fDecoding || fTextPane->IsFilling()
		|| fHexPane->IsFilling();
}


TextPane*
BodyView::SearchPane() const
{
	switch (CurrentCard()) {
		case BODY_VIEW_TEXT:
			return fTextPane;
		case BODY_VIEW_NOT_SUPPORTED:
			// isHidden() tells whether the hex view itself was hidden. isVisible() would also be
			// false whenever a parent is not on screen, such as in a tab behind another.
			return fHex->isHidden() ? nullptr : fHexPane;
		case BODY_VIEW_LOADING:
		case BODY_VIEW_SAVED:
		case BODY_VIEW_NOT_SAVED:
		case BODY_VIEW_EMPTY:
		case BODY_VIEW_STOPPED:
		case BODY_VIEW_IMAGE:
			break;
	}
	return nullptr;
}


bool
BodyView::IsShownAsText(std::string_view contentType)
{
	// Compares prefixes, so parameters do not matter: "application/json; charset=utf-8" matches,
	// "application/problem+json" does not. A type shorter than the prefix simply compares unequal.
	for (std::string_view prefix : {"text/", "application/json", "application/xml"}) {
		if (contentType.substr(0, prefix.size()) == prefix)
			return true;
	}
	return false;
}


void
BodyView::changeEvent(QEvent* event)
{
	if (event->type() == QEvent::PaletteChange)
		fHighlighter->SetPalette(palette());
	QStackedWidget::changeEvent(event);
}


void
BodyView::_Reset()
{
	// A decoding cannot be interrupted; the new generation makes its result be ignored when it
	// arrives. That late callback returns before it touches fDecoding, so the flag is cleared
	// here, or IsBusy() would stay true.
	fGeneration++;
	// The timer stops before the formatter goes: _FormatSome() uses fFormatter without a null
	// check.
	fFormatTimer.stop();
	fFormatter.reset();
	fFormatInput.clear();
	fDecoding = false;
	fTextPane->Clear();
	fHexPane->Clear();
	_ShowHex(false);
	fImage->SetImage(QImage());
	fImageLabel->clear();
	fNotices.clear();
	_SetNotices(fNotice, {});
	_SetNotices(fHexNotice, {});
	fBytes = BString();
	fRawLength = 0;
	fTotalBytes = 0;
	fRawNotice.clear();
	fPrettyNotice.clear();
	fCharset.reset();
	fLanguage = BodyLanguage::None;
	fTruncated = false;
	fPrettyButton->setEnabled(false);
	_SetPrettyChecked(false);
}


void
BodyView::_ShowText(const ResponseBody& body, std::string_view contentType)
{
	const ContentType type(contentType);
	fLanguage = type.Language();
	// An XML body names its own encoding when the field does not (RFC 7303).
	std::optional<QString> charset = type.Charset();
	if (!charset.has_value() && fLanguage == BodyLanguage::Xml)
		charset = xml_declared_encoding(body.bytes);
	if (charset.has_value()) {
		const QByteArray name = charset->toLatin1();
		// A decoder is built just to test the name. When it is not valid, fCharset stays empty and
		// _Decode() takes its UTF-8 path.
		if (QStringDecoder(name.constData()).isValid())
			fCharset = name;
		else {
			fNotices << QStringLiteral("The charset \"%1\" is not known: the body is shown as "
				"UTF-8.").arg(*charset);
		}
	}

	// Laid out, a long line becomes many short ones: only the raw text stops at a
	// line too long to show.
	const bool wide = fCharset.has_value()
		&& (fCharset->toUpper().startsWith("UTF-16") || fCharset->toUpper().startsWith("UTF-32"));
	// The first excerpt has no line limit in effect, the second has. A JSON body of 300 KiB on one
	// line gives 300 KiB to lay out but 128 KiB to show raw. Both start at byte 0 and share the
	// other limits, so the raw text is a prefix of the whole and its length is all that needs
	// keeping. For wide encodings the zero-byte stop is off: "A" in UTF-16LE is 41 00 and would be
	// cut after one byte.
	const BodyExcerpt whole(body.bytes, BodyExcerpt::kMaxBytes,
		std::numeric_limits<size_t>::max(), body.totalBytes, !wide);
	const BodyExcerpt raw(body.bytes, BodyExcerpt::kMaxBytes, BodyExcerpt::kMaxLineBytes,
		body.totalBytes, !wide);
	fBytes = whole.Text();
	fRawLength = raw.Text().Size();
	fPrettyNotice = to_qstring(whole.Notice());
	fRawNotice = to_qstring(raw.Notice());
	// Passed to Finish(), so that a body ending inside a value because it was cut or broken off is
	// not reported as invalid.
	fTruncated = whole.Reason() != BodyExcerpt::Cut::None || body.partial;
	_Render(fLanguage != BodyLanguage::None);
}


void
BodyView::_ShowImage(const ResponseBody& body, const QByteArray& format)
{
	// A deep copy: the worker may still be reading after Show() has returned and the caller's body
	// is gone.
	const QByteArray bytes(body.bytes.data(), static_cast<qsizetype>(body.bytes.size()));
	if (decodes_quickly(bytes, format)) {
		_ShowImageResult(decode_image(bytes, format));
		return;
	}
	fImageLabel->setText(QStringLiteral("Decoding the picture\u2026"));
	SetCard(BODY_VIEW_IMAGE);
	fDecoding = true;
	const int generation = fGeneration;
	fDecoders.start([this, bytes, format, generation]() {
		const DecodedImage decoded = decode_image(bytes, format);
		// Queued to this view's thread, where the widgets and fGeneration may be touched. If
		// another body was shown or the view cleared meanwhile, the numbers differ and the picture
		// is dropped.
		QMetaObject::invokeMethod(this, [this, decoded, generation]() {
			if (generation != fGeneration)
				return;
			fDecoding = false;
			_ShowImageResult(decoded);
		}, Qt::QueuedConnection);
	});
}


void
BodyView::_ShowImageResult(const DecodedImage& decoded)
{
	// The fallback works because Show() stored the start of the body in fBytes before it tried the
	// picture.
	if (decoded.image.isNull()) {
		_ShowBinary();
		return;
	}
	fImage->SetImage(decoded.image);
	_SetNotices(fImageLabel, QStringList{decoded.description} + fNotices);
	SetCard(BODY_VIEW_IMAGE);
	if (!IsBusy())
		emit Shown();
}


// Needs fBytes, fTotalBytes and fNotices as Show() left them. Shown is not emitted here: it
// follows from the hex pane's Filled signal.
void
BodyView::_ShowBinary()
{
	QStringList notices = fNotices;
	if (fTotalBytes > kHexDumpBytes) {
		notices << QStringLiteral("Only the first %1 of this %2 body are shown, in hex.")
			.arg(to_qstring(format_byte_size(kHexDumpBytes)),
				to_qstring(format_byte_size(fTotalBytes)));
	}
	_SetNotices(fHexNotice, notices);
	_ShowHex(true);
	SetCard(BODY_VIEW_NOT_SUPPORTED);
	fHexPane->SetText(hex_dump(fBytes));
}


// Runs for a new body and again at each click on Pretty or Raw, always from the stored bytes, so
// switching modes needs no new response. Raw text is coloured too when its language is known.
void
BodyView::_Render(bool pretty)
{
	// A change of mode ends the formatting for the other one.
	fGeneration++;
	fFormatTimer.stop();
	fFormatter.reset();
	fPrettyButton->setEnabled(fLanguage != BodyLanguage::None);
	_SetPrettyChecked(pretty && fLanguage != BodyLanguage::None);
	setCurrentIndex(BODY_VIEW_TEXT);
	if (!pretty || fLanguage == BodyLanguage::None) {
		_SetNotices(fNotice, fNotices + QStringList{fRawNotice});
		_ShowTextNow(_Decode(std::string_view(fBytes).substr(0, fRawLength)), fLanguage);
		return;
	}
	// Empties the view first, so that the text of the other mode does not stay under the new
	// notices while the slices run.
	fTextPane->Clear();
	_SetNotices(fNotice, fNotices + QStringList{fPrettyNotice});
	fFormatter = make_body_formatter(fLanguage);
	fFormatInput = _Decode(fBytes);
	fFormatted = 0;
	// The first slice runs at once, so a short body is laid out without a trip through the event
	// loop.
	_FormatSome();
}


void
BodyView::_FormatSome()
{
	QElapsedTimer clock;
	clock.start();
	bool fine = true;
	// The body runs at least once, so an empty input still reaches _FinishFormatting(). The clock
	// is read between pieces, which means a slice can overrun by the time one piece takes.
	do {
		const QStringView piece = QStringView(fFormatInput).mid(fFormatted, kFormatPiece);
		fine = fFormatter->Feed(piece);
		fFormatted += piece.size();
	} while (fine && fFormatted < fFormatInput.size() && clock.elapsed() < kSliceMsecs);
	// A false Feed() means a fault or a full output: the rest of the input is then skipped and the
	// formatting finished right away.
	if (fine && fFormatted < fFormatInput.size()) {
		fFormatTimer.start();
		return;
	}
	_FinishFormatting();
}


void
BodyView::_FinishFormatting()
{
	// Moving the formatter out makes fFormatter null, so IsBusy() no longer counts it when the
	// pane reports Filled; otherwise Shown would not be emitted.
	std::unique_ptr<BodyFormatter> formatter = std::move(fFormatter);
	fFormatInput.clear();
	if (!formatter->Finish(fTruncated)) {
		// Relies on Error() holding a value whenever Finish() returns false.
		const FormatError& error = *formatter->Error();
		// The reason is filled in last, so a percent sign and digit inside it are not taken for a
		// placeholder.
		const QString notice = QStringLiteral("Not valid %1 at line %2, column %3 (%4): shown "
			"as received.").arg(QLatin1String(formatter->Language())).arg(error.line)
			.arg(error.column).arg(error.reason);
		_SetPrettyChecked(false);
		_SetNotices(fNotice, fNotices + QStringList{notice, fRawNotice});
		_ShowTextNow(_Decode(std::string_view(fBytes).substr(0, fRawLength)), fLanguage);
		return;
	}

	const bool full = formatter->IsFull();
	QString text = formatter->TakeOutput();
	QStringList notices = fNotices + QStringList{fPrettyNotice};
	if (full) {
		notices << QStringLiteral("Laid out, this body runs past %1 characters: only its start "
			"is shown. Raw shows it as it came.").arg(BodyFormatter::kMaxOutputLength);
	}
	// Layout breaks lines between values, not inside them, so one long string can still be too
	// wide. With a line of 200,000 characters, the text ends 131,072 characters into that line.
	const qsizetype cut = long_line_cut(text, static_cast<qsizetype>(BodyExcerpt::kMaxLineBytes));
	if (cut >= 0) {
		text.truncate(cut);
		notices << QStringLiteral("The text shown ends inside a line longer than %1.")
			.arg(to_qstring(format_byte_size(BodyExcerpt::kMaxLineBytes)));
	}
	_SetNotices(fNotice, notices);
	_ShowTextNow(text, fLanguage);
}


void
BodyView::_ShowTextNow(const QString& text, BodyLanguage colours)
{
	// The colours are set on an empty document: the text is coloured as it goes
	// in, slice by slice, and never all at once.
	fTextPane->Clear();
	// Detaching the highlighter keeps plain text from being coloured by the language of the body
	// before it.
	if (colours == BodyLanguage::None)
		fHighlighter->setDocument(nullptr);
	else {
		fHighlighter->SetLanguage(colours);
		// Setting the same document again would detach it and schedule another full highlighting.
		if (fHighlighter->document() != fText->document())
			fHighlighter->setDocument(fText->document());
	}
	fTextPane->SetText(text);
}


QString
BodyView::_Decode(std::string_view bytes) const
{
	if (!fCharset.has_value())
		return to_qstring(bytes);
	// A new decoder for each call: it keeps state between pieces, and a sequence left incomplete
	// at the end of one excerpt must not run into the next decoding.
	QStringDecoder decoder(fCharset->constData());
	QString text = decoder.decode(QByteArrayView(bytes.data(),
		static_cast<qsizetype>(bytes.size())));
	// A text in UTF-16 or UTF-32 ends at its first zero character, as any other
	// ends at its first zero byte.
	const qsizetype zero = text.indexOf(QChar(0));
	if (zero >= 0)
		text.truncate(zero);
	return text;
}


// Empty entries are skipped, so callers can pass fRawNotice or fPrettyNotice without checking
// whether anything was cut. With nothing left to say, the label is hidden and takes no room.
void
BodyView::_SetNotices(QLabel* label, const QStringList& notices)
{
	QStringList lines;
	for (const QString& notice : notices) {
		if (!notice.isEmpty())
			lines << notice;
	}
	label->setText(lines.join(u'\n'));
	label->setVisible(!lines.isEmpty());
}


void
BodyView::_ShowHex(bool show)
{
	fHex->setVisible(show);
	// The room below the notice goes to the hex view while there is one.
	QBoxLayout* layout = static_cast<QBoxLayout*>(fNotSupportedCard->layout());
	// Takes the last layout item to be the closing stretch; a widget added after it would get this
	// factor instead.
	layout->setStretch(layout->count() - 1, show ? 0 : 1);
}


// Checking one button unchecks the other through their exclusive group.
void
BodyView::_SetPrettyChecked(bool pretty)
{
	(pretty ? fPrettyButton : fRawButton)->setChecked(true);
}
