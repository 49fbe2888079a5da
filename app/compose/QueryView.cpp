// The query editor.
#include "QueryView.h"

#include "QtStrings.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

using namespace BPrivate::Workspace;

namespace {

// Keeps a table of keys and values and the query of a URL in step, with fRows[i] always standing
// for table row i. A URL from outside enters through SetUrl(), which parses it and rebuilds the
// table only when the rows differ. An edit or a removal changes fRows first and then goes through
// _Publish(), which writes the rows into fUrl and emits the result. Code that changes the table
// itself blocks its signals, so that only the user's edits reach _ItemChanged().
enum Column { kKeyColumn = 0, kValueColumn = 1 };


bool
same_rows(const std::vector<QueryRow>& a, const std::vector<QueryRow>& b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		// A row counts as having a value when the flag is set or the value is not empty, because
		// _ItemChanged() stores a typed value without setting the flag. So a typed "1" equals a
		// parsed "1", while a key alone and a key with an empty value differ.
		if (a[i].key != b[i].key || a[i].value != b[i].value
			|| (a[i].hasValue || !a[i].value.IsEmpty()) != (b[i].hasValue || !b[i].value.IsEmpty()))
			return false;
	}
	return true;
}

} // namespace


QueryView::QueryView(QWidget* parent)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("Query"));

	fTable = new QTableWidget(0, 2, this);
	fTable->setObjectName(QStringLiteral("queryTable"));
	fTable->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
	fTable->horizontalHeader()->setStretchLastSection(true);
	fTable->verticalHeader()->hide();
	fTable->setSelectionBehavior(QAbstractItemView::SelectRows);
	fTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
		| QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);

	fAddButton = new QPushButton(QStringLiteral("+"), this);
	fAddButton->setObjectName(QStringLiteral("addQueryRow"));
	fAddButton->setToolTip(QStringLiteral("Add a key and value to the query"));
	fRemoveButton = new QPushButton(QStringLiteral("-"), this);
	fRemoveButton->setObjectName(QStringLiteral("removeQueryRow"));
	fRemoveButton->setToolTip(QStringLiteral("Remove the selected rows from the query"));
	fRemoveButton->setEnabled(false);

	QHBoxLayout* buttons = new QHBoxLayout();
	buttons->addWidget(fAddButton);
	buttons->addWidget(fRemoveButton);
	buttons->addStretch(1);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(fTable, 1);
	layout->addLayout(buttons);

	connect(fTable, &QTableWidget::itemChanged, this, &QueryView::_ItemChanged);
	connect(fTable, &QTableWidget::itemSelectionChanged, this,
		[this]() { fRemoveButton->setEnabled(!fTable->selectedItems().isEmpty()); });
	connect(fAddButton, &QPushButton::clicked, this, &QueryView::_AddRow);
	connect(fRemoveButton, &QPushButton::clicked, this, &QueryView::_RemoveRows);
}


QueryView::~QueryView() = default;


void
QueryView::SetUrl(const QString& url)
{
	// Stored even while publishing, so that the next edit starts from the URL that the field now
	// shows.
	fUrl = url;
	if (fPublishing)
		return;
	std::vector<QueryRow> rows = url_query_rows(std::string_view(to_bstring(url)));
	if (same_rows(rows, fRows)) {
		// The same rows, perhaps spelled otherwise: they keep the new spelling.
		for (size_t i = 0; i < rows.size(); i++)
			fRows[i].raw = rows[i].raw;
		return;
	}
	fRows = std::move(rows);
	_Rebuild();
}


void
QueryView::_Rebuild()
{
	// Without the blocker each new item would reach _ItemChanged() as an edit and publish a URL.
	// It also holds back itemSelectionChanged, which is why the remove button is updated by hand
	// at the end.
	const QSignalBlocker blocker(fTable);
	fTable->setRowCount(static_cast<int>(fRows.size()));
	for (size_t i = 0; i < fRows.size(); i++) {
		const int row = static_cast<int>(i);
		fTable->setItem(row, kKeyColumn, new QTableWidgetItem(to_qstring(fRows[i].key)));
		fTable->setItem(row, kValueColumn, new QTableWidgetItem(to_qstring(fRows[i].value)));
	}
	fRemoveButton->setEnabled(!fTable->selectedItems().isEmpty());
}


void
QueryView::_ItemChanged(QTableWidgetItem* item)
{
	const size_t row = static_cast<size_t>(item->row());
	if (row >= fRows.size())
		return;
	BString text = to_bstring(item->text());
	if (item->column() == kKeyColumn)
		fRows[row].key = std::move(text);
	else
		fRows[row].value = std::move(text);
	_Publish();
}


void
QueryView::_AddRow()
{
	// Written as a key alone until it has a value.
	fRows.push_back(QueryRow{BString(), BString(), false, BString()});
	{
		// fRows already has the new row, so the table must gain one too. The blocker ends with
		// this block: the selection made below has to reach the remove button.
		const QSignalBlocker blocker(fTable);
		const int row = fTable->rowCount();
		fTable->insertRow(row);
		fTable->setItem(row, kKeyColumn, new QTableWidgetItem());
		fTable->setItem(row, kValueColumn, new QTableWidgetItem());
	}
	// Nothing is published yet; the first text typed into the row does that through
	// _ItemChanged().
	const int row = fTable->rowCount() - 1;
	fTable->setCurrentCell(row, kKeyColumn);
	fTable->editItem(fTable->item(row, kKeyColumn));
}


void
QueryView::_RemoveRows()
{
	// A selected row gives one item per cell, and the set reduces them to one index in ascending
	// order.
	std::set<int> rows;
	for (const QTableWidgetItem* item : fTable->selectedItems())
		rows.insert(item->row());
	{
		const QSignalBlocker blocker(fTable);
		// Going from the last row up keeps the remaining indexes valid. With rows 1 and 3
		// selected, 3 goes first and 1 is still right; the other way round, the old row 3 would
		// have moved to 2.
		for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
			fTable->removeRow(*row);
			fRows.erase(fRows.begin() + *row);
		}
	}
	fRemoveButton->setEnabled(!fTable->selectedItems().isEmpty());
	_Publish();
}


void
QueryView::_Publish()
{
	const BString url = url_with_query_rows(std::string_view(to_bstring(fUrl)), fRows);
	// The flag covers only what happens during the emit, so the receiver must be connected
	// directly. With a queued connection the URL would come back to SetUrl() after the flag was
	// cleared.
	fPublishing = true;
	emit UrlEdited(to_qstring(url));
	fPublishing = false;
}
