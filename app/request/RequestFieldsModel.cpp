// The rows of the request fields list as a table model.
#include "RequestFieldsModel.h"

#include "AddRequestFieldWindow.h"
#include "QtStrings.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>

static const int kColumnCount = 3;


RequestFieldsModel::RequestFieldsModel(QObject* parent)
	:
	QAbstractTableModel(parent)
{
}


RequestFieldsModel::~RequestFieldsModel() = default;


void
RequestFieldsModel::Append(RequestFieldRow row)
{
	const int index = CountRows();
	beginInsertRows(QModelIndex(), index, index);
	fRows.push_back(std::move(row));
	endInsertRows();
}


void
RequestFieldsModel::Remove(int index)
{
	beginRemoveRows(QModelIndex(), index, index);
	fRows.erase(fRows.begin() + index);
	endRemoveRows();
}


void
RequestFieldsModel::SetValue(int index, BString value)
{
	fRows.at(static_cast<size_t>(index)).SetValue(std::move(value));
	_RowChanged(index);
}


void
RequestFieldsModel::MakeEmpty()
{
	beginResetModel();
	fRows.clear();
	endResetModel();
}


int
RequestFieldsModel::rowCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : CountRows();
}


int
RequestFieldsModel::columnCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : kColumnCount;
}


QVariant
RequestFieldsModel::data(const QModelIndex& index, int role) const
{
	if (!index.isValid() || index.row() >= CountRows() || index.column() >= kColumnCount)
		return QVariant();
	const RequestFieldRow& row = RowAt(index.row());
	switch (role) {
		case Qt::DisplayRole:
		case Qt::EditRole:
			return to_qstring(row.FieldText(index.column()));
		case Qt::ToolTipRole:
		{
			const BString reason = row.RefusalReason();
			if (!reason.IsEmpty())
				return to_qstring(reason);
			if (!row.IsEnabled())
				return QStringLiteral("Switched off: not sent with the request");
			return to_qstring(row.FieldText(index.column()));
		}
		case Qt::CheckStateRole:
			if (index.column() == 0 && !row.IsSystem())
				return row.IsEnabled() ? Qt::Checked : Qt::Unchecked;
			return QVariant();
		case Qt::ForegroundRole:
			if (!row.RefusalReason().IsEmpty())
				return QBrush(QColor(0xC0, 0x00, 0x00));
			if (!row.IsEnabled()) {
				return QGuiApplication::palette().brush(QPalette::Disabled,
					QPalette::Text);
			}
			return QVariant();
	}
	return QVariant();
}


bool
RequestFieldsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
	if (!index.isValid() || index.row() >= CountRows())
		return false;
	RequestFieldRow& row = fRows.at(static_cast<size_t>(index.row()));
	if (row.IsSystem())
		return false;

	if (role == Qt::CheckStateRole && index.column() == 0) {
		row.SetEnabled(value.value<Qt::CheckState>() == Qt::Checked);
		_RowChanged(index.row());
		return true;
	}
	if (role != Qt::EditRole || index.column() > 1)
		return false;
	// An edit is held to the rules of the add field dialog; one that breaks them
	// leaves the row as it was.
	const BString text = to_bstring(value.toString());
	const BString& key = index.column() == 0 ? text : row.Key();
	const BString& fieldValue = index.column() == 1 ? text : row.Value();
	if (!is_acceptable_field(std::string_view(key), std::string_view(fieldValue)))
		return false;
	if (index.column() == 0)
		row.SetKey(text);
	else
		row.SetValue(text);
	_RowChanged(index.row());
	return true;
}


Qt::ItemFlags
RequestFieldsModel::flags(const QModelIndex& index) const
{
	Qt::ItemFlags flags = QAbstractTableModel::flags(index);
	if (!index.isValid() || index.row() >= CountRows() || RowAt(index.row()).IsSystem())
		return flags;
	if (index.column() <= 1)
		flags |= Qt::ItemIsEditable;
	if (index.column() == 0)
		flags |= Qt::ItemIsUserCheckable;
	return flags;
}


QVariant
RequestFieldsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
		return QVariant();
	switch (section) {
		case 0:
			return QStringLiteral("Key");
		case 1:
			return QStringLiteral("Value");
		case 2:
			return QStringLiteral("System");
	}
	return QVariant();
}


void
RequestFieldsModel::_RowChanged(int index)
{
	// The marks depend on the whole row.
	emit dataChanged(this->index(index, 0), this->index(index, kColumnCount - 1));
}
