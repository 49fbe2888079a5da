// The request fields editor.
#include "RequestFieldsView.h"

#include "AddRequestFieldWindow.h"
#include "FieldMessages.h"
#include "RequestFieldsModel.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using BPrivate::Network::BHttpFields;

static const char* const kCalculatedBySystem = "<calculated by system>";


static QFrame*
make_separator(QFrame::Shape shape, QWidget* parent)
{
	QFrame* separator = new QFrame(parent);
	separator->setFrameShape(shape);
	separator->setFrameShadow(QFrame::Sunken);
	return separator;
}


RequestFieldsView::RequestFieldsView(QWidget* parent)
	:
	QWidget(parent),
	MessageTarget(this)
{
	setObjectName(QStringLiteral("Request Fields"));

	fModel = new RequestFieldsModel(this);
	fListView = new QTreeView(this);
	fListView->setObjectName(QStringLiteral("requestFields"));
	fListView->setModel(fModel);
	fListView->setRootIsDecorated(false);
	fListView->setItemsExpandable(false);
	fListView->setUniformRowHeights(true);
	fListView->setSelectionMode(QAbstractItemView::SingleSelection);
	fListView->setSelectionBehavior(QAbstractItemView::SelectRows);
	fListView->setTextElideMode(Qt::ElideRight);
	fListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
	fListView->setFocusPolicy(Qt::StrongFocus);
	// A user row is edited where it stands: a double click or F2 on its key or
	// value.
	fListView->setEditTriggers(QAbstractItemView::DoubleClicked
		| QAbstractItemView::EditKeyPressed);

	// Column widths from the width of the titles, as the list kit lays them out.
	const QFontMetrics metrics(font());
	const int w = metrics.horizontalAdvance(QStringLiteral("Value")) + 15;
	const int s = metrics.horizontalAdvance(QStringLiteral("System")) + 15;
	QHeaderView* header = fListView->header();
	header->setStretchLastSection(false);
	header->setMinimumSectionSize(std::min(w, s));
	header->resizeSection(0, 2 * w);
	header->resizeSection(1, 4 * w);
	header->resizeSection(2, s);
	// The values take what the window gives beyond that.
	header->setSectionResizeMode(1, QHeaderView::Stretch);
	// The keys widen to their longest, up to their maximum of 4W, so that a name
	// such as Accept-Encoding is read whole.
	const auto fitKeys = [this, w]() {
		QHeaderView* keys = fListView->header();
		const int wanted = std::min(static_cast<QAbstractItemView*>(fListView)->sizeHintForColumn(0), 4 * w);
		if (wanted > keys->sectionSize(0))
			keys->resizeSection(0, wanted);
	};
	connect(fModel, &QAbstractItemModel::rowsInserted, this, fitKeys);
	connect(fModel, &QAbstractItemModel::dataChanged, this, fitKeys);

	const int buttonSize = static_cast<int16>(metrics.ascent() + metrics.descent() + 12);
	fAddButton = new QPushButton(QStringLiteral("+"), this);
	fAddButton->setObjectName(QStringLiteral("plus"));
	fAddButton->setFixedSize(buttonSize, buttonSize);
	fRemoveButton = new QPushButton(QStringLiteral("-"), this);
	fRemoveButton->setObjectName(QStringLiteral("minus"));
	fRemoveButton->setFixedSize(buttonSize, buttonSize);
	fRemoveButton->setEnabled(false);

	QHBoxLayout* buttons = new QHBoxLayout();
	buttons->setSpacing(1);
	buttons->setContentsMargins(1, 1, 1, 1);
	buttons->addWidget(fAddButton);
	buttons->addWidget(fRemoveButton);

	QGridLayout* buttonBar = new QGridLayout();
	buttonBar->setSpacing(0);
	buttonBar->setContentsMargins(0, 0, 0, 0);
	buttonBar->addWidget(make_separator(QFrame::VLine, this), 0, 0);
	buttonBar->addLayout(buttons, 0, 1);
	buttonBar->addWidget(make_separator(QFrame::VLine, this), 0, 2);
	buttonBar->addWidget(make_separator(QFrame::HLine, this), 1, 0, 1, 3);
	buttonBar->setColumnStretch(3, 1);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->setSpacing(0);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(fListView, 1);
	layout->addLayout(buttonBar);

	connect(fAddButton, &QPushButton::clicked, this, [this]() {
		BMessage message(kAddField);
		MessageReceived(&message);
	});
	connect(fRemoveButton, &QPushButton::clicked, this, [this]() {
		BMessage message(kRemoveField);
		MessageReceived(&message);
	});
	// Delete in the list removes the selected row, as "-" does; in a cell being
	// edited the key stays the editor's.
	QAction* remove = new QAction(QStringLiteral("Remove Field"), fListView);
	remove->setObjectName(QStringLiteral("removeField"));
	remove->setShortcut(QKeySequence::Delete);
	remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
	fListView->addAction(remove);
	connect(remove, &QAction::triggered, this, [this]() {
		BMessage message(kRemoveField);
		MessageReceived(&message);
	});
	connect(fListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() {
		BMessage message(kItemSelected);
		MessageReceived(&message);
	});

	Reset();
}


RequestFieldsView::~RequestFieldsView() = default;


void
RequestFieldsView::Reset()
{
	fModel->MakeEmpty();
	// In the order the request writes them.
	fModel->Append(RequestFieldRow("Host", kCalculatedBySystem, true));
	fModel->Append(RequestFieldRow("Accept-Encoding", "gzip", true));
	fModel->Append(RequestFieldRow("Connection", "close", true));
	_UpdateRemoveButton();
}


void
RequestFieldsView::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kItemSelected:
			_UpdateRemoveButton();
			break;

		case kRemoveField:
		{
			const int row = _SelectedRow();
			if (row >= 0 && !fModel->RowAt(row).IsSystem())
				fModel->Remove(row);
			_UpdateRemoveButton();
			break;
		}

		case kAddField:
		{
			QWidget* window = this->window();
			new AddRequestFieldWindow(window->frameGeometry(), Messenger(), window);
			break;
		}

		case ADD_FIELD_MESSAGE:
		{
			BString key;
			BString value;
			if (message->FindString(FIELD_KEY, &key) != B_OK
				|| message->FindString(FIELD_VALUE, &value) != B_OK) {
				break;
			}
			fModel->Append(RequestFieldRow(key.String(), value.String(), false));
			break;
		}

		case ADD_CHANGE_FIELD_MESSAGE:
		{
			BString key;
			BString value;
			uint32 tag;
			// A message without its tag would read as tag 0 and could change the
			// user's own rows; such a message is not one of ours.
			if (message->FindString(FIELD_KEY, &key) != B_OK
				|| message->FindString(FIELD_VALUE, &value) != B_OK
				|| message->FindUInt32(FIELD_TAG, &tag) != B_OK) {
				break;
			}
			bool matched = false;
			for (int row = 0; row < fModel->CountRows(); row++) {
				const RequestFieldRow& field = fModel->RowAt(row);
				if (field.Tag() == tag && field.Key().ICompare(key) == 0) {
					fModel->SetValue(row, value);
					matched = true;
				}
			}
			if (!matched)
				fModel->Append(RequestFieldRow(key.String(), value.String(), tag));
			break;
		}

		case CLEAR_FIELDS_WITH_TAG:
		{
			uint32 tag;
			if (message->FindUInt32(FIELD_TAG, &tag) != B_OK)
				break;
			for (int row = fModel->CountRows() - 1; row >= 0; row--) {
				if (fModel->RowAt(row).Tag() == tag)
					fModel->Remove(row);
			}
			_UpdateRemoveButton();
			break;
		}

		default:
			break;
	}
}


BHttpFields
RequestFieldsView::Fields() const
{
	BHttpFields fields;
	for (int row = 0; row < fModel->CountRows(); row++) {
		const RequestFieldRow& field = fModel->RowAt(row);
		if (!field.IsSystem() && field.IsEnabled())
			fields.AddField(std::string_view(field.Key()), std::string_view(field.Value()));
	}
	return fields;
}


int
RequestFieldsView::CountRows() const
{
	return fModel->CountRows();
}


const RequestFieldRow&
RequestFieldsView::RowAt(int index) const
{
	return fModel->RowAt(index);
}


void
RequestFieldsView::ReplaceUserFields(const std::vector<std::pair<BString, BString>>& fields)
{
	for (int row = fModel->CountRows() - 1; row >= 0; row--) {
		if (!fModel->RowAt(row).IsSystem())
			fModel->Remove(row);
	}
	for (const auto& [key, value] : fields)
		fModel->Append(RequestFieldRow(key.String(), value.String(), false));
	_UpdateRemoveButton();
}


bool
RequestFieldsView::event(QEvent* event)
{
	if (DispatchMessageEvent(event))
		return true;
	return QWidget::event(event);
}


int
RequestFieldsView::_SelectedRow() const
{
	const QModelIndexList selected = fListView->selectionModel()->selectedRows();
	if (selected.isEmpty())
		return -1;
	return selected.first().row();
}


void
RequestFieldsView::_UpdateRemoveButton()
{
	const int row = _SelectedRow();
	fRemoveButton->setEnabled(row >= 0 && !fModel->RowAt(row).IsSystem());
}
