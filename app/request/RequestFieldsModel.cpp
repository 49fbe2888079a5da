// The rows of the request fields list as a table model.
#include "RequestFieldsModel.h"

#include "QtStrings.h"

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
	const QModelIndex cell = this->index(index, 1);
	emit dataChanged(cell, cell, {Qt::DisplayRole});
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
	if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
		return QVariant();
	return to_qstring(RowAt(index.row()).FieldText(index.column()));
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
