// The program's one window: method menu, URL field and Send button, the request
// editors in tabs, a status line and the response view. It owns the HTTP session
// and is the one place every message passes through: the user's commands, the
// editors' field updates and the session's observer events. It carries one
// request at a time from Send to the display of its response.
#pragma once

#include "MessageTarget.h"
#include "MethodField.h"
#include "RedirectTrail.h"

#include <RequestDraft.h>

#include <HttpRequest.h>
#include <HttpResult.h>
#include <HttpSession.h>
#include <SpillingBodyTarget.h>

#include <Storage/Entry.h>
#include <Support/Url.h>

#include <QWidget>

#include <memory>
#include <optional>

class CurlActions;
class EnvironmentChooser;
class HistoryPanel;
class QAction;
class QLabel;
class QLineEdit;
class QueryView;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class RequestAuthorizationView;
class RequestBodyView;
class RequestEditors;
class RequestFileActions;
class RequestFieldsView;
class ResponseBodySaver;
class ResponseTabView;
class SettingsView;
class StatusLine;
class TransferProgress;

class MainWindow : public QWidget, public MessageTarget {
	Q_OBJECT

public:
	// Codes of the window's own messages (four-character constants).
	enum : uint32 {
		// The method menu's items (MethodField).
		kGetRequest = MethodField::kGetRequest,
		kHeadRequest = MethodField::kHeadRequest,
		kPostRequest = MethodField::kPostRequest,
		kPutRequest = MethodField::kPutRequest,
		kDeleteRequest = MethodField::kDeleteRequest,
		kConnectRequest = MethodField::kConnectRequest,
		kOptionsRequest = MethodField::kOptionsRequest,
		kTraceRequest = MethodField::kTraceRequest,
		kPatchRequest = MethodField::kPatchRequest,
		kCustomRequest = MethodField::kCustomRequest,
		kSendRequest = 0x53655271,		// 'SeRq'
	};

	static constexpr const char* kDefaultUrl = "https://example.com/";

	MainWindow();
	// Removes a temporary body file that is left, then ends the session with the
	// requests it still holds.
	~MainWindow() override;

	void MessageReceived(BMessage* message) override;
	// How much of a body the window keeps in memory with "Save Response Body to
	// Disk" off (SpillingBodyTarget::kMemoryLimit); from the next request on.
	void SetMemoryBodyLimit(size_t bytes) { fMemoryBodyLimit = bytes; }
	// Asks the application to quit; closing the window ends the program.
	bool QuitRequested();

protected:
	bool event(QEvent* event) override;
	void closeEvent(QCloseEvent* event) override;
	bool eventFilter(QObject* watched, QEvent* event) override;
	void keyPressEvent(QKeyEvent* event) override;

private:
	void _SetupUI();
	QMenuBar* _MakeMenuBar();
	void _Post(uint32 what);
	// Shows the text in the status line, as a notice of a request file, a curl
	// command or the history.
	void _ShowNotice(const QString& text);
	// The debug rows that show the request as it goes out, secrets marked.
	void _LogRequest(const BPrivate::Workspace::RequestDraft& request);
	// The outcome of the request in flight, to its history entry.
	void _RecordOutcome(const BPrivate::Network::BHttpResult* result, bool succeeded);

	void _StartRequest();
	// Hands the request to the session and shows it running; `recorded` is the
	// request as the history and the log keep it.
	void _LaunchRequest(BPrivate::Network::BHttpRequest&& request,
		const BPrivate::Workspace::RequestDraft& recorded);
	void _CancelRequest();
	void _CompleteRequest();
	void _SaveBodyTo(const entry_ref& directory, const BString& name);

	// The handling of an observer event; false when it belongs to no request the
	// window shows (an earlier one), which is then dropped.
	bool _IsShownRequest(const BMessage* message) const;
	bool _IsRequestInFlight(const BMessage* message) const;
	void _ShowStatusIfArrived();
	void _ShowFieldsIfArrived();
	// Shows the final status line, or the error after what arrived; false when
	// the request failed.
	bool _ShowFinalStatus(const BPrivate::Network::BHttpResult& result);
	// Shows the "Certificate not verified" notice when the session warns of it.
	void _NoteCertificateWarning(const BMessage* message);
	void _ShowBody(BPrivate::Network::BHttpResult& result);
	// What arrived of the body of a request that failed, marked as partial, or
	// that nothing did.
	void _ShowPartialBody(const BPrivate::Network::BHttpResult& result,
		const std::optional<BPrivate::Network::BHttpFields>& fields);
	// Whether Stop on Error ended the request at its status, before the body.
	bool _StoppedOnError(const BPrivate::Network::BHttpResult& result) const;
	void _ShowTiming(const BPrivate::Network::BHttpTiming& timing, bool succeeded,
		const QString& contentEncoding);
	void _SaveMemoryBody();

	BPrivate::Network::BHttpSession fSession;
	QLineEdit* fUrlControl;
	QPushButton* fSendButton;
	StatusLine* fStatusView;
	TransferProgress* fProgress;
	RequestFieldsView* fFieldsView;
	RequestAuthorizationView* fAuthorizationView;
	RequestBodyView* fBodyView;
	// "Save Response Body to Disk", "Stop on Error", "Maximum Redirections" and
	// the other settings of the next request.
	SettingsView* fSettingsView;
	ResponseTabView* fResponseView;
	std::optional<BPrivate::Network::BHttpResult> fRequestResult;
	// A request that waits for its client key's passphrase.
	struct WaitingRequest {
		BPrivate::Network::BHttpRequest request;
		BPrivate::Workspace::RequestDraft recorded;
	};
	std::optional<WaitingRequest> fWaitingRequest;
	// The temporary body file, the save panel and the move into place; a child of
	// the window.
	ResponseBodySaver* fBodySaver;
	// Where a body goes with "Save Response Body to Disk" off: memory up to its
	// limit, and past it the whole body in a body file as well, which "Save
	// Response Body..." offers without a second download. Kept until the next
	// request starts or the window closes.
	BPrivate::Network::BExclusiveBorrow<SpillingBodyTarget> fMemoryBody;
	size_t fMemoryBodyLimit = SpillingBodyTarget::kMemoryLimit;
	// The fields of the response whose body fMemoryBody holds, for the name the
	// save panel suggests.
	std::optional<BPrivate::Network::BHttpFields> fMemoryBodyFields;
	QAction* fSaveBodyAction;

	MethodField* fMethodField;
	QueryView* fQueryView;
	EnvironmentChooser* fEnvironments;
	HistoryPanel* fHistory;
	QSplitter* fHistorySplitter;
	QAction* fHistoryAction;
	std::unique_ptr<RequestEditors> fEditors;
	RequestFileActions* fFileActions;
	CurlActions* fCurlActions;
	// The history entry of the request in flight (0: none), when it started and
	// how many body bytes it wrote.
	int64 fHistoryId = 0;
	bigtime_t fStartedAt = 0;
	off_t fBodyBytes = 0;
	QTabWidget* fRequestTabs;
	QSplitter* fSplitter;
	// Ends the request in flight once the overall limit of the settings passed.
	QTimer* fOverallTimer;
	// When the mouse button was last released over Send, in event time.
	std::optional<quint64> fSendReleaseTime;
	// The request whose exchange the response view shows: the one in flight, or
	// the last one started. Events of any other request are dropped.
	std::optional<int32> fShownRequestId;
	// Whether the status line shows a status line of the shown request, and the
	// header list its fields.
	bool fStatusShown = false;
	bool fFieldsShown = false;
	// Whether the request in flight stops at an error status, before its body.
	bool fRequestStopsOnError = false;
	// Where the shown request went: its URL, then each redirect's target.
	RedirectTrail fRedirects;
};
