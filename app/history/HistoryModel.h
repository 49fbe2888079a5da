// The History list's model over the history store: newest first, read a page at
// a time as the view scrolls (canFetchMore/fetchMore), never the whole table. A
// filter reads from the newest again; a request recorded or finished in this
// window is put in or updated where it stands.
#pragma once

#include <HistoryStore.h>

#include <QAbstractTableModel>

#include <optional>
#include <vector>

class HistoryModel : public QAbstractTableModel {
	Q_OBJECT

public:
	enum Column { kMethodColumn = 0, kUrlColumn, kStatusColumn, kTimeColumn, kColumnCount };
	static constexpr int kPageSize = 200;

	HistoryModel(BPrivate::Workspace::HistoryStore& store, QObject* parent = nullptr);
	~HistoryModel() override;

	// The entries whose URL, method or status holds the text, from the newest.
	void SetFilter(const QString& filter);
	QString Filter() const { return fFilter; }
	// Reads the first page again (another window may have written).
	void Reload();

	// A request this window recorded, or whose outcome it recorded.
	void EntryRecorded(int64 id);
	void EntryFinished(int64 id);
	// Removes the rows' entries from the store and the list.
	void RemoveRows(std::vector<int> rows);
	void ClearAll();

	int64 IdAt(int row) const;

	bool canFetchMore(const QModelIndex& parent) const override;
	void fetchMore(const QModelIndex& parent) override;
	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	int columnCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	QVariant headerData(int section, Qt::Orientation orientation,
		int role = Qt::DisplayRole) const override;

private:
	// The entry of that identifier when the filter lets it through.
	std::optional<BPrivate::Workspace::HistoryEntry> _Entry(int64 id);

	BPrivate::Workspace::HistoryStore& fStore;
	QString fFilter;
	std::vector<BPrivate::Workspace::HistoryEntry> fEntries;
	bool fAtEnd = true;
};
