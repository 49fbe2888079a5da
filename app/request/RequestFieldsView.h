// The "Request Fields" editor: one list of every header field the request will
// carry. The user adds rows through the add field dialog, edits them in place,
// switches them off and removes them; system rows (Host, Accept-Encoding,
// Connection, and those the authorization and body editors announce) follow the
// editors' messages and never become request fields.
#pragma once

#include "MessageTarget.h"
#include "RequestFieldRow.h"

#include <HttpFields.h>

#include <QWidget>

#include <utility>
#include <vector>

class QPushButton;
class QTreeView;
class RequestFieldsModel;

class RequestFieldsView : public QWidget, public MessageTarget {
	Q_OBJECT

public:
	// Codes of the view's own messages (four-character constants).
	enum : uint32 {
		kAddField = 0x41646446,		// 'AddF', the "+" button
		kRemoveField = 0x52656D46,	// 'RemF', the "-" button
		kItemSelected = 0x4974656D,	// 'Item', the list's selection changed
	};

	explicit RequestFieldsView(QWidget* parent = nullptr);
	~RequestFieldsView() override;

	// Empties the list and puts in the default system rows, "Host",
	// "Accept-Encoding" and "Connection". The constructor calls it; nothing else
	// needs to.
	void Reset();

	// ADD_FIELD_MESSAGE, ADD_CHANGE_FIELD_MESSAGE, CLEAR_FIELDS_WITH_TAG and the
	// view's own codes; anything else is ignored.
	void MessageReceived(BMessage* message) override;

	// The user rows that are switched on, in list order, as request fields. Throws
	// BHttpFields::InvalidInput when a row's key or value breaks the field rules
	// (the add field dialog lets no such row in).
	BPrivate::Network::BHttpFields Fields() const;

	int CountRows() const;
	const RequestFieldRow& RowAt(int index) const;

	// Replaces the user rows with these, in this order, as a kept request had
	// them; the system rows stay. No check: a field that breaks the rules is
	// refused when the request is sent.
	void ReplaceUserFields(const std::vector<std::pair<BString, BString>>& fields);

protected:
	bool event(QEvent* event) override;

private:
	int _SelectedRow() const;
	void _UpdateRemoveButton();

	QTreeView* fListView;
	RequestFieldsModel* fModel;
	QPushButton* fAddButton;
	QPushButton* fRemoveButton;
};
