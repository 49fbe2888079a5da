// The main window: its layout, the dispatch of every message, and the life of one
// request from Send to the display (or the saving) of its response.
#include "MainWindow.h"

#include "Alert.h"
#include "BodyExcerpt.h"
#include "ByteSize.h"
#include "AppSettings.h"
#include "CurlActions.h"
#include "EnvironmentChooser.h"
#include "FailureText.h"
#include "FieldMessages.h"
#include "HistoryPanel.h"
#include "KeyPassphrasePrompt.h"
#include "LargeBlocks.h"
#include "QtStrings.h"
#include "QueryView.h"
#include "RequestAuthorizationView.h"
#include "RequestBodyView.h"
#include "RequestEditors.h"
#include "RequestFieldsView.h"
#include "RequestFileActions.h"
#include "ResponseBodySaver.h"
#include "ResponseTabView.h"
#include "SettingsView.h"
#include "StatusLine.h"
#include "TimingText.h"
#include "TransferProgress.h"

#include <NetworkMisc.h>

#include <Environment.h>
#include <RequestBuilder.h>

#include <Network/TlsContext.h>
#include <Storage/MimeType.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <stdexcept>

using namespace BPrivate::Network;

namespace {

const char* const kInitialStatus = "Enter the URL and click Send to get a response";
// Where the position of the line between the two halves is kept.
const char* const kSplitterKey = "window/splitter";



// A read of a result whose request may have failed: the result then rethrows the
// request's error, whatever its class, which ends the read and nothing else.
template<typename Read>
bool
read_result(Read read)
{
	try {
		read();
		return true;
	} catch (const BError&) {
		return false;
	} catch (const std::exception&) {
		return false;
	}
}


// The value of the first Content-Type field; none without that field.
std::optional<BString>
content_type_of(const std::optional<BHttpFields>& fields)
{
	if (!fields.has_value())
		return std::nullopt;
	const auto contentType = fields->FindField("Content-Type");
	if (contentType == fields->end())
		return std::nullopt;
	return BString(contentType->Value());
}

} // namespace


MainWindow::MainWindow()
	:
	QWidget(nullptr),
	MessageTarget(this)
{
	// The window holds response bodies of any size; what it frees of them goes
	// back to the system.
	keep_large_blocks_off_the_heap();
	setObjectName(QStringLiteral("MainWindow"));
	setWindowTitle(QStringLiteral("Brevan"));
	// The frame of 500 by 600 pixels at 100, 100.
	move(100, 100);
	resize(500, 600);
	_SetupUI();
}


MainWindow::~MainWindow()
{
	open_app_settings()->setValue(QString::fromUtf8(kSplitterKey), fSplitter->saveState());
	// The members go next: the result handle, then the session, which ends what it
	// still holds. The body saver, a child of the window, goes after them and
	// removes a temporary body file that is left.
}


void
MainWindow::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kGetRequest:
		case kHeadRequest:
		case kPostRequest:
		case kPutRequest:
		case kDeleteRequest:
		case kConnectRequest:
		case kOptionsRequest:
		case kTraceRequest:
		case kPatchRequest:
		case kCustomRequest:
			fMethodField->Choose(message->what);
			break;

		case kSendRequest:
			if (fRequestResult.has_value())
				_CancelRequest();
			else
				_StartRequest();
			break;

		case ADD_CHANGE_FIELD_MESSAGE:
		case CLEAR_FIELDS_WITH_TAG:
			fFieldsView->MessageReceived(message);
			break;

		case B_SAVE_REQUESTED:
		{
			entry_ref directory;
			BString name;
			if (message->FindRef("directory", &directory) == B_OK
				&& message->FindString("name", &name) == B_OK) {
				_SaveBodyTo(directory, name);
			}
			break;
		}

		case B_QUIT_REQUESTED:
			close();
			break;

		case UrlEvent::HttpRedirect:
			if (!_IsShownRequest(message))
				break;
			fResponseView->AddDebugMessage(message);
			if (_IsRequestInFlight(message)) {
				fRedirects.Follow(message->GetString(UrlEventData::HttpRedirectUrl, ""));
				// The next hop's bytes are counted anew.
				fProgress->AddEvent(message);
				// The next hop's connection tells about its own certificate.
				fStatusView->SetCertificateNotVerified(false);
			}
			break;

		case UrlEvent::BytesWritten:
			if (!_IsShownRequest(message))
				break;
			fResponseView->AddDebugMessage(message);
			if (_IsRequestInFlight(message))
				fBodyBytes += message->GetInt64(UrlEventData::NumBytes, 0);
			break;

		case UrlEvent::HostNameResolved:
		case UrlEvent::ConnectionOpened:
		case UrlEvent::UploadProgress:
		case UrlEvent::ResponseStarted:
		case UrlEvent::DownloadProgress:
		case UrlEvent::DebugMessage:
			if (_IsShownRequest(message))
				fResponseView->AddDebugMessage(message);
			if (_IsRequestInFlight(message)) {
				fProgress->AddEvent(message);
				_NoteCertificateWarning(message);
			}
			break;

		case UrlEvent::HttpStatus:
			if (!_IsShownRequest(message))
				break;
			fResponseView->AddDebugMessage(message);
			if (_IsRequestInFlight(message))
				_ShowStatusIfArrived();
			break;

		case UrlEvent::HttpFields:
			if (!_IsShownRequest(message))
				break;
			fResponseView->AddDebugMessage(message);
			if (_IsRequestInFlight(message)) {
				// The status is stored by now, even when its event came before it.
				_ShowStatusIfArrived();
				_ShowFieldsIfArrived();
			}
			break;

		case UrlEvent::RequestCompleted:
			if (!_IsShownRequest(message))
				break;
			fResponseView->AddDebugMessage(message);
			if (_IsRequestInFlight(message))
				_CompleteRequest();
			else {
				// Cancelled: the moments travel in the message, as far as it got.
				_ShowTiming(BHttpTiming::FromMessage(*message), false, QString());
				if (fBodySaver->IsReceiving()) {
					// A cancelled request that saved its body: what arrived can be saved.
					fBodySaver->Finish(fRedirects.FinalUrl(), nullptr);
				}
			}
			break;

		default:
			break;
	}
}


bool
MainWindow::QuitRequested()
{
	QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
		Qt::QueuedConnection);
	return true;
}


bool
MainWindow::event(QEvent* event)
{
	if (DispatchMessageEvent(event))
		return true;
	return QWidget::event(event);
}


bool
MainWindow::eventFilter(QObject* watched, QEvent* event)
{
	if (watched != fSendButton)
		return QWidget::eventFilter(watched, event);
	// The second press of a double click on Send, within the platform's interval
	// of the click before, is dropped with its double-click event, so that its
	// release makes no click.
	switch (event->type()) {
		case QEvent::MouseButtonDblClick:
			return true;
		case QEvent::MouseButtonPress:
		{
			const quint64 time = static_cast<QMouseEvent*>(event)->timestamp();
			const quint64 interval
				= static_cast<quint64>(QApplication::doubleClickInterval());
			if (fSendReleaseTime.has_value() && time >= *fSendReleaseTime
				&& time - *fSendReleaseTime < interval) {
				return true;
			}
			break;
		}
		case QEvent::MouseButtonRelease:
			fSendReleaseTime = static_cast<QMouseEvent*>(event)->timestamp();
			break;
		default:
			break;
	}
	return QWidget::eventFilter(watched, event);
}


void
MainWindow::keyPressEvent(QKeyEvent* event)
{
	// Escape cancels the request in flight, wherever the focus is, unless the
	// widget with the focus took the key for itself.
	if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier
		&& fRequestResult.has_value()) {
		_CancelRequest();
		event->accept();
		return;
	}
	QWidget::keyPressEvent(event);
}


void
MainWindow::closeEvent(QCloseEvent* event)
{
	if (QuitRequested())
		event->accept();
	else
		event->ignore();
}


void
MainWindow::_SetupUI()
{
	// Method menu, URL field, environment and the Send button.
	fMethodField = new MethodField(this, [this](uint32 what) { _Post(what); });

	fUrlControl = new QLineEdit(QString::fromUtf8(kDefaultUrl), this);
	fUrlControl->setObjectName(QStringLiteral("url"));
	fUrlControl->setFocusPolicy(Qt::StrongFocus);

	fSendButton = new QPushButton(QStringLiteral("Send"), this);
	fSendButton->setObjectName(QStringLiteral("send"));
	fSendButton->setToolTip(QStringLiteral("Send the request (Ctrl+Return)"));
	connect(fSendButton, &QPushButton::clicked, this, [this]() { _Post(kSendRequest); });
	// A double click on Send is one click: its second half would cancel the request
	// the first just started.
	fSendButton->installEventFilter(this);

	// The overall time limit of the request in flight.
	fOverallTimer = new QTimer(this);
	fOverallTimer->setSingleShot(true);
	connect(fOverallTimer, &QTimer::timeout, this, [this]() {
		if (!fRequestResult.has_value())
			return;
		_CancelRequest();
		fStatusView->AddNote(QStringLiteral("the time limit of %1 s passed")
			.arg(fOverallTimer->interval() / 1000));
	});

	fEnvironments = new EnvironmentChooser(this);

	QHBoxLayout* requestRow = new QHBoxLayout();
	requestRow->addWidget(fMethodField);
	requestRow->addWidget(fUrlControl, 2);
	requestRow->addWidget(fEnvironments);
	requestRow->addWidget(fSendButton);

	// The request editors.
	fFieldsView = new RequestFieldsView(this);
	fAuthorizationView = new RequestAuthorizationView(this);
	fBodyView = new RequestBodyView(this);
	fRequestTabs = new QTabWidget(this);
	fRequestTabs->setObjectName(QStringLiteral("request_view"));
	fRequestTabs->addTab(fFieldsView, QStringLiteral("Request Fields"));
	fQueryView = new QueryView(this);
	fRequestTabs->addTab(fQueryView, QStringLiteral("Query"));
	fQueryView->SetUrl(fUrlControl->text());
	connect(fUrlControl, &QLineEdit::textChanged, fQueryView, &QueryView::SetUrl);
	connect(fQueryView, &QueryView::UrlEdited, fUrlControl, &QLineEdit::setText);
	fRequestTabs->addTab(fAuthorizationView, QStringLiteral("Authorization"));
	fRequestTabs->addTab(fBodyView, QStringLiteral("Body"));
	fSettingsView = new SettingsView(this);
	fRequestTabs->addTab(fSettingsView, QStringLiteral("Settings"));

	QFrame* separator = new QFrame(this);
	separator->setFrameShape(QFrame::HLine);
	separator->setFrameShadow(QFrame::Plain);

	fStatusView = new StatusLine(this);
	fStatusView->SetText(QString::fromUtf8(kInitialStatus));
	fProgress = new TransferProgress(fStatusView);
	fStatusView->AddTrailingWidget(fProgress);

	fResponseView = new ResponseTabView(this);

	fBodySaver = new ResponseBodySaver(this, Messenger());
	connect(fBodySaver, &ResponseBodySaver::Offered, this,
		[this]() { fResponseView->SetBodyMessage(BODY_VIEW_SAVED); });
	connect(fBodySaver, &ResponseBodySaver::NotSaved, this,
		[this]() { fResponseView->SetBodyMessage(BODY_VIEW_NOT_SAVED); });
	connect(fBodySaver, &ResponseBodySaver::Saved, this,
		[this](const QString& path, uint64_t size) {
			fStatusView->AddNote(QStringLiteral("saved to ") + path + QStringLiteral(" (")
				+ to_qstring(format_size(size)) + QLatin1Char(')'));
		});
	connect(fResponseView, &ResponseTabView::SaveBodyAgainRequested, fBodySaver,
		&ResponseBodySaver::OfferAgain);

	// The request half above, the response half below; the user moves the line
	// between them, and the window keeps where it was for the next run.
	QWidget* responseHalf = new QWidget(this);
	QVBoxLayout* responseLayout = new QVBoxLayout(responseHalf);
	responseLayout->setContentsMargins(0, 0, 0, 0);
	responseLayout->addWidget(separator);
	responseLayout->addWidget(fStatusView);
	responseLayout->addWidget(fResponseView, 1);
	fSplitter = new QSplitter(Qt::Vertical, this);
	fSplitter->setObjectName(QStringLiteral("splitter"));
	fSplitter->setChildrenCollapsible(false);
	fSplitter->addWidget(fRequestTabs);
	fSplitter->addWidget(responseHalf);
	fSplitter->setStretchFactor(0, 1);
	fSplitter->setStretchFactor(1, 2);
	fSplitter->restoreState(
		open_app_settings()->value(QString::fromUtf8(kSplitterKey)).toByteArray());

	// The editors as one request, and what keeps or brings one: the history at
	// the side, request files and curl commands.
	fEditors = std::make_unique<RequestEditors>(fMethodField, fUrlControl, fFieldsView,
		fAuthorizationView, fBodyView, fSettingsView);
	fFileActions = new RequestFileActions(this, *fEditors, fEnvironments);
	connect(fFileActions, &RequestFileActions::Notice, this, &MainWindow::_ShowNotice);
	fCurlActions = new CurlActions(this, *fEditors, fEnvironments, fUrlControl);
	connect(fCurlActions, &CurlActions::Notice, this, &MainWindow::_ShowNotice);
	fHistory = new HistoryPanel(this);
	fHistory->hide();
	connect(fHistory, &HistoryPanel::RestoreRequested, this,
		[this](const BPrivate::Workspace::RequestDraft& request) {
			QString text = QStringLiteral("Restored %1 %2 from the history")
				.arg(to_qstring(request.method), to_qstring(request.url));
			for (const QString& note
					: fEditors->Apply(request, RequestEditors::Settings::Restore))
				text += QStringLiteral(" \u00B7 ") + note;
			_ShowNotice(text);
		});

	fHistorySplitter = new QSplitter(Qt::Horizontal, this);
	fHistorySplitter->setObjectName(QStringLiteral("historySplitter"));
	fHistorySplitter->setChildrenCollapsible(false);
	fHistorySplitter->addWidget(fHistory);
	fHistorySplitter->addWidget(fSplitter);
	fHistorySplitter->setStretchFactor(0, 1);
	fHistorySplitter->setStretchFactor(1, 3);

	QVBoxLayout* root = new QVBoxLayout(this);
	root->setMenuBar(_MakeMenuBar());
	root->addLayout(requestRow);
	root->addWidget(fHistorySplitter, 1);

	fUrlControl->setFocus();
}


QMenuBar*
MainWindow::_MakeMenuBar()
{
	QMenuBar* bar = new QMenuBar(this);
	bar->setObjectName(QStringLiteral("menuBar"));
	// Each action is also the window's own, so that its shortcut works wherever
	// the focus is in the window, also where the menu bar is not drawn.
	const auto makeAction = [this](QMenu* menu, const char* name, const QString& label,
			QList<QKeySequence> keys) {
		QAction* action = menu->addAction(label);
		action->setObjectName(QString::fromUtf8(name));
		action->setShortcuts(keys);
		action->setShortcutContext(Qt::WindowShortcut);
		addAction(action);
		return action;
	};

	QMenu* file = bar->addMenu(QStringLiteral("&File"));
	file->setObjectName(QStringLiteral("fileMenu"));
	QAction* openFile = makeAction(file, "openRequestFile",
		QString::fromUtf8("&Open Request File\u2026"), {QKeySequence(Qt::CTRL | Qt::Key_O)});
	connect(openFile, &QAction::triggered, fFileActions, &RequestFileActions::Open);
	QAction* saveFile = makeAction(file, "saveRequestAs",
		QString::fromUtf8("&Save Request As\u2026"), {QKeySequence(Qt::CTRL | Qt::Key_S)});
	connect(saveFile, &QAction::triggered, fFileActions, &RequestFileActions::Save);
	// The whole of a body kept in memory, from its body file: no second download.
	// Ctrl+S saves the request; the response body takes Shift as well.
	fSaveBodyAction = makeAction(file, "saveResponseBody",
		QString::fromUtf8("Save Response &Body\u2026"),
		{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)});
	fSaveBodyAction->setEnabled(false);
	connect(fSaveBodyAction, &QAction::triggered, this, &MainWindow::_SaveMemoryBody);
	file->addSeparator();
	QAction* closeWindow = makeAction(file, "closeWindow", QStringLiteral("&Close Window"),
		{QKeySequence(Qt::CTRL | Qt::Key_W)});
	QAction* quit = makeAction(file, "quit", QStringLiteral("&Quit"),
		{QKeySequence(Qt::CTRL | Qt::Key_Q)});
	// One window: closing it ends the program, as quitting does.
	connect(closeWindow, &QAction::triggered, this, &QWidget::close);
	connect(quit, &QAction::triggered, this, &QWidget::close);

	QMenu* request = bar->addMenu(QStringLiteral("&Request"));
	request->setObjectName(QStringLiteral("requestMenu"));
	// The button's message from the keyboard; Enter alone in the URL field does
	// nothing.
	QAction* send = makeAction(request, "sendAction", QStringLiteral("&Send or Cancel"),
		{QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
	connect(send, &QAction::triggered, this, [this]() { _Post(kSendRequest); });
	QAction* focusUrl = makeAction(request, "focusUrl", QStringLiteral("Edit the &URL"),
		{QKeySequence(Qt::CTRL | Qt::Key_L)});
	connect(focusUrl, &QAction::triggered, this, [this]() {
		fUrlControl->setFocus(Qt::ShortcutFocusReason);
		fUrlControl->selectAll();
	});
	request->addSeparator();
	QAction* copyCurl = makeAction(request, "copyAsCurl", QStringLiteral("&Copy as curl"),
		{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)});
	connect(copyCurl, &QAction::triggered, fCurlActions, &CurlActions::CopyAsCurl);
	QAction* importCurl = makeAction(request, "importCurl", QString::fromUtf8("&Import curl\u2026"),
		{});
	connect(importCurl, &QAction::triggered, fCurlActions, &CurlActions::AskToImport);

	QMenu* history = bar->addMenu(QStringLiteral("&History"));
	history->setObjectName(QStringLiteral("historyMenu"));
	fHistoryAction = makeAction(history, "showHistory", QStringLiteral("Show &History"),
		{QKeySequence(Qt::CTRL | Qt::Key_H)});
	fHistoryAction->setCheckable(true);
	connect(fHistoryAction, &QAction::toggled, fHistory, &QWidget::setVisible);
	QAction* clearHistory = makeAction(history, "clearHistoryAction",
		QString::fromUtf8("&Clear History\u2026"), {});
	connect(clearHistory, &QAction::triggered, fHistory, &HistoryPanel::AskToClear);
	return bar;
}


void
MainWindow::_Post(uint32 what)
{
	Messenger().SendMessage(what);
}


void
MainWindow::_ShowNotice(const QString& text)
{
	// The notice takes the place of the response's status line, and the size and
	// time of that response go with it: beside the notice they would read as its
	// own. The warning about the certificate of the response on display stays.
	fStatusView->SetText(text);
	fStatusView->SetSummary(QString());
}


// --- The request lifecycle ------------------------------------------------------

void
MainWindow::_StartRequest()
{
	using namespace BPrivate::Workspace;

	if (!fMethodField->Method().has_value()) {
		BString text;
		text << "The method \"" << fMethodField->MethodText() << "\" is not a valid token. "
			"Please correct it.";
		show_alert(this, "Invalid Method", text.String(), "Ok");
		return;
	}

	// The request as the editors hold it, its {{name}} references replaced from
	// the chosen environment: as it goes out, and as the history and the log
	// keep it (the private environment's values marked unless secrets are
	// remembered).
	const RequestDraft draft = fEditors->Draft();
	RequestDraft sent;
	RequestDraft recorded;
	try {
		const EnvironmentVariables none;
		const EnvironmentVariables& variables
			= fEnvironments->Variables() != nullptr ? *fEnvironments->Variables() : none;
		sent = expand_variables(draft, variables);
		recorded = expand_variables(draft, variables, fHistory->RemembersSecrets()
			? SecretVariables::Inserted : SecretVariables::Marked);
	} catch (const UnknownVariable& error) {
		BString text = fEnvironments->UnknownVariableText(error);
		text << " Nothing was sent.";
		show_alert(this, "Unknown Variable", text.String(), "Ok");
		return;
	}
	if (const BString where = first_left_out_secret(sent); !where.IsEmpty()) {
		BString text;
		text << "The request holds " << kSecretMarker << " in its " << where << ": a secret that "
			"was left out when the request was kept. Please enter it before sending.";
		show_alert(this, "Secret Left Out", text.String(), "Ok");
		return;
	}

	const BUrl url(sent.url);
	if (!url.IsValid()) {
		show_alert(this, "Empty URL", "Please enter a HTTP or HTTPS URL", "Ok");
		return;
	}
	if (url.Protocol() != "http" && url.Protocol() != "https") {
		show_alert(this, "Invalid Protocol", "Only HTTP or HTTPS URLs are supported", "Ok");
		return;
	}
	if (sent.body.kind == DraftBody::Kind::Text && !BMimeType::IsValid(sent.body.mimeType.String())) {
		show_alert(this, "Invalid Mime Type", "The request body of this request has an invalid "
			"custom mimetype. Please correct it.", "Ok");
		return;
	}
	if (sent.body.kind == DraftBody::Kind::File && sent.body.path.IsEmpty()) {
		show_alert(this, "No Body Selected", "You choose to add a file as a request body, but "
			"you did not select one. Please select a file or set the request body to 'none'.",
			"Ok");
		return;
	}

	BHttpRequest request;
	try {
		request = build_http_request(sent);
	} catch (const BHttpFields::InvalidInput& error) {
		BString text;
		if (is_reserved_field(error.input)) {
			// A name the request writes itself, such as Content-Length, that the add
			// field dialog lets through.
			text << "The field \"" << error.input << "\" is written by the request itself and "
				"cannot be set by hand. Please remove it from the request fields.";
		} else {
			text << "The request field \"" << error.input << "\" is not a valid header field. "
				"Please remove it from the request fields.";
		}
		show_alert(this, "Invalid Field", text.String(), "Ok");
		return;
	} catch (const std::invalid_argument&) {
		// The request applies the same MIME type test as the editor; should they ever
		// disagree, the user still learns which part to correct.
		show_alert(this, "Invalid Mime Type", "The request body of this request has an invalid "
			"custom mimetype. Please correct it.", "Ok");
		return;
	} catch (const BSystemError&) {
		show_alert(this, "Cannot Access File", "The file for the request body of this request "
			"cannot be accessed, please select another file.", "Ok");
		return;
	} catch (const BError& error) {
		show_alert(this, "Invalid Request", error.Message(), "Ok");
		return;
	}
	// The settings of their own (beyond redirections and stop on error) go in too.
	fSettingsView->ApplyTo(request);

	const QString proxyProblem = fSettingsView->ProxyProblem();
	if (!proxyProblem.isEmpty()) {
		show_alert(this, "Invalid Proxy", proxyProblem.toUtf8().constData(), "Ok");
		return;
	}

	// An encrypted client key needs its passphrase: asked without blocking, the
	// request waits here until it comes.
	const BString& keyFile = request.ClientKeyFile().IsEmpty() ? request.ClientCertificateFile()
		: request.ClientKeyFile();
	if (url.Protocol() == "https" && !keyFile.IsEmpty()
		&& TlsContext::IsKeyEncrypted(keyFile.String())) {
		const QString keyPath = to_qstring(std::string_view(keyFile));
		fWaitingRequest.emplace(WaitingRequest{std::move(request), recorded});
		ask_key_passphrase(this, keyPath,
			[this](const BString& passphrase) {
				if (!fWaitingRequest.has_value() || fRequestResult.has_value())
					return;
				WaitingRequest waiting = std::move(*fWaitingRequest);
				fWaitingRequest.reset();
				waiting.request.SetClientKeyPassphrase(passphrase);
				_LaunchRequest(std::move(waiting.request), waiting.recorded);
			},
			[this]() { fWaitingRequest.reset(); });
		return;
	}
	_LaunchRequest(std::move(request), recorded);
}


void
MainWindow::_LaunchRequest(BHttpRequest&& request,
	const BPrivate::Workspace::RequestDraft& recorded)
{
	const BUrl url = request.Url();
	const uint8 maxRedirections = request.MaxRedirections();

	// The body file of the previous request goes now, whatever this one does.
	fBodySaver->Discard();
	fMemoryBody = nullptr;
	fMemoryBodyFields.reset();
	fSaveBodyAction->setEnabled(false);
	if (fSettingsView->SaveBodyToDisk() && !fBodySaver->Begin())
		return;

	BBorrow<BDataIO> target = fBodySaver->Target();
	// What a body in a file keeps in memory is enough for the body view.
	static_assert(SpillingBodyTarget::kKeptWithFile >= BodyExcerpt::kMaxBytes);
	if (!target.HasValue()) {
		fMemoryBody = BExclusiveBorrow<SpillingBodyTarget>(
			new SpillingBodyTarget(fMemoryBodyLimit));
		target = BBorrow<BDataIO>(fMemoryBody);
	}
	// Recorded before it goes out: a crash from here on leaves it in the history
	// without an outcome.
	fHistoryId = fHistory->Record(recorded);
	fStartedAt = std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::steady_clock::now().time_since_epoch()).count();
	fBodyBytes = 0;

	fRequestStopsOnError = request.StopOnError();
	fRequestResult = fSession.Execute(std::move(request), std::move(target), Messenger());
	if (const int limit = fSettingsView->OverallLimitSeconds(); limit > 0)
		fOverallTimer->start(limit * 1000);
	fShownRequestId = fRequestResult->Identity();
	fStatusShown = false;
	fFieldsShown = false;
	fRedirects.Start(url, maxRedirections);

	fUrlControl->setEnabled(false);
	fSendButton->setText(QStringLiteral("Cancel"));
	fStatusView->SetText(QStringLiteral("Processing Request"));
	fStatusView->SetSummary(QString());
	fStatusView->SetCertificateNotVerified(false);
	fProgress->Start();
	fResponseView->Clear();
	_LogRequest(recorded);
}


void
MainWindow::_CancelRequest()
{
	fOverallTimer->stop();
	fSession.Cancel(*fRequestResult);
	fRequestResult.reset();
	fProgress->Finish();
	_RecordOutcome(nullptr, false);

	fUrlControl->setEnabled(true);
	fSendButton->setText(QStringLiteral("Send"));
	fStatusView->SetText(QStringLiteral("Request Cancelled"));
}


void
MainWindow::_CompleteRequest()
{
	fOverallTimer->stop();
	fUrlControl->setEnabled(true);
	fSendButton->setText(QStringLiteral("Send"));

	// From here on the window is idle, whatever the result holds.
	BHttpResult result = std::move(*fRequestResult);
	fRequestResult.reset();

	const bool succeeded = _ShowFinalStatus(result);
	_RecordOutcome(&result, succeeded);
	fProgress->Finish();
	// What arrived before a failure is shown as well.
	const std::optional<BHttpFields> fields = result.PartialFields();
	if (!fFieldsShown && fields.has_value()) {
		fResponseView->SetFields(*fields);
		fFieldsShown = true;
	}
	QString contentEncoding;
	if (succeeded && fields.has_value()) {
		if (const auto coding = fields->FindField("Content-Encoding"); coding != fields->end())
			contentEncoding = to_qstring(coding->Value());
	}
	// Completed: the timing is there at once, also after a failure.
	_ShowTiming(result.Timing(), succeeded, contentEncoding);

	if (fBodySaver->IsReceiving()) {
		// What arrived is offered for saving, also when the request failed.
		fBodySaver->Finish(fRedirects.FinalUrl(), fields.has_value() ? &*fields : nullptr);
		if (fBodySaver->HasFile())
			return;
		// Nothing arrived: no file to save, and the body tab says why: the response
		// has none, Stop on Error did not read it, or the request failed first.
		ResponseBody body;
		body.contentType = content_type_of(fields);
		if (succeeded)
			body.stoppedOnError = _StoppedOnError(result);
		else
			body.partial = true;
		fResponseView->ShowBody(body);
		return;
	}
	if (succeeded)
		_ShowBody(result);
	else
		_ShowPartialBody(result, fields);
}


void
MainWindow::_SaveBodyTo(const entry_ref& directory, const BString& name)
{
	fBodySaver->SaveTo(directory, name);
}


void
MainWindow::_LogRequest(const BPrivate::Workspace::RequestDraft& request)
{
	using BPrivate::Workspace::DraftBody;
	// The log never shows a secret, whether the history remembers them or not.
	const BPrivate::Workspace::RequestDraft marked = without_secrets(request);
	const auto log = [this](const BString& line) {
		BMessage message(UrlEvent::DebugMessage);
		message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugInfo);
		message.AddString(UrlEventData::DebugMessage, line);
		fResponseView->AddDebugMessage(&message);
	};
	log(BString("Request: ") << marked.method << " " << marked.url);
	for (const BPrivate::Workspace::DraftField& field : marked.fields)
		log(BString("Request field: ") << field.name << ": " << field.value);
	if (marked.credentials.has_value()) {
		using Scheme = BPrivate::Workspace::DraftCredentials::Scheme;
		const Scheme scheme = marked.credentials->scheme;
		if (scheme == Scheme::Bearer)
			log(BString("Request credentials: Bearer, token ") << marked.credentials->token);
		else {
			log(BString("Request credentials: ") << (scheme == Scheme::Digest ? "Digest" : "Basic")
				<< ", user \"" << marked.credentials->username << "\", password "
				<< marked.credentials->password);
		}
	}
	switch (marked.body.kind) {
		case DraftBody::Kind::None:
			break;
		case DraftBody::Kind::Text:
			log(BString("Request body: ") << marked.body.mimeType << ", "
				<< static_cast<long long>(marked.body.text.Size()) << " bytes");
			break;
		case DraftBody::Kind::File:
			log(BString("Request body: ") << marked.body.mimeType << ", the file "
				<< marked.body.path);
			break;
	}
}


void
MainWindow::_RecordOutcome(const BHttpResult* result, bool succeeded)
{
	if (fHistoryId == 0)
		return;
	BPrivate::Workspace::HistoryOutcome outcome;
	outcome.totalTime = std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::steady_clock::now().time_since_epoch()).count() - fStartedAt;
	if (result == nullptr)
		outcome.error = "Request Cancelled";
	else if (succeeded) {
		read_result([&]() {
			const BHttpStatus& status = result->Status();
			outcome.statusLine = status.text;
			outcome.statusCode = status.code;
			const BHttpBody& body = result->Body();
			outcome.bodySize = body.text.has_value() ? static_cast<off_t>(body.text->Size())
				: fBodyBytes;
		});
	} else {
		if (const std::optional<BHttpStatus> partial = result->PartialStatus()) {
			outcome.statusLine = partial->text;
			outcome.statusCode = partial->code;
		}
		// A result that is not final yet is not waited for.
		if (result->IsCompleted()) {
			try {
				result->Body();
			} catch (...) {
				outcome.error = failure_text(std::current_exception());
			}
		}
		if (outcome.error.IsEmpty())
			outcome.error = "Request failed";
	}
	fHistory->Finish(fHistoryId, outcome);
	fHistoryId = 0;
}


// --- Observer events ------------------------------------------------------------

bool
MainWindow::_IsShownRequest(const BMessage* message) const
{
	int32 id;
	// Every event of the session names its request; a message without a name is
	// taken to be about the request on display.
	if (message->FindInt32(UrlEventData::Id, &id) != B_OK)
		return true;
	return fShownRequestId.has_value() && *fShownRequestId == id;
}


bool
MainWindow::_IsRequestInFlight(const BMessage* message) const
{
	if (!fRequestResult.has_value())
		return false;
	int32 id;
	if (message->FindInt32(UrlEventData::Id, &id) != B_OK)
		return true;
	return fRequestResult->Identity() == id;
}


void
MainWindow::_ShowStatusIfArrived()
{
	// The session announces the status just before it stores it: never wait for
	// it here. When it is not there yet, the fields event or completion shows it.
	if (fStatusShown || !fRequestResult->HasStatus())
		return;
	const BHttpStatus* status = nullptr;
	if (read_result([&]() { status = &fRequestResult->Status(); })) {
		fStatusView->SetText(to_qstring(status->text));
		fStatusShown = true;
	}
}


void
MainWindow::_ShowFieldsIfArrived()
{
	if (!fRequestResult->HasFields())
		return;
	if (read_result([&]() { fResponseView->SetFields(fRequestResult->Fields()); }))
		fFieldsShown = true;
}


bool
MainWindow::_ShowFinalStatus(const BHttpResult& result)
{
	const BHttpStatus* status = nullptr;
	std::exception_ptr failure;
	// The result is final when its completion event comes; should it not be, it is
	// not waited for.
	if (result.IsCompleted()) {
		try {
			result.Body();
			status = &result.Status();
		} catch (...) {
			// Whatever the request ended with; its text follows the status.
			failure = std::current_exception();
		}
	}
	if (status != nullptr) {
		// Also the status of a request that stop on error ended, which sends no
		// status event.
		fStatusView->SetText(to_qstring(status->text));
		fStatusShown = true;
		for (const QString& detail : fRedirects.Details(*status, result.Fields()))
			fStatusView->AddNote(detail);
		return true;
	}

	const QString error = to_qstring(failure_text(failure));
	if (const std::optional<BHttpStatus> partial = result.PartialStatus()) {
		fStatusView->SetText(to_qstring(partial->text));
		fStatusView->AddDetail(QStringLiteral("failed: ") + error);
	} else if (!error.isEmpty())
		fStatusView->SetText(QStringLiteral("Request failed: ") + error);
	else
		fStatusView->SetText(QStringLiteral("Request failed"));
	return false;
}


void
MainWindow::_NoteCertificateWarning(const BMessage* message)
{
	if (message->what != UrlEvent::DebugMessage
		|| message->GetUInt32(UrlEventData::DebugType, 0) != UrlEventData::DebugWarning)
		return;
	if (BString(message->GetString(UrlEventData::DebugMessage, ""))
			.StartsWith(kCertificateNotVerifiedWarning))
		fStatusView->SetCertificateNotVerified(true);
}


void
MainWindow::_ShowTiming(const BHttpTiming& timing, bool succeeded, const QString& contentEncoding)
{
	fResponseView->SetTiming(timing);
	fStatusView->SetSummary(status_summary(timing, succeeded, contentEncoding));
}


void
MainWindow::_ShowBody(BHttpResult& result)
{
	ResponseBody body;
	const BHttpFields& fields = result.Fields();
	const auto contentType = fields.FindField("Content-Type");
	if (contentType != fields.end())
		body.contentType = BString(contentType->Value());
	const BHttpBody& received = result.Body();
	if (received.text.has_value())
		body.bytes = *received.text;
	else if (fMemoryBody.HasValue()) {
		body.bytes = fMemoryBody->Memory();
		body.totalBytes = static_cast<uint64>(fMemoryBody->Size());
		if (fMemoryBody->Size() > 0) {
			fMemoryBodyFields = fields;
			fSaveBodyAction->setEnabled(true);
		}
	}
	body.stoppedOnError = _StoppedOnError(result);
	fResponseView->ShowBody(body);
}


bool
MainWindow::_StoppedOnError(const BHttpResult& result) const
{
	// A stop on error status ends the request before its fields and body.
	const int16 statusClass = result.Status().StatusClass();
	return fRequestStopsOnError && (statusClass == 400 || statusClass == 500);
}


void
MainWindow::_ShowPartialBody(const BHttpResult& result,
	const std::optional<BHttpFields>& fields)
{
	ResponseBody body;
	const std::optional<BString> collected = result.PartialBody();
	if (collected.has_value())
		body.bytes = *collected;
	else if (fMemoryBody.HasValue()) {
		body.bytes = fMemoryBody->Memory();
		body.totalBytes = static_cast<uint64>(fMemoryBody->Size());
	}
	// Also when nothing arrived: the body tab says that the request failed, where
	// the waiting notice would say it still runs. The error is in the debug log.
	body.contentType = content_type_of(fields);
	body.partial = true;
	fResponseView->ShowBody(body);
}


void
MainWindow::_SaveMemoryBody()
{
	if (fRequestResult.has_value() || !fMemoryBody.HasValue())
		return;
	status_t status = fMemoryBody->SpillAll();
	if (status != B_OK) {
		BString text("There was an error saving the response:\n");
		text << status_text(status);
		show_alert(this, "Error Saving Response", text.String(), "Ok");
		return;
	}
	// The file now waits in the saver, like the file of a body saved to disk: the
	// panel, a second chance and the removal are the saver's.
	fBodySaver->Offer(fMemoryBody->TakeFile(), fRedirects.FinalUrl(),
		fMemoryBodyFields.has_value() ? &*fMemoryBodyFields : nullptr);
	fSaveBodyAction->setEnabled(false);
}
