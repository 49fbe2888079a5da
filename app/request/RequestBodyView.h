// The "Body" editor: no body, a body typed as text with a preset or custom MIME
// type, or the contents of a file. Body() hands the choice to a request being
// started; between requests the editor keeps the "Content-Type" and
// "Content-Length" system rows of the fields list in step with the choice.
#pragma once

#include "MessageTarget.h"

#include <Storage/StorageDefs.h>
#include <Support/DataIO.h>

#include <QWidget>

#include <memory>
#include <optional>
#include <tuple>

class QAction;
class QActionGroup;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

class RequestBodyView : public QWidget, public MessageTarget {
	Q_OBJECT

public:
	// Thrown by Body() (FileAccessError also by _FileSelected).
	class NoFileSelected {};
	class FileAccessError {};
	class InvalidCustomMimeType {};

	enum : uint32 {
		kBodyTypeNone = 0x426F644E,			// 'BodN', radio button "None"
		kBodyTypeRaw = 0x426F6452,			// 'BodR', radio button "Raw"
		kBodyTypeFile = 0x426F6446,			// 'BodF', radio button "File"
		kBodyRawTypePlain = 0x42525450,		// 'BRTP', menu item "Plain Text"
		kBodyRawTypeJSON = 0x4252544A,		// 'BRTJ', menu item "JSON"
		kBodyRawTypeXML = 0x42525458,		// 'BRTX', menu item "XML"
		kBodyRawTypeCustom = 0x42525443,	// 'BRTC', menu item "Custom…"
		kBodyRawCustomTypeEdit = 0x42524345,	// 'BRCE', an edit of the MIME control was committed
		kSelectFile = 0x53656C46,			// 'SelF', button "Select File…"
	};

	// The cards of "bodyCards", in the order of the radio buttons.
	enum Card { kCardNone = 0, kCardRaw = 1, kCardFile = 2 };

	using Result = std::tuple<std::unique_ptr<BDataIO>, BString, off_t>;

	explicit RequestBodyView(QWidget* parent = nullptr);
	~RequestBodyView() override;

	// The codes above and B_REFS_RECEIVED with the entry_ref "refs" (what the open
	// panel delivers); anything else is ignored.
	void MessageReceived(BMessage* message) override;

	// The body for a request being started: a stream positioned at its start (null
	// for no body), its MIME type and its length (-1 for no body). The raw text is
	// copied now; a file is opened now and sent with the size it had when it was
	// selected. Throws InvalidCustomMimeType, NoFileSelected or FileAccessError.
	Result Body() const;

	// What the editor holds, read without opening anything: for a record of the
	// request, a request file or a curl command.
	struct Contents {
		Card card = kCardNone;
		// Raw: the MIME control's text. File: the file's type.
		BString mimeType;
		// Raw: the text up to its first zero byte, as Body() sends it.
		BString text;
		// File: the selected file and its size when it was selected.
		std::optional<BString> filePath;
		std::optional<size_t> fileSize;
	};
	Contents Current() const;

	// A kept request's body: none; a raw text of a type (its preset when it has
	// one); or a file, selected as the open panel would select it, whose type a
	// given MIME type replaces. False when the file cannot be read: the file card
	// then shows no selection.
	void ShowNoBody();
	void SetRawBody(const BString& mimeType, const BString& text);
	bool SetFileBody(const BString& path, const BString& mimeType);

protected:
	bool event(QEvent* event) override;

private:
	void _ShowCard(Card card);
	void _ShowFilePanel();
	void _FileSelected(const entry_ref& ref);
	bool _IsMimeTypeValid() const;
	void _SetRawType(QAction* item, const char* mimeType);
	void _UpdateRequestHeaders(const char* mimeType, std::optional<size_t> size) const;
	void _ClearRequestHeaders() const;

	QStackedWidget* fCards;
	QRadioButton* fNoneButton;
	QRadioButton* fRawButton;
	QRadioButton* fFileButton;
	QMenu* fRawBodyTypeMenu;
	QActionGroup* fRawBodyTypeGroup;
	QPushButton* fRawBodyTypeField;
	QAction* fPlainItem;
	QAction* fJsonItem;
	QAction* fXmlItem;
	QAction* fCustomItem;
	QPlainTextEdit* fRawText;
	QLineEdit* fMimeControl;
	QPushButton* fSelectButton;
	QLabel* fFileTypeView;
	QLabel* fFileNameView;
	QLabel* fFileSizeView;
	QLabel* fFileSizeReadable;

	std::optional<entry_ref> fFileRef;
	std::optional<BString> fFileMimeType;
	std::optional<size_t> fFileSize;
	// The open panel, made on first use and kept.
	QFileDialog* fFilePanel = nullptr;
};
