// The tabbed view of what came back: the response header fields, the body (or a
// notice in its place) and a debug log with one timestamped row per observer
// event of the request. The window fills it; it keeps no request state.
#pragma once

#include "BodyView.h"

#include <Application/Message.h>
#include <HttpFields.h>
#include <HttpTiming.h>

#include <QTabWidget>

class DebugLogModel;
class HeaderFieldsTab;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTreeView;
class TimingView;

class ResponseTabView : public QTabWidget {
	Q_OBJECT

public:
	static constexpr int kColumnWidth = 150;
	static constexpr int kColumnMaxWidth = 1000;

	explicit ResponseTabView(QWidget* parent = nullptr);
	~ResponseTabView() override;

	// Appends one row per field; the rows already there stay. The list shows them
	// sorted by key.
	void SetFields(const BPrivate::Network::BHttpFields& fields);
	// Shows the body as text, up to its first zero byte.
	void SetBody(const BString& body);
	// Shows the card `type`; the body text stays as it is.
	void SetBodyMessage(BodyViewType type);
	// Shows a response's body the way its type asks for (BodyView::Show).
	void ShowBody(const ResponseBody& body);
	// Adds a row for an observer event; a message that is none of the events adds
	// nothing. The row shows up with the list's next batch, at the latest when
	// control returns to the event loop (FlushDebugMessages() forces it).
	void AddDebugMessage(const BMessage* message);
	void FlushDebugMessages();
	// Empties both lists, the body text, the raw headers and the timing, and shows
	// the waiting notice.
	void Clear();
	// Shows the exchange's timing in the Timing tab and its headers as they went
	// over the wire in the Header Fields tab's raw view.
	void SetTiming(const BPrivate::Network::BHttpTiming& timing);

	// The card that is shown.
	BodyViewType CurrentBodyView() const;

signals:
	// The Body tab's button that offers the save panel again.
	void SaveBodyAgainRequested();

private:
	QTreeView* _MakeList(const char* name);

	QTreeView* fHeaderList;
	QStandardItemModel* fHeaderModel;
	QSortFilterProxyModel* fHeaderSortModel;
	BodyView* fBodyCards;
	QTreeView* fDebugList;
	HeaderFieldsTab* fHeaderTab;
	TimingView* fTimingView;
	DebugLogModel* fDebugModel;
	bool fDebugListAtBottom = true;
	bool fDebugScrollPending = false;
};
