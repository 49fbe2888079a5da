// The Body tab of the response view: the body as text, as a picture or in hex,
// or a notice in its place. The window hands it what came back (the
// Content-Type, the bytes and how the request ended); the view decides how that
// is shown and keeps no request state.
//
// Text is decoded by its declared charset; JSON and XML are laid out for reading
// ("Pretty", the default for them) or shown as they came ("Raw"), in colour
// either way. A body that the view cannot show in full at once (formatting a
// mebibyte of JSON, filling the view with it, decoding a large picture) is
// worked through in slices of a few milliseconds or on a worker thread: the
// window never waits for it, and a newer body ends the work for an older one.
#pragma once

#include "BodyFormatter.h"

#include <Support/String.h>

#include <QStackedWidget>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>
#include <string_view>

class BodyHighlighter;
class ImageView;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QRadioButton;
class TextPane;
struct DecodedImage;

// The cards of the body view.
enum BodyViewType {
	BODY_VIEW_TEXT = 0,
	BODY_VIEW_LOADING = 1,
	BODY_VIEW_SAVED = 2,
	// The not-supported notice, with the body in hex below it when there is one.
	BODY_VIEW_NOT_SUPPORTED = 3,
	// The body went to a temporary file and the user has not saved it yet; a
	// button offers the save panel again.
	BODY_VIEW_NOT_SAVED = 4,
	// "The response has no body."
	BODY_VIEW_EMPTY = 5,
	// Stop on Error ended the request before its body.
	BODY_VIEW_STOPPED = 6,
	// The body as a picture.
	BODY_VIEW_IMAGE = 7,
};


// A response body as the window has it when its request has ended.
struct ResponseBody {
	// The value of the first Content-Type field; none without that field.
	std::optional<BString> contentType;
	// The body bytes collected in memory; the view copies what it shows.
	std::string_view bytes;
	// The whole body's size when `bytes` holds only its start; none when it is all
	// of it.
	std::optional<uint64> totalBytes;
	// The request failed after these bytes had arrived: they are not the whole
	// body.
	bool partial = false;
	// Stop on Error ended the request at its status line, before the body.
	bool stoppedOnError = false;
};


class BodyView : public QStackedWidget {
	Q_OBJECT

public:
	// JSON or XML is formatted this many characters at a time.
	static constexpr qsizetype kFormatPiece = 64 * 1024;
	static constexpr int kSliceMsecs = 8;

	explicit BodyView(QWidget* parent = nullptr);
	~BodyView() override;

	// Shows a response's body the way its type asks for.
	void Show(const ResponseBody& body);
	// Shows the text as it is, up to its first zero byte.
	void SetText(const BString& text);
	// Shows the card `type`; the text stays as it is.
	void SetCard(BodyViewType type);
	// Empties the text and shows the waiting notice.
	void Clear();

	BodyViewType CurrentCard() const;
	// Whether some of the body is still being formatted, put into the view or
	// decoded.
	bool IsBusy() const;
	// What the find bar searches in this tab: the body text, or the hex view of
	// a body that is not shown as text; null when the card holds neither.
	TextPane* SearchPane() const;

	// Whether a body of this Content-Type value is shown as text: the prefix must
	// match at the first byte, in this letter case.
	static bool IsShownAsText(std::string_view contentType);

signals:
	// The body is on display in full: text in the view, picture decoded.
	void Shown();
	// The button of BODY_VIEW_NOT_SAVED.
	void SaveAgainRequested();

protected:
	void changeEvent(QEvent* event) override;

private:
	void _Reset();
	void _ShowText(const ResponseBody& body, std::string_view contentType);
	void _ShowImage(const ResponseBody& body, const QByteArray& format);
	void _ShowImageResult(const DecodedImage& decoded);
	void _ShowBinary();
	// Lays out or shows raw the text kept by _ShowText.
	void _Render(bool pretty);
	void _FormatSome();
	void _FinishFormatting();
	void _ShowTextNow(const QString& text, BodyLanguage colours);
	QString _Decode(std::string_view bytes) const;
	void _SetNotices(QLabel* label, const QStringList& notices);
	void _ShowHex(bool show);
	void _SetPrettyChecked(bool pretty);

	// A new body, Clear() or a new mode raises it; work begun under an older
	// number is dropped.
	int fGeneration = 0;

	QPlainTextEdit* fText;
	TextPane* fTextPane;
	BodyHighlighter* fHighlighter;
	QLabel* fNotice;
	QRadioButton* fPrettyButton;
	QRadioButton* fRawButton;
	QCheckBox* fWrapBox;

	QWidget* fNotSupportedCard;
	QLabel* fHexNotice;
	QPlainTextEdit* fHex;
	TextPane* fHexPane;

	QLabel* fImageLabel;
	ImageView* fImage;
	QThreadPool fDecoders;
	bool fDecoding = false;

	// What the shown body is, for a change between Pretty and Raw.
	BString fBytes;			// the excerpt to lay out: up to its size limit or zero byte
	size_t fRawLength = 0;	// the part of it shown raw: up to a line too long as well
	uint64 fTotalBytes = 0;
	QString fRawNotice;
	QString fPrettyNotice;
	QStringList fNotices;	// of the body itself: its charset, a partial body
	std::optional<QByteArray> fCharset;
	BodyLanguage fLanguage = BodyLanguage::None;
	bool fTruncated = false;

	// Formatting in progress.
	std::unique_ptr<BodyFormatter> fFormatter;
	QString fFormatInput;
	qsizetype fFormatted = 0;
	QTimer fFormatTimer;
};
