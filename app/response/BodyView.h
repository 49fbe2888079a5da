// The Body tab of the response view: the body as text, or a notice in its place.
// The window hands it what came back (the Content-Type, the bytes and how the
// request ended); the view decides how that is shown and keeps no request state.
#pragma once

#include <Support/String.h>

#include <QStackedWidget>

#include <optional>
#include <string_view>

class QLabel;
class QPlainTextEdit;

// The cards of the body view.
enum BodyViewType {
	BODY_VIEW_TEXT = 0,
	BODY_VIEW_LOADING = 1,
	BODY_VIEW_SAVED = 2,
	BODY_VIEW_NOT_SUPPORTED = 3,
	// The body went to a temporary file and the user has not saved it yet; a
	// button offers the save panel again.
	BODY_VIEW_NOT_SAVED = 4,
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
};


class BodyView : public QStackedWidget {
	Q_OBJECT

public:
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

	// Whether a body of this Content-Type value is shown as text: the prefix must
	// match at the first byte, in this letter case.
	static bool IsShownAsText(std::string_view contentType);

signals:
	// The button of BODY_VIEW_NOT_SAVED.
	void SaveAgainRequested();

private:
	void _SetNotice(const QString& notice);

	QPlainTextEdit* fText;
	// Says how much of a body is shown when not all of it is; hidden otherwise.
	QLabel* fNotice;
};
