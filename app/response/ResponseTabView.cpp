// The response view: header fields, body and debug log.
#include "ResponseTabView.h"

#include "DebugLogModel.h"
#include "HeaderFieldsTab.h"
#include "QtStrings.h"
#include "TimingView.h"

#include <NetworkMisc.h>

#include <QDateTime>
#include <QHeaderView>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

namespace UrlEvent = BPrivate::Network::UrlEvent;
namespace UrlEventData = BPrivate::Network::UrlEventData;


// " (total unknown)" or " (<total> total)" of the progress rows.
static QString
total_text(const BMessage* message)
{
	const int64 total = message->GetInt64(UrlEventData::TotalBytes, -1);
	if (total == -1)
		return QStringLiteral(" (total unknown)");
	return QStringLiteral(" (") + QString::number(total) + QStringLiteral(" total)");
}


static QString
debug_prefix(uint32 type)
{
	switch (type) {
		case UrlEventData::DebugWarning:
			return QStringLiteral("WARNING: ");
		case UrlEventData::DebugError:
			return QStringLiteral("ERROR: ");
		case UrlEventData::DebugInfo:
			return QStringLiteral("INFO: ");
	}
	return QStringLiteral("UNKNOWN: ");
}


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
	// Follow new rows only while the user looks at the end of the log.
	connect(fDebugModel, &QAbstractItemModel::rowsAboutToBeInserted, this, [this]() {
		const QScrollBar* bar = fDebugList->verticalScrollBar();
		fDebugListAtBottom = bar->value() >= bar->maximum();
	});
	// Scrolling lays out the list at once; deferred, it follows the list's own
	// layout after the insertion instead of adding one.
	connect(fDebugModel, &QAbstractItemModel::rowsInserted, this, [this]() {
		if (fDebugListAtBottom && !fDebugScrollPending) {
			fDebugScrollPending = true;
			QTimer::singleShot(0, this, [this]() {
				fDebugScrollPending = false;
				fDebugList->scrollToBottom();
			});
		}
	});

	fHeaderTab = new HeaderFieldsTab(fHeaderList, this);
	fTimingView = new TimingView(this);

	addTab(fHeaderTab, QStringLiteral("Header Fields"));
	addTab(fBodyCards, QStringLiteral("Body"));
	addTab(fDebugList, QStringLiteral("Debug"));
	addTab(fTimingView, QStringLiteral("Timing"));
}


ResponseTabView::~ResponseTabView() = default;


void
ResponseTabView::SetFields(const BPrivate::Network::BHttpFields& fields)
{
	for (const auto& field : fields) {
		const int row = fHeaderModel->rowCount();
		fHeaderModel->insertRow(row);
		fHeaderModel->setItem(row, 0, new QStandardItem(to_qstring(field.Name())));
		fHeaderModel->setItem(row, 1, new QStandardItem(to_qstring(field.Value())));
	}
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
	const qint64 now = QDateTime::currentMSecsSinceEpoch();
	QString event;
	QString text;
	switch (message->what) {
		case UrlEvent::HostNameResolved:
			event = QStringLiteral("HostNameResolved");
			text = to_qstring(message->GetString(UrlEventData::HostName, ""));
			break;
		case UrlEvent::ConnectionOpened:
			event = QStringLiteral("ConnectionOpened");
			text = QStringLiteral("Connection to server opened");
			break;
		case UrlEvent::UploadProgress:
			event = QStringLiteral("UploadProgress");
			text = QStringLiteral("bytes uploaded: ")
				+ QString::number(message->GetInt64(UrlEventData::NumBytes, -1))
				+ total_text(message);
			break;
		case UrlEvent::ResponseStarted:
			event = QStringLiteral("ResponseStarted");
			text = QStringLiteral("Server started response");
			break;
		case UrlEvent::HttpRedirect:
			event = QStringLiteral("HttpRedirect");
			text = QStringLiteral("Redirect to: ")
				+ to_qstring(message->GetString(UrlEventData::HttpRedirectUrl, ""));
			break;
		case UrlEvent::HttpStatus:
			event = QStringLiteral("HttpStatus");
			text = QStringLiteral("Http Status received: ")
				+ QString::number(message->GetInt16(UrlEventData::HttpStatusCode, 0));
			break;
		case UrlEvent::HttpFields:
			event = QStringLiteral("HttpFields");
			text = QStringLiteral("All Http Fields parsed");
			break;
		case UrlEvent::DownloadProgress:
			event = QStringLiteral("DownloadProgress");
			text = QStringLiteral("bytes downloaded: ")
				+ QString::number(message->GetInt64(UrlEventData::NumBytes, -1))
				+ total_text(message);
			break;
		case UrlEvent::BytesWritten:
			event = QStringLiteral("BytesWritten");
			text = QStringLiteral("Bytes written to output: ")
				+ QString::number(message->GetInt64(UrlEventData::NumBytes, -1));
			break;
		case UrlEvent::RequestCompleted:
			event = QStringLiteral("RequestCompleted");
			text = QStringLiteral("Request completed ")
				+ (message->GetBool(UrlEventData::Success, false)
					? QStringLiteral(" with success") : QStringLiteral(" in error"));
			break;
		case UrlEvent::DebugMessage:
			event = QStringLiteral("DebugMessage");
			text = debug_prefix(message->GetUInt32(UrlEventData::DebugType, 0))
				+ to_qstring(message->GetString(UrlEventData::DebugMessage, ""));
			break;
		default:
			// Not an observer event: no row.
			return;
	}
	fDebugModel->Append(now, event, text);
}


void
ResponseTabView::FlushDebugMessages()
{
	fDebugModel->Flush();
}


void
ResponseTabView::Clear()
{
	fHeaderModel->removeRows(0, fHeaderModel->rowCount());
	fBodyCards->Clear();
	fDebugModel->MakeEmpty();
	fDebugListAtBottom = true;
	fHeaderTab->Clear();
	fTimingView->Clear();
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
	list->setUniformRowHeights(true);
	// A long name keeps its beginning, by which it is known.
	list->setTextElideMode(Qt::ElideRight);
	list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
	list->setSelectionBehavior(QAbstractItemView::SelectRows);
	QHeaderView* header = list->header();
	header->setMinimumSectionSize(kColumnWidth);
	header->setMaximumSectionSize(kColumnMaxWidth);
	header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
	return list;
}
