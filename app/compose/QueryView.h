// The "Query" tab: the URL's query as a table of keys and values, in step with
// the URL field both ways. Typing in the field rebuilds the rows; editing a row
// rewrites the query in the field, encoding what the user typed, keeping every
// other row's bytes, the order, repeated keys and the fragment.
#pragma once

#include <QueryString.h>

#include <QWidget>

#include <vector>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class QueryView : public QWidget {
	Q_OBJECT

public:
	explicit QueryView(QWidget* parent = nullptr);
	~QueryView() override;

	// The text of the URL field, whenever it changes.
	void SetUrl(const QString& url);

	const std::vector<BPrivate::Workspace::QueryRow>& Rows() const { return fRows; }

signals:
	// The rows were edited: the URL the field shows from now on.
	void UrlEdited(const QString& url);

private:
	void _Rebuild();
	void _ItemChanged(QTableWidgetItem* item);
	void _AddRow();
	void _RemoveRows();
	void _Publish();

	QTableWidget* fTable;
	QPushButton* fAddButton;
	QPushButton* fRemoveButton;
	QString fUrl;
	std::vector<BPrivate::Workspace::QueryRow> fRows;
	// Set while the field takes the URL this view made, which must not come
	// back as a change (it would drop a row still without key and value).
	bool fPublishing = false;
};
