// The tabbed view of what came back: the response header fields, the body (or a
// notice in its place) and a debug log with one timestamped row per observer
// event of the request. The window fills it; it keeps no request state.
//
// Ctrl+F opens a find bar beside the tabs that searches the tab in front as the
// text is typed: in the body every match is marked and the current one selected;
// in the lists the matching rows are selected and the current one scrolled to.
#pragma once

#include "BodyView.h"

#include <Application/Message.h>
#include <HttpFields.h>
#include <HttpTiming.h>

#include <QTabWidget>

#include <vector>

class DebugLogModel;
class FindBar;
class HeaderFieldsTab;
class TextPane;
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
	BodyView* Body() const { return fBodyCards; }
	FindBar* Finder() const { return fFindBar; }

	// Opens the find bar for the tab in front.
	void OpenFindBar();

signals:
	// The Body tab's button that offers the save panel again.
	void SaveBodyAgainRequested();

private:
	QTreeView* _MakeList(const char* name);
	void _FollowDebugList();

	// The find bar's search in the tab in front, anew.
	void _Search();
	// The debug rows appended since the search.
	void _SearchNewDebugRows(int first, int last);
	void _Step(int direction);
	void _ShowCurrentMatch();
	void _ClearMatches();
	// What the find bar searches in the page searched: a text, or a list.
	TextPane* _SearchedPane() const;
	QTreeView* _SearchedList() const;
	std::vector<qsizetype> _FindHeaderRows() const;
	void _SelectRows(QTreeView* list, const std::vector<qsizetype>& rows, bool add);

	QTreeView* fHeaderList;
	QStandardItemModel* fHeaderModel;
	QSortFilterProxyModel* fHeaderSortModel;
	BodyView* fBodyCards;
	QTreeView* fDebugList;
	HeaderFieldsTab* fHeaderTab;
	TimingView* fTimingView;
	DebugLogModel* fDebugModel;
	// Whether the debug list shows its last row and keeps doing so as rows come
	// and the list changes size; the user scrolling away ends it.
	bool fDebugFollows = true;

	FindBar* fFindBar;
	// The page searched, the matches in it (text positions or rows, in order)
	// and the current one.
	QWidget* fSearchedPage = nullptr;
	std::vector<qsizetype> fMatches;
	qsizetype fCurrent = -1;
};
