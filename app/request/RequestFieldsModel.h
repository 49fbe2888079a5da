// The rows of the request fields list, in the order they were added, as a table
// model with the columns "Key", "Value" and "System".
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
	QVariant headerData(int section, Qt::Orientation orientation,
		int role = Qt::DisplayRole) const override;

private:
	std::vector<RequestFieldRow> fRows;
};
