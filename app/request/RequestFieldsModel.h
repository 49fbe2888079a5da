// The rows of the request fields list, in the order they were added, as a table
// model with the columns "Key", "Value" and "System". A user row is edited in
// place (its key and value, held to the add field dialog's rules) and has a
// check box in its first column that switches it off without removing it; a row
// the request would refuse is shown in red, its tooltip saying why.
#pragma once

#include "RequestFieldRow.h"

#include <QAbstractTableModel>

#include <vector>

class RequestFieldsModel : public QAbstractTableModel {
	Q_OBJECT

public:
	explicit RequestFieldsModel(QObject* parent = nullptr);
	~RequestFieldsModel() override;

	int CountRows() const { return static_cast<int>(fRows.size()); }
	const RequestFieldRow& RowAt(int index) const { return fRows.at(static_cast<size_t>(index)); }

	void Append(RequestFieldRow row);
	void Remove(int index);
	void SetValue(int index, BString value);
	void MakeEmpty();

	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	int columnCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole)
		override;
	Qt::ItemFlags flags(const QModelIndex& index) const override;
	QVariant headerData(int section, Qt::Orientation orientation,
		int role = Qt::DisplayRole) const override;

private:
	void _RowChanged(int index);

	std::vector<RequestFieldRow> fRows;
};
