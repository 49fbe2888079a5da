// The Header Fields tab of the response view: the list of the response's
// fields, or, switched to "Raw", the headers exactly as they went over the
// wire: each hop's request header as sent and its response's status line and
// header section as received, in a monospace font, without bodies. The values
// of the request fields that carry a secret show as "<secret>" until "Show
// secrets" is checked, and again with every new request.
#pragma once

#include <HttpTiming.h>

#include <QWidget>

class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class TextPane;

class HeaderFieldsTab : public QWidget {
	Q_OBJECT

public:
	// Shows `list` (the header list, which becomes a child of the tab) until Raw
	// is chosen.
	HeaderFieldsTab(QWidget* list, QWidget* parent = nullptr);
	~HeaderFieldsTab() override;

	void SetTiming(const BPrivate::Network::BHttpTiming& timing);
	// Empties the raw view and masks the secrets again; the choice of view stays.
	void Clear();

	void ShowRaw(bool raw);
	bool IsRawShown() const;
	// The raw view, for the find bar.
	TextPane* RawPane() const { return fRawPane; }

signals:
	// The list or the raw view came to the front, or the raw view's secrets were
	// shown or masked.
	void ViewChanged();

private:
	void _ShowRawText();

	BPrivate::Network::BHttpTiming fTiming;
	QToolButton* fFieldsButton;
	QToolButton* fRawButton;
	QToolButton* fSecretsButton;
	QStackedWidget* fPages;
	QPlainTextEdit* fRawText;
	TextPane* fRawPane;
};
