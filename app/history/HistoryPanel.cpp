// The History panel.
#include "HistoryPanel.h"

#include "HistoryModel.h"
#include "QtStrings.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace BPrivate::Workspace;


// The store is made in the initializer list because the model reads its first page from it as soon
// as it is constructed below.
HistoryPanel::HistoryPanel(QWidget* parent, const BString& path)
	:
	QWidget(parent),
	fStore(std::make_unique<HistoryStore>(path))
{
	setObjectName(QStringLiteral("historyPanel"));

	fFilter = new QLineEdit(this);
	fFilter->setObjectName(QStringLiteral("historyFilter"));
	fFilter->setPlaceholderText(QStringLiteral("Filter by URL, method or status"));
	fFilter->setClearButtonEnabled(true);

	fModel = new HistoryModel(*fStore, this);
	fList = new QTreeView(this);
	fList->setObjectName(QStringLiteral("historyList"));
	fList->setModel(fModel);
	fList->setRootIsDecorated(false);
	fList->setItemsExpandable(false);
	// Rows of one height spare the view from measuring each of them.
	fList->setUniformRowHeights(true);
	fList->setSelectionMode(QAbstractItemView::ExtendedSelection);
	fList->setSelectionBehavior(QAbstractItemView::SelectRows);
	fList->setTextElideMode(Qt::ElideMiddle);
	fList->setAllColumnsShowFocus(true);
	QHeaderView* header = fList->header();
	header->setStretchLastSection(false);
	header->setSectionResizeMode(HistoryModel::kUrlColumn, QHeaderView::Stretch);
	// The fixed columns are as wide as a sample text plus 16 pixels; the URL column stretches over
	// what they leave.
	const QFontMetrics metrics(font());
	header->resizeSection(HistoryModel::kMethodColumn,
		metrics.horizontalAdvance(QStringLiteral("OPTIONS")) + 16);
	header->resizeSection(HistoryModel::kStatusColumn,
		metrics.horizontalAdvance(QStringLiteral("404 Not Found")) + 16);
	header->resizeSection(HistoryModel::kTimeColumn,
		metrics.horizontalAdvance(QStringLiteral("2000-00-00 00:00:00")) + 16);
	// The list's key events pass through eventFilter() before the list sees them.
	fList->installEventFilter(this);

	fStatusLine = new QLabel(this);
	fStatusLine->setObjectName(QStringLiteral("historyStatus"));
	fStatusLine->setWordWrap(true);
	// Plain text keeps Qt from reading a message of the store as markup.
	fStatusLine->setTextFormat(Qt::PlainText);

	fRememberSecrets = new QCheckBox(QStringLiteral("Remember secrets in history"), this);
	fRememberSecrets->setObjectName(QStringLiteral("rememberSecrets"));
	QLabel* secretsLine = new QLabel(QStringLiteral("Passwords and the values of Authorization, "
		"Proxy-Authorization and Cookie fields are then stored unencrypted in %1.")
		.arg(to_qstring(fStore->Path())), this);
	secretsLine->setObjectName(QStringLiteral("rememberSecretsLine"));
	secretsLine->setWordWrap(true);
	secretsLine->setTextFormat(Qt::PlainText);
	QFont small = secretsLine->font();
	small.setPointSizeF(small.pointSizeF() * 0.9);
	secretsLine->setFont(small);

	fClearButton = new QPushButton(QString::fromUtf8("Clear History\u2026"), this);
	fClearButton->setObjectName(QStringLiteral("clearHistory"));

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(fFilter);
	layout->addWidget(fList, 1);
	layout->addWidget(fStatusLine);
	layout->addWidget(fRememberSecrets);
	layout->addWidget(secretsLine);
	layout->addWidget(fClearButton, 0, Qt::AlignLeft);

	connect(fFilter, &QLineEdit::textChanged, fModel, &HistoryModel::SetFilter);
	// A click comes from the mouse, an activation also from the keyboard; both end in _Restore().
	connect(fList, &QTreeView::clicked, this, &HistoryPanel::_Restore);
	connect(fList, &QTreeView::activated, this, &HistoryPanel::_Restore);
	connect(fRememberSecrets, &QCheckBox::toggled, this,
		[this](bool on) { fStore->SetRememberSecrets(on); });
	connect(fClearButton, &QPushButton::clicked, this, &HistoryPanel::AskToClear);
	// Sets the first state of the line, the filter and the button, in case the history is off from
	// the start.
	_UpdateStatusLine();
}


HistoryPanel::~HistoryPanel() = default;


bool
HistoryPanel::RemembersSecrets() const
{
	return fStore->RemembersSecrets();
}


int64
HistoryPanel::Record(const RequestDraft& request)
{
	// An identifier of 0 means that nothing was recorded, so the list gets no row. The status line
	// is refreshed either way, since the attempt can change what the store reports.
	const int64 id = fStore->Record(request);
	if (id != 0)
		fModel->EntryRecorded(id);
	_UpdateStatusLine();
	return id;
}


void
HistoryPanel::Finish(int64 id, const HistoryOutcome& outcome)
{
	// The store comes first: EntryFinished() reads the entry back from it and would otherwise show
	// the row without its outcome.
	fStore->Finish(id, outcome);
	fModel->EntryFinished(id);
	_UpdateStatusLine();
}


void
HistoryPanel::AskToClear()
{
	// The question is built at the first call and opened again at later ones, so its button is
	// connected once. The window is its parent and deletes it.
	if (fClearQuestion == nullptr) {
		fClearQuestion = new QMessageBox(QMessageBox::Question, QStringLiteral("Clear History"),
			QStringLiteral("Remove every request from the history? This cannot be undone."),
			QMessageBox::NoButton, window());
		fClearQuestion->setObjectName(QStringLiteral("clearHistoryQuestion"));
		fClearQuestion->setTextFormat(Qt::PlainText);
		QPushButton* clear = fClearQuestion->addButton(QStringLiteral("Clear"),
			QMessageBox::DestructiveRole);
		clear->setObjectName(QStringLiteral("confirmClear"));
		QPushButton* cancel = fClearQuestion->addButton(QMessageBox::Cancel);
		// Return then answers with Cancel, and clearing takes a deliberate choice.
		fClearQuestion->setDefaultButton(cancel);
		// open() returns at once, so the clearing happens here when a button is pressed. Any
		// button but "Clear" leaves the history as it is.
		connect(fClearQuestion, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
			if (button != clear)
				return;
			fModel->ClearAll();
			_UpdateStatusLine();
		});
	}
	fClearQuestion->open();
}


bool
HistoryPanel::eventFilter(QObject* watched, QEvent* event)
{
	// Delete belongs to the list while it has the focus, before any shortcut of
	// the window that uses the same key.
	if (watched == fList && (event->type() == QEvent::ShortcutOverride
			|| event->type() == QEvent::KeyPress)) {
		// Both event types let through above are delivered as QKeyEvent, which makes the cast
		// valid.
		QKeyEvent* key = static_cast<QKeyEvent*>(event);
		if (key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace) {
			// Accepting the ShortcutOverride makes Qt send the key on as a KeyPress instead of
			// triggering a shortcut. One press can thus pass here twice, and only the KeyPress
			// removes, or a second removal would follow.
			event->accept();
			if (event->type() == QEvent::KeyPress)
				_RemoveSelected();
			return true;
		}
	}
	return QWidget::eventFilter(watched, event);
}


// The reload resets the model: the list is back to its first page and the selection is gone each
// time the panel is shown.
void
HistoryPanel::showEvent(QShowEvent* event)
{
	// Other windows may have sent requests while the panel was hidden.
	fModel->Reload();
	QWidget::showEvent(event);
}


void
HistoryPanel::_Restore(const QModelIndex& index)
{
	if (!index.isValid())
		return;
	// The row only supplies the identifier; the request itself is read from the store. The status
	// line is updated before the result is looked at, so a failed load can show its reason, and
	// then no signal goes out.
	std::optional<RequestDraft> request = fStore->Load(fModel->IdAt(index.row()));
	_UpdateStatusLine();
	if (request.has_value())
		emit RestoreRequested(*request);
}


void
HistoryPanel::_RemoveSelected()
{
	std::vector<int> rows;
	// selectedRows() gives one index for each selected row, not one for each cell. Their order
	// does not matter, as RemoveRows() sorts them.
	for (const QModelIndex& index : fList->selectionModel()->selectedRows())
		rows.push_back(index.row());
	fModel->RemoveRows(std::move(rows));
	_UpdateStatusLine();
}


// Called after the store has been used, to bring the widgets in line with it. An empty line is
// hidden and takes no room in the layout. With the history off, filtering and clearing are
// disabled, while the list and the check box stay as they are.
void
HistoryPanel::_UpdateStatusLine()
{
	const BString& line = fStore->StatusLine();
	fStatusLine->setText(to_qstring(line));
	fStatusLine->setVisible(!line.IsEmpty());
	const bool on = fStore->IsOn();
	fFilter->setEnabled(on);
	fClearButton->setEnabled(on);
}
