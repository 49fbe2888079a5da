// The body editor.
#include "RequestBodyView.h"

#include "Alert.h"
#include "ByteSize.h"
#include "FieldMessages.h"
#include "InvalidMark.h"
#include "QtStrings.h"

#include <Application/Message.h>
#include <Storage/Entry.h>
#include <Storage/File.h>
#include <Storage/MimeType.h>

#include <QActionGroup>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <sys/stat.h>


// Starts with no body: None is checked, card 0 is in front, and the raw card is preset to plain
// text. No message is sent while building, so the fields list gets no rows from here until a
// choice is made.
RequestBodyView::RequestBodyView(QWidget* parent)
	:
	QWidget(parent),
	MessageTarget(this)
{
	setObjectName(QStringLiteral("Body"));

	fNoneButton = new QRadioButton(QStringLiteral("None"), this);
	fNoneButton->setObjectName(QStringLiteral("none"));
	fNoneButton->setChecked(true);
	fRawButton = new QRadioButton(QStringLiteral("Raw"), this);
	fRawButton->setObjectName(QStringLiteral("raw"));
	fFileButton = new QRadioButton(QStringLiteral("File"), this);
	fFileButton->setObjectName(QStringLiteral("file"));

	fCards = new QStackedWidget(this);
	fCards->setObjectName(QStringLiteral("bodyCards"));

	// Card 0: no body.
	QWidget* noBodyGroup = new QWidget(fCards);
	noBodyGroup->setObjectName(QStringLiteral("noBodyGroup"));
	QLabel* noBody = new QLabel(QStringLiteral("This request does not have a body"), noBodyGroup);
	noBody->setObjectName(QStringLiteral("noBody"));
	QVBoxLayout* noBodyLayout = new QVBoxLayout(noBodyGroup);
	noBodyLayout->addWidget(noBody);
	noBodyLayout->addStretch(1);

	// Card 1: a typed body with its MIME type.
	QWidget* rawBodyGroup = new QWidget(fCards);
	rawBodyGroup->setObjectName(QStringLiteral("rawBodyGroup"));
	fRawBodyTypeMenu = new QMenu(rawBodyGroup);
	fRawBodyTypeMenu->setObjectName(QStringLiteral("fRawBodyTypeMenu"));
	// An exclusive group lets the handlers call setChecked() on one item and have the former one
	// unchecked for them.
	fRawBodyTypeGroup = new QActionGroup(fRawBodyTypeMenu);
	fRawBodyTypeGroup->setExclusive(true);
	const auto addItem = [this](const QString& label) {
		QAction* item = fRawBodyTypeMenu->addAction(label);
		item->setCheckable(true);
		fRawBodyTypeGroup->addAction(item);
		return item;
	};
	fPlainItem = addItem(QStringLiteral("Plain Text"));
	fJsonItem = addItem(QStringLiteral("JSON"));
	fXmlItem = addItem(QStringLiteral("XML"));
	fCustomItem = addItem(QString::fromUtf8("Custom\u2026"));
	fPlainItem->setChecked(true);

	QLabel* typeLabel = new QLabel(QStringLiteral("Type"), rawBodyGroup);
	// The button does not follow the menu by itself; _SetRawType and the kBodyRawTypeCustom case
	// copy the label of the chosen item into it.
	fRawBodyTypeField = new QPushButton(fPlainItem->text(), rawBodyGroup);
	fRawBodyTypeField->setObjectName(QStringLiteral("rawBodyTypeField"));
	fRawBodyTypeField->setMenu(fRawBodyTypeMenu);
	typeLabel->setBuddy(fRawBodyTypeField);

	// The text has to agree with the item checked above, as Body() takes the type from this
	// control and not from the menu. It can be edited only while Custom is chosen.
	fMimeControl = new QLineEdit(QStringLiteral("text/plain"), rawBodyGroup);
	fMimeControl->setObjectName(QStringLiteral("mimeType"));
	fMimeControl->setEnabled(false);
	QLabel* mimeLabel = new QLabel(QStringLiteral("MIME-Type"), rawBodyGroup);
	mimeLabel->setBuddy(fMimeControl);

	// The text scrolls inside a framed view of its own, as its name says.
	QFrame* rawScroll = new QFrame(rawBodyGroup);
	rawScroll->setObjectName(QStringLiteral("rawBodyScroll"));
	rawScroll->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
	fRawText = new QPlainTextEdit(rawScroll);
	fRawText->setObjectName(QStringLiteral("request_body_text"));
	fRawText->setFrameShape(QFrame::NoFrame);
	QVBoxLayout* rawScrollLayout = new QVBoxLayout(rawScroll);
	rawScrollLayout->setContentsMargins(0, 0, 0, 0);
	rawScrollLayout->addWidget(fRawText);

	QHBoxLayout* typeRow = new QHBoxLayout();
	typeRow->addWidget(typeLabel);
	typeRow->addWidget(fRawBodyTypeField);
	typeRow->addWidget(mimeLabel);
	typeRow->addWidget(fMimeControl, 1);
	QVBoxLayout* rawLayout = new QVBoxLayout(rawBodyGroup);
	rawLayout->addLayout(typeRow);
	rawLayout->addWidget(rawScroll, 1);

	// Card 2: a file.
	QWidget* fileBodyGroup = new QWidget(fCards);
	fileBodyGroup->setObjectName(QStringLiteral("fileBodyGroup"));
	fSelectButton = new QPushButton(QString::fromUtf8("Select File\u2026"), fileBodyGroup);
	fSelectButton->setObjectName(QStringLiteral("selectFile"));
	fFileTypeView = new QLabel(fileBodyGroup);
	fFileTypeView->setObjectName(QStringLiteral("fileMimeTypeView"));
	fFileNameView = new QLabel(fileBodyGroup);
	fFileNameView->setObjectName(QStringLiteral("fileNameView"));
	fFileSizeView = new QLabel(fileBodyGroup);
	fFileSizeView->setObjectName(QStringLiteral("fileSizeView"));
	// The size as people read it, beside the count; empty under 1 KiB.
	fFileSizeReadable = new QLabel(fileBodyGroup);
	fFileSizeReadable->setObjectName(QStringLiteral("fileSizeReadable"));
	QGridLayout* fileLayout = new QGridLayout(fileBodyGroup);
	fileLayout->addWidget(fSelectButton, 0, 0, 1, 2, Qt::AlignLeft);
	fileLayout->addWidget(new QLabel(QStringLiteral("Mime Type"), fileBodyGroup), 1, 0);
	fileLayout->addWidget(fFileTypeView, 1, 1);
	fileLayout->addWidget(new QLabel(QStringLiteral("File Name"), fileBodyGroup), 2, 0);
	fileLayout->addWidget(fFileNameView, 2, 1);
	fileLayout->addWidget(new QLabel(QStringLiteral("Size"), fileBodyGroup), 3, 0);
	fileLayout->addWidget(fFileSizeView, 3, 1);
	fileLayout->addWidget(fFileSizeReadable, 3, 2);
	fileLayout->setRowStretch(4, 1);
	fileLayout->setColumnStretch(2, 1);

	// The cards are placed by their Card value, and Body() and Current() cast the current index
	// back to Card. A new card needs an enumerator that equals its position.
	fCards->insertWidget(kCardNone, noBodyGroup);
	fCards->insertWidget(kCardRaw, rawBodyGroup);
	fCards->insertWidget(kCardFile, fileBodyGroup);
	fCards->setCurrentIndex(kCardNone);

	QHBoxLayout* choice = new QHBoxLayout();
	choice->addWidget(fNoneButton);
	choice->addWidget(fRawButton);
	choice->addWidget(fFileButton);
	choice->addStretch(1);
	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addLayout(choice);
	layout->addWidget(fCards, 1);

	// The message lives on the stack and is handled before the signal returns. clicked and
	// triggered are not emitted by setChecked(), so the handlers can set buttons and items without
	// calling themselves again.
	const auto invoke = [this](uint32 what) {
		BMessage message(what);
		MessageReceived(&message);
	};
	connect(fNoneButton, &QRadioButton::clicked, this, [invoke]() { invoke(kBodyTypeNone); });
	connect(fRawButton, &QRadioButton::clicked, this, [invoke]() { invoke(kBodyTypeRaw); });
	connect(fFileButton, &QRadioButton::clicked, this, [invoke]() { invoke(kBodyTypeFile); });
	connect(fPlainItem, &QAction::triggered, this, [invoke]() { invoke(kBodyRawTypePlain); });
	connect(fJsonItem, &QAction::triggered, this, [invoke]() { invoke(kBodyRawTypeJSON); });
	connect(fXmlItem, &QAction::triggered, this, [invoke]() { invoke(kBodyRawTypeXML); });
	connect(fCustomItem, &QAction::triggered, this, [invoke]() { invoke(kBodyRawTypeCustom); });
	connect(fMimeControl, &QLineEdit::editingFinished, this,
		[invoke]() { invoke(kBodyRawCustomTypeEdit); });
	connect(fSelectButton, &QPushButton::clicked, this, [invoke]() { invoke(kSelectFile); });
}


RequestBodyView::~RequestBodyView() = default;


// Each choice of a body type first shows its card and then settles the rows. Text, MIME type and
// file of the other cards are kept, so switching to None and back loses nothing.
void
RequestBodyView::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kBodyTypeNone:
			_ShowCard(kCardNone);
			// Comes after the card change: hiding the raw card can take the focus from the MIME
			// control, and the commit this causes would send the rows once more. Clearing last
			// leaves the list without them.
			_ClearRequestHeaders();
			break;

		case kBodyTypeRaw:
			_ShowCard(kCardRaw);
			// With an invalid type the rows are taken away rather than left with the type of an
			// earlier choice, and Body() would refuse the request.
			if (_IsMimeTypeValid())
				_UpdateRequestHeaders(to_bstring(fMimeControl->text()).String(), std::nullopt);
			else
				_ClearRequestHeaders();
			break;

		case kBodyTypeFile:
			_ShowCard(kCardFile);
			// The reference, the type and the size of the file are set together and reset
			// together, so testing the reference is enough to read the other two.
			if (fFileRef.has_value())
				_UpdateRequestHeaders(fFileMimeType->String(), fFileSize);
			else
				_ClearRequestHeaders();
			break;

		// A preset changes the type the next request sends, and with it the
		// Content-Type row: the list shows what will be sent.
		case kBodyRawTypePlain:
			_SetRawType(fPlainItem, "text/plain");
			break;
		case kBodyRawTypeJSON:
			_SetRawType(fJsonItem, "application/json");
			break;
		case kBodyRawTypeXML:
			_SetRawType(fXmlItem, "application/xml");
			break;

		// Keeps the text of the last preset as a starting point: after JSON the control still
		// reads "application/json", now editable. The rows need no update until an edit is
		// committed.
		case kBodyRawTypeCustom:
			fCustomItem->setChecked(true);
			fRawBodyTypeField->setText(fCustomItem->text());
			fMimeControl->setEnabled(true);
			break;

		case kBodyRawCustomTypeEdit:
			if (_IsMimeTypeValid()) {
				mark_as_invalid(fMimeControl, false);
				_UpdateRequestHeaders(to_bstring(fMimeControl->text()).String(), std::nullopt);
			} else {
				mark_as_invalid(fMimeControl, true);
				_ClearRequestHeaders();
			}
			break;

		case kSelectFile:
			_ShowFilePanel();
			break;

		case B_REFS_RECEIVED:
		{
			entry_ref ref;
			// A message without a reference is ignored and leaves the present selection alone.
			if (message->FindRef("refs", &ref) != B_OK)
				break;
			try {
				// _FileSelected throws before it changes anything, so after the alert the former
				// file, its labels and its rows still stand.
				_FileSelected(ref);
			} catch (const FileAccessError&) {
				show_alert(this, "No File Access",
					"There was an error getting the details of the selected file.", "Ok");
			}
			break;
		}

		default:
			break;
	}
}


// Makes a new stream on each call and hands it to the caller, so a request can be repeated. The
// three failures are exceptions: an invalid MIME type, no file chosen, and a file that cannot be
// opened.
RequestBodyView::Result
RequestBodyView::Body() const
{
	switch (static_cast<Card>(fCards->currentIndex())) {
		case kCardNone:
			// No body is a null stream with size -1, which differs from an empty raw body: that
			// has a stream and size 0.
			return Result(nullptr, BString(), -1);

		case kCardRaw:
		{
			if (!_IsMimeTypeValid())
				throw InvalidCustomMimeType();
			// The size is counted in UTF-8 bytes after the cut, not in characters: "é" gives 2,
			// and "ab", a zero byte, "cd" gives 2 as well.
			QByteArray text = fRawText->toPlainText().toUtf8();
			// The text ends at its first zero byte, as a C string would.
			const qsizetype end = text.indexOf('\0');
			if (end >= 0)
				text.truncate(end);
			// The stream is in memory, so a failed write is reported as lack of memory. Empty text
			// skips the write and leaves an empty stream.
			auto stream = std::make_unique<BMallocIO>();
			if (!text.isEmpty()
				&& stream->WriteExactly(text.constData(), static_cast<size_t>(text.size()))
					!= B_OK) {
				throw std::bad_alloc();
			}
			// Writing leaves the position at the end; without going back, a reader would find no
			// data.
			stream->Seek(0, SEEK_SET);
			return Result(std::move(stream), to_bstring(fMimeControl->text()),
				static_cast<off_t>(text.size()));
		}

		case kCardFile:
		{
			if (!fFileRef.has_value())
				throw NoFileSelected();
			// The file is opened anew here, not held open since it was chosen, so one that was
			// removed in the meantime shows up as FileAccessError.
			auto file = std::make_unique<BFile>(&*fFileRef, B_READ_ONLY);
			if (file->InitCheck() != B_OK)
				throw FileAccessError();
			// Type and size are the ones recorded with the selection, the same that the rows in
			// the list show.
			return Result(std::move(file), *fFileMimeType, static_cast<off_t>(*fFileSize));
		}
	}
	// Reached only if the index matches no Card value, and answered like a request without a body.
	return Result(nullptr, BString(), -1);
}


// Takes a copy of the visible card for keeping, without the checks Body() makes: an invalid MIME
// type is copied as typed, and a file card with no file leaves path, type and size unset.
RequestBodyView::Contents
RequestBodyView::Current() const
{
	Contents contents;
	contents.card = static_cast<Card>(fCards->currentIndex());
	switch (contents.card) {
		case kCardNone:
			break;
		case kCardRaw:
		{
			QByteArray text = fRawText->toPlainText().toUtf8();
			// The same cut at the first zero byte as in Body(), so the text kept is the text that
			// would be sent.
			const qsizetype end = text.indexOf('\0');
			if (end >= 0)
				text.truncate(end);
			contents.text.SetTo(std::string_view(text.constData(), static_cast<size_t>(text.size())));
			contents.mimeType = to_bstring(fMimeControl->text());
			break;
		}
		case kCardFile:
			if (fFileRef.has_value()) {
				contents.filePath = fFileRef->path;
				contents.mimeType = *fFileMimeType;
				contents.fileSize = fFileSize;
			}
			break;
	}
	return contents;
}


// Takes the path of a click on None, so the rows are cleared along with the card change.
void
RequestBodyView::ShowNoBody()
{
	BMessage message(kBodyTypeNone);
	MessageReceived(&message);
}


// Fills in the raw card and then shows it. "application/json" selects the JSON preset; "text/csv"
// matches none and becomes Custom with that text. The comparison is exact, so a preset's type in
// other letter case also becomes Custom.
void
RequestBodyView::SetRawBody(const BString& mimeType, const BString& text)
{
	fRawText->setPlainText(to_qstring(text));
	uint32 preset = kBodyRawTypeCustom;
	if (mimeType == "text/plain")
		preset = kBodyRawTypePlain;
	else if (mimeType == "application/json")
		preset = kBodyRawTypeJSON;
	else if (mimeType == "application/xml")
		preset = kBodyRawTypeXML;
	BMessage choice(preset);
	MessageReceived(&choice);
	// The custom case only unlocks the control. setText() does not emit editingFinished, so the
	// commit is sent by hand; it checks the type, sets or removes the invalid mark and updates the
	// rows.
	if (preset == kBodyRawTypeCustom) {
		fMimeControl->setText(to_qstring(mimeType));
		BMessage edit(kBodyRawCustomTypeEdit);
		MessageReceived(&edit);
	}
	// Comes last, when text and type are final. If another card was in front, a preset has sent no
	// rows so far, and this message sends them.
	BMessage card(kBodyTypeRaw);
	MessageReceived(&card);
}


// Shows the file card in either case and returns whether the file could be selected. A failure
// raises no alert here; telling the user is left to the caller.
bool
RequestBodyView::SetFileBody(const BString& path, const BString& mimeType)
{
	bool selected = true;
	try {
		_FileSelected(entry_ref(path));
		// A valid kept type wins over the guess. If the guess was text/plain and the kept type is
		// text/csv, _FileSelected has already sent the first; the kBodyTypeFile message below
		// sends the rows again with the second.
		if (!mimeType.IsEmpty() && BMimeType::IsValid(mimeType.String())) {
			fFileMimeType = mimeType;
			fFileTypeView->setText(to_qstring(mimeType));
		}
	} catch (const FileAccessError&) {
		// Unlike a failed choice in the file panel, this drops the former selection, so Body()
		// throws NoFileSelected and does not send a file that belongs to another request. With no
		// reference left, kBodyTypeFile clears the rows.
		fFileRef.reset();
		fFileMimeType.reset();
		fFileSize.reset();
		fFileNameView->clear();
		fFileSizeView->clear();
		fFileTypeView->clear();
		selected = false;
	}
	BMessage card(kBodyTypeFile);
	MessageReceived(&card);
	return selected;
}


// DispatchMessageEvent sees each event first; those it does not handle take the usual way through
// QWidget.
bool
RequestBodyView::event(QEvent* event)
{
	if (DispatchMessageEvent(event))
		return true;
	return QWidget::event(event);
}


// Keeps radio button and card in step, also when the change comes from code and not from a click.
// It sends no rows; that is left to the caller, which knows the type and size.
void
RequestBodyView::_ShowCard(Card card)
{
	switch (card) {
		case kCardNone:
			fNoneButton->setChecked(true);
			break;
		case kCardRaw:
			fRawButton->setChecked(true);
			break;
		case kCardFile:
			fFileButton->setChecked(true);
			break;
	}
	fCards->setCurrentIndex(card);
}


// Makes the panel on first use and keeps it for later ones. open() returns at once; the choice
// arrives later through fileSelected, and a cancelled panel leaves the selection as it was.
void
RequestBodyView::_ShowFilePanel()
{
	if (fFilePanel == nullptr) {
		fFilePanel = new QFileDialog(this);
		fFilePanel->setObjectName(QStringLiteral("filePanel"));
		fFilePanel->setAcceptMode(QFileDialog::AcceptOpen);
		fFilePanel->setFileMode(QFileDialog::ExistingFile);
		// Connected only when the panel is made. Connecting at each opening would handle one
		// choice several times.
		connect(fFilePanel, &QFileDialog::fileSelected, this, [this](const QString& path) {
			BMessage message(B_REFS_RECEIVED);
			const entry_ref ref(to_bstring(path));
			message.AddRef("refs", &ref);
			MessageReceived(&message);
		});
	}
	fFilePanel->open();
}


// Does all its checks before the first label or member changes, and throws FileAccessError from
// any of them. Callers rely on this order: after an exception the former selection is still whole.
void
RequestBodyView::_FileSelected(const entry_ref& ref)
{
	// The second argument follows symbolic links. For a link to notes.json the name, size and type
	// shown are those of notes.json, while fFileRef keeps the reference as it was given.
	BEntry entry(&ref, true);
	if (entry.InitCheck() != B_OK)
		throw FileAccessError();
	BString name;
	struct stat st;
	if (entry.GetName(&name) != B_OK || entry.GetStat(&st) != B_OK)
		throw FileAccessError();
	// Only a regular file has a size to announce; opening a pipe or a device to
	// guess its type could also block the window.
	if (!S_ISREG(st.st_mode))
		throw FileAccessError();

	BString sizeText;
	sizeText << static_cast<long long>(st.st_size) << " bytes";

	// The type is guessed from the name and the first bytes; a file that cannot be
	// read has no type to guess.
	BString path;
	if (entry.GetPath(&path) != B_OK)
		throw FileAccessError();
	QFile file(to_qstring(path));
	// Opening the file also proves it can be read, so an unreadable one is refused when it is
	// chosen and not only when the request starts.
	if (!file.open(QIODevice::ReadOnly))
		throw FileAccessError();
	const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(file.fileName(), &file);
	if (!type.isValid())
		throw FileAccessError();
	const BString mimeType = to_bstring(type.name());

	fFileNameView->setText(to_qstring(name));
	fFileSizeView->setText(to_qstring(sizeText));
	// 1023 bytes leave the label empty; from 1024 on it is filled.
	fFileSizeReadable->setText(st.st_size >= 1024
		? to_qstring(format_size(static_cast<uint64_t>(st.st_size))) : QString());
	fFileTypeView->setText(to_qstring(mimeType));
	fFileMimeType = mimeType;
	fFileSize = static_cast<size_t>(st.st_size);
	// From here on all three file members are set, which is what kBodyTypeFile, Body() and
	// Current() count on when they test only this one.
	fFileRef = ref;

	_UpdateRequestHeaders(mimeType.String(), fFileSize);
}


// Judges the text as it stands in the control, committed or not, so Body() cannot send a type that
// was typed but fails the check.
bool
RequestBodyView::_IsMimeTypeValid() const
{
	return BMimeType::IsValid(to_bstring(fMimeControl->text()).String());
}


// Selects a preset: the menu item, the button label and the locked MIME text change together.
void
RequestBodyView::_SetRawType(QAction* item, const char* mimeType)
{
	item->setChecked(true);
	fRawBodyTypeField->setText(item->text());
	// Disabling the control takes its focus away, which would commit the preset
	// as if the user had typed it (and clear an invalid mark it must keep).
	const QSignalBlocker blocker(fMimeControl);
	fMimeControl->setText(QString::fromUtf8(mimeType));
	fMimeControl->setEnabled(false);
	// A preset can be set while another card is in front, as SetRawBody does. Its rows would then
	// describe a body that is not chosen, so they wait for kBodyTypeRaw.
	if (fCards->currentIndex() == kCardRaw)
		_UpdateRequestHeaders(mimeType, std::nullopt);
}


// Sends two rows, Content-Type and then Content-Length. Some callers pass the String() of a
// temporary BString that ends with the call, so the mimeType pointer must not be kept.
void
RequestBodyView::_UpdateRequestHeaders(const char* mimeType, std::optional<size_t> size) const
{
	const BMessenger window = WindowMessenger(this);
	BMessage message(ADD_CHANGE_FIELD_MESSAGE);
	message.AddString(FIELD_KEY, "Content-Type");
	message.AddString(FIELD_VALUE, mimeType);
	message.AddUInt32(FIELD_TAG, FIELD_TAG_REQUEST_BODY);
	window.SendMessage(&message);

	// The same message is used again with key and value replaced. The tag stays in it, so both
	// rows carry the tag that _ClearRequestHeaders names.
	message.ReplaceString(FIELD_KEY, "Content-Length");
	// A file has a known size: 1536 gives "1536", and an empty file gives "0". Raw text can still
	// change before the request starts, so its callers pass no size and the row shows a
	// placeholder.
	if (size.has_value()) {
		BString length;
		length << static_cast<unsigned long long>(*size);
		message.ReplaceString(FIELD_VALUE, length);
	} else
		message.ReplaceString(FIELD_VALUE, "<calculated by system>");
	window.SendMessage(&message);
}


// One message covers both rows, since they share the tag. The authorization row has a tag of its
// own and is not named here.
void
RequestBodyView::_ClearRequestHeaders() const
{
	BMessage message(CLEAR_FIELDS_WITH_TAG);
	message.AddUInt32(FIELD_TAG, FIELD_TAG_REQUEST_BODY);
	WindowMessenger(this).SendMessage(&message);
}
