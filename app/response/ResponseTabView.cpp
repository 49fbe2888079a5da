// The response view: header fields, body and debug log.
#include "ResponseTabView.h"

#include "DebugLogModel.h"
#include "FindBar.h"
#include "HeaderFieldsTab.h"
#include "QtStrings.h"
#include "TextPane.h"
#include "TimingView.h"

#include <QDateTime>

#include <algorithm>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeySequence>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

// Builds the models, pages and find bar, then ties them together by signals. Searching shares
// three fields: fSearchedPage is the page last searched, fMatches holds ascending text positions
// or row numbers in it, and fCurrent indexes fMatches or is -1. These numbers mean something only
// for the page and content they were found in, so a change of tab, body or header view with the
// bar open runs _Search() again.
ResponseTabView::ResponseTabView(QWidget* parent)
	:
	QTabWidget(parent)
{
	setObjectName(QStringLiteral("response_view"));

	// Header fields, shown sorted by key.
	fHeaderModel = new QStandardItemModel(0, 2, this);
	fHeaderModel->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
	fHeaderSortModel = new QSortFilterProxyModel(this);
	fHeaderSortModel->setSourceModel(fHeaderModel);
	fHeaderSortModel->setSortCaseSensitivity(Qt::CaseInsensitive);
	fHeaderList = _MakeList("Header Fields");
	fHeaderList->setModel(fHeaderSortModel);
	fHeaderList->setSortingEnabled(true);
	fHeaderList->sortByColumn(0, Qt::AscendingOrder);
	fHeaderList->header()->resizeSection(0, kColumnWidth);
	fHeaderList->header()->resizeSection(1, kColumnWidth);

	fBodyCards = new BodyView(this);
	connect(fBodyCards, &BodyView::SaveAgainRequested, this,
		&ResponseTabView::SaveBodyAgainRequested);

	// Debug log, in arrival order.
	fDebugModel = new DebugLogModel(this);
	fDebugList = _MakeList("Debug");
	fDebugList->setModel(fDebugModel);
	fDebugList->header()->resizeSection(DebugLogModel::kTimestampColumn, kColumnWidth);
	fDebugList->header()->resizeSection(DebugLogModel::kEventColumn, kColumnWidth);
	fDebugList->header()->resizeSection(DebugLogModel::kMessageColumn, 2 * kColumnWidth);
	_FollowDebugList();

	fHeaderTab = new HeaderFieldsTab(fHeaderList, this);
	fTimingView = new TimingView(this);

	addTab(fHeaderTab, QStringLiteral("Header Fields"));
	addTab(fBodyCards, QStringLiteral("Body"));
	addTab(fDebugList, QStringLiteral("Debug"));
	addTab(fTimingView, QStringLiteral("Timing"));

	// The find bar, beside the tabs so that it takes no room from the pages. It is
	// the corner widget only while it is open: the tab view keeps the room of a
	// corner widget also while it is hidden, and the tabs would not fit beside it
	// in a narrow window.
	fFindBar = new FindBar(this);
	QShortcut* find = new QShortcut(QKeySequence::Find, this);
	// The window context lets the keys work wherever the focus is in the window, the find bar's
	// own field included.
	find->setContext(Qt::WindowShortcut);
	connect(find, &QShortcut::activated, this, &ResponseTabView::OpenFindBar);
	// F3 and Shift+F3 also open the bar, then step through the matches.
	for (const auto& [keys, direction] : {std::pair(QKeySequence(Qt::Key_F3), 1),
			std::pair(QKeySequence(Qt::SHIFT | Qt::Key_F3), -1)}) {
		QShortcut* step = new QShortcut(keys, this);
		step->setContext(Qt::WindowShortcut);
		// The init capture gives the lambda its own copy of the direction; a structured binding
		// cannot be captured by name before C++20. On a hidden bar the first press only opens it,
		// because opening already shows a match and a step would skip past that one.
		connect(step, &QShortcut::activated, this, [this, direction = direction]() {
			if (fFindBar->isHidden())
				OpenFindBar();
			else
				_Step(direction);
		});
	}
	connect(fFindBar, &FindBar::SearchChanged, this, &ResponseTabView::_Search);
	connect(fFindBar, &FindBar::NextRequested, this, [this]() { _Step(1); });
	connect(fFindBar, &FindBar::PreviousRequested, this, [this]() { _Step(-1); });
	connect(fFindBar, &FindBar::Closed, this, [this]() {
		// Taking the bar out of the corner also hides it, and the isHidden() tests elsewhere rely
		// on that to stop searching. A list keeps its selected rows, since _ClearMatches() unmarks
		// text panes only.
		setCornerWidget(nullptr, Qt::TopRightCorner);
		_ClearMatches();
		if (QWidget* page = currentWidget())
			page->setFocus(Qt::OtherFocusReason);
	});
	// A hidden bar leaves the search state on the old page; OpenFindBar() searches the new one
	// when the bar comes back.
	connect(this, &QTabWidget::currentChanged, this, [this]() {
		if (!fFindBar->isHidden())
			_Search();
	});
	// New content in the page searched: search it again.
	connect(fBodyCards, &BodyView::Shown, this, [this]() {
		if (!fFindBar->isHidden() && currentWidget() == fBodyCards)
			_Search();
	});
	connect(fDebugModel, &QAbstractItemModel::rowsInserted, this,
		[this](const QModelIndex&, int first, int last) { _SearchNewDebugRows(first, last); });
	// The raw view is searched by text position and the list by row number, so matches found in
	// one are meaningless in the other.
	connect(fHeaderTab, &HeaderFieldsTab::ViewChanged, this, [this]() {
		if (!fFindBar->isHidden() && currentWidget() == fHeaderTab)
			_Search();
	});
}


ResponseTabView::~ResponseTabView() = default;


void
ResponseTabView::SetFields(const BPrivate::Network::BHttpFields& fields)
{
	// Each row is inserted empty and then filled. The sort proxy moves it to its place as the key
	// is set, so the source rows stay in field order.
	for (const auto& field : fields) {
		const int row = fHeaderModel->rowCount();
		fHeaderModel->insertRow(row);
		fHeaderModel->setItem(row, 0, new QStandardItem(to_qstring(field.Name())));
		fHeaderModel->setItem(row, 1, new QStandardItem(to_qstring(field.Value())));
	}
	// The keys widen to the longest, up to the column's maximum: names that begin
	// alike (Access-Control-Allow-...) are told apart.
	QHeaderView* header = fHeaderList->header();
	// The cast is needed because QTreeView makes sizeHintForColumn() protected while the base
	// class has it public. The column only ever widens here: a hint of 1200 gives 1000, a hint of
	// 120 leaves a width of 150 alone.
	const int wanted = std::min(static_cast<QAbstractItemView*>(fHeaderList)->sizeHintForColumn(0), kColumnMaxWidth);
	if (wanted > header->sectionSize(0))
		header->resizeSection(0, wanted);
	if (!fFindBar->isHidden() && currentWidget() == fHeaderTab)
		_Search();
}


void
ResponseTabView::SetBody(const BString& body)
{
	fBodyCards->SetText(body);
}


void
ResponseTabView::SetBodyMessage(BodyViewType type)
{
	fBodyCards->SetCard(type);
}


void
ResponseTabView::ShowBody(const ResponseBody& body)
{
	fBodyCards->Show(body);
}


void
ResponseTabView::AddDebugMessage(const BMessage* message)
{
	// The time is taken on arrival, so a row that is shown later with its batch still carries the
	// moment of its event.
	fDebugModel->Append(QDateTime::currentMSecsSinceEpoch(), *message);
}


void
ResponseTabView::FlushDebugMessages()
{
	fDebugModel->Flush();
}


void
ResponseTabView::Clear()
{
	// Removing the rows keeps the column titles; the model's clear() would drop them too.
	fHeaderModel->removeRows(0, fHeaderModel->rowCount());
	fBodyCards->Clear();
	fDebugModel->MakeEmpty();
	// The next log follows its end again, even if the user had scrolled away in this one.
	fDebugFollows = true;
	fHeaderTab->Clear();
	fTimingView->Clear();
	// The old matches point at rows and text that are gone by now.
	if (!fFindBar->isHidden())
		_Search();
}


void
ResponseTabView::SetTiming(const BPrivate::Network::BHttpTiming& timing)
{
	fHeaderTab->SetTiming(timing);
	fTimingView->SetTiming(timing);
}


BodyViewType
ResponseTabView::CurrentBodyView() const
{
	return fBodyCards->CurrentCard();
}


QTreeView*
ResponseTabView::_MakeList(const char* name)
{
	QTreeView* list = new QTreeView(this);
	list->setObjectName(QString::fromUtf8(name));
	list->setFrameShape(QFrame::NoFrame);
	list->setRootIsDecorated(false);
	list->setItemsExpandable(false);
	// One row's height then stands for all, so a long log need not be measured row by row.
	list->setUniformRowHeights(true);
	// A long name keeps its beginning, by which it is known.
	list->setTextElideMode(Qt::ElideRight);
	list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
	list->setSelectionBehavior(QAbstractItemView::SelectRows);
	QHeaderView* header = list->header();
	// These limits also hold when the user drags a column edge.
	header->setMinimumSectionSize(kColumnWidth);
	header->setMaximumSectionSize(kColumnMaxWidth);
	header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
	return list;
}


void
ResponseTabView::OpenFindBar()
{
	// Has to be read before Open(). With the bar already open the search is not repeated, so the
	// current match stays where it is.
	const bool wasOpen = !fFindBar->isHidden();
	if (cornerWidget(Qt::TopRightCorner) != fFindBar)
		setCornerWidget(fFindBar, Qt::TopRightCorner);
	fFindBar->Open();
	if (!wasOpen)
		_Search();
}


void
ResponseTabView::_FollowDebugList()
{
	// The list follows its last row while the user leaves it there: rows that
	// come, and a list made shorter by its window, move the end into view again.
	QScrollBar* bar = fDebugList->verticalScrollBar();
	// Follows the end exactly while the bar stands at its maximum, whether the user or the code
	// moved it there.
	connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
		fDebugFollows = value >= bar->maximum();
	});
	// A growing range leaves the value alone, so the flag still tells how things stood before the
	// new rows. With value and maximum both 80, a new maximum of 95 moves the bar to 95.
	connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
		if (fDebugFollows && bar->value() != maximum)
			bar->setValue(maximum);
	});
}


void
ResponseTabView::_Search()
{
	// Typing on refines the search where it stands: the current match stays the
	// first one from the place of the last.
	const qsizetype anchor = fSearchedPage == currentWidget() && fCurrent >= 0
		? fMatches[static_cast<size_t>(fCurrent)] : 0;
	// Must come after the anchor is read, since it empties fMatches, and before fSearchedPage
	// changes, since it unmarks the pane of the page named there.
	_ClearMatches();
	const QString needle = fFindBar->Text();
	fSearchedPage = currentWidget();
	// With nothing to find, the selection in a list is left as it was.
	if (needle.isEmpty()) {
		fFindBar->SetCount(-1, 0);
		return;
	}
	const Qt::CaseSensitivity sensitivity = fFindBar->CaseSensitivity();
	// The pane is asked for first: the header tab has one while its raw text is shown, and its
	// rows are searched only otherwise.
	if (TextPane* pane = _SearchedPane())
		fMatches = pane->Search().FindAll(needle, sensitivity);
	else if (fSearchedPage == fHeaderTab)
		fMatches = _FindHeaderRows();
	else if (fSearchedPage == fDebugList)
		fMatches = fDebugModel->FindRows(needle, sensitivity);
	if (fMatches.empty())
		fCurrent = -1;
	else {
		// Takes the first match at or after the anchor, else wraps to the start. With the anchor
		// at 20, matches {4, 35} make 35 current, and {4} makes 4 current.
		const auto from = std::lower_bound(fMatches.begin(), fMatches.end(), anchor);
		fCurrent = from == fMatches.end() ? 0 : from - fMatches.begin();
	}
	_ShowCurrentMatch();
}


void
ResponseTabView::_SearchNewDebugRows(int first, int last)
{
	if (fFindBar->isHidden() || fSearchedPage != fDebugList || fFindBar->Text().isEmpty())
		return;
	// The model's signal names the last new row inclusively, while the search takes an end beyond
	// it: rows 10 to 12 are passed as 10 and 13.
	const std::vector<qsizetype> rows = fDebugModel->FindRows(fFindBar->Text(),
		fFindBar->CaseSensitivity(), first, last + 1);
	if (rows.empty())
		return;
	// New rows lie below all earlier ones, so appending keeps fMatches sorted.
	fMatches.insert(fMatches.end(), rows.begin(), rows.end());
	_SelectRows(fDebugList, rows, true);
	// The first match ever found is shown at once. Later ones only raise the count, so the list
	// does not jump away from the current match.
	if (fCurrent < 0) {
		fCurrent = 0;
		_ShowCurrentMatch();
	} else
		fFindBar->SetCount(fCurrent, static_cast<qsizetype>(fMatches.size()));
}


void
ResponseTabView::_Step(int direction)
{
	// Matches of another page cannot be stepped through. The new search shows its own first match,
	// and that takes the place of the step.
	if (fSearchedPage != currentWidget()) {
		_Search();
		return;
	}
	if (fMatches.empty())
		return;
	const qsizetype count = static_cast<qsizetype>(fMatches.size());
	// Adding the count keeps the sum from going negative: among 3 matches, a step back from 0
	// gives (0 - 1 + 3) % 3 = 2. A step on from 2 gives 0.
	fCurrent = (fCurrent + direction + count) % count;
	_ShowCurrentMatch();
}


void
ResponseTabView::_ShowCurrentMatch()
{
	fFindBar->SetCount(fCurrent, static_cast<qsizetype>(fMatches.size()));
	if (TextPane* pane = _SearchedPane()) {
		pane->ShowMatches(fMatches, fFindBar->Text().size(), fCurrent);
		return;
	}
	QTreeView* list = _SearchedList();
	if (list == nullptr)
		return;
	// Runs without matches as well, where the empty selection clears the rows of the previous
	// search.
	_SelectRows(list, fMatches, false);
	if (fCurrent < 0)
		return;
	const QModelIndex index = list->model()->index(
		static_cast<int>(fMatches[static_cast<size_t>(fCurrent)]), 0);
	// NoUpdate moves the current row alone; otherwise the selection of the other matching rows
	// could be lost.
	list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
	list->scrollTo(index, QAbstractItemView::EnsureVisible);
}


void
ResponseTabView::_ClearMatches()
{
	if (TextPane* pane = _SearchedPane())
		pane->ClearMatches();
	fMatches.clear();
	fCurrent = -1;
}


TextPane*
ResponseTabView::_SearchedPane() const
{
	if (fSearchedPage == fBodyCards)
		return fBodyCards->SearchPane();
	if (fSearchedPage == fHeaderTab && fHeaderTab->IsRawShown())
		return fHeaderTab->RawPane();
	return nullptr;
}


QTreeView*
ResponseTabView::_SearchedList() const
{
	if (fSearchedPage == fHeaderTab && !fHeaderTab->IsRawShown())
		return fHeaderList;
	if (fSearchedPage == fDebugList)
		return fDebugList;
	// The Timing tab ends here and has no pane either, so a search in it finds nothing.
	return nullptr;
}


std::vector<qsizetype>
ResponseTabView::_FindHeaderRows() const
{
	// In the order shown, sorted by key.
	const QString needle = fFindBar->Text();
	const Qt::CaseSensitivity sensitivity = fFindBar->CaseSensitivity();
	std::vector<qsizetype> rows;
	// Counts rows of the sort proxy, not of fHeaderModel, because _ShowCurrentMatch() looks the
	// numbers up in the list's own model.
	for (int row = 0; row < fHeaderSortModel->rowCount(); row++) {
		for (int column = 0; column < fHeaderSortModel->columnCount(); column++) {
			if (fHeaderSortModel->index(row, column).data().toString()
					.contains(needle, sensitivity)) {
				rows.push_back(row);
				// A row matching in both columns counts once; twice would make a step stay on the
				// same row.
				break;
			}
		}
	}
	return rows;
}


void
ResponseTabView::_SelectRows(QTreeView* list, const std::vector<qsizetype>& rows, bool add)
{
	// Runs of neighbouring rows make one range each.
	QItemSelection selection;
	const QAbstractItemModel* model = list->model();
	const int lastColumn = model->columnCount() - 1;
	// Rows {2, 3, 4, 7} become the ranges 2 to 4 and 7 to 7. This relies on the rows being in
	// ascending order.
	for (size_t i = 0; i < rows.size();) {
		size_t end = i + 1;
		while (end < rows.size() && rows[end] == rows[end - 1] + 1)
			end++;
		selection.select(model->index(static_cast<int>(rows[i]), 0),
			model->index(static_cast<int>(rows[end - 1]), lastColumn));
		i = end;
	}
	list->selectionModel()->select(selection, add ? QItemSelectionModel::Select
		: QItemSelectionModel::ClearAndSelect);
}
