// The method chooser.
#include "MethodField.h"

#include "InvalidMark.h"
#include "QtStrings.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using BPrivate::Network::BHttpMethod;

namespace {

// Drives the method menu from one table that ties each code to its label and, where there is one,
// its standard verb. A click only posts the code; the current method changes when Choose()
// receives it, or when SetMethod() is given a text. Both record the code in fCode through
// _Check(), and Method() and MethodText() read it from there, taking the text control into account
// for a custom method.
struct MethodItem {
	uint32 code;
	const char* label;
	// The standard method of the item; none for PATCH and "Custom…", whose
	// methods are texts.
	std::optional<BHttpMethod::Verb> verb;
};

// The order here is the order in the menu. The codes must differ, since find_item() stops at the
// first match, and the entry for kCustomRequest must stay, since SetMethod() uses it without a
// null check.
const MethodItem kItems[] = {
	{MethodField::kGetRequest, "GET", BHttpMethod::Get},
	{MethodField::kHeadRequest, "HEAD", BHttpMethod::Head},
	{MethodField::kPostRequest, "POST", BHttpMethod::Post},
	{MethodField::kPutRequest, "PUT", BHttpMethod::Put},
	{MethodField::kDeleteRequest, "DELETE", BHttpMethod::Delete},
	{MethodField::kConnectRequest, "CONNECT", BHttpMethod::Connect},
	{MethodField::kOptionsRequest, "OPTIONS", BHttpMethod::Options},
	{MethodField::kTraceRequest, "TRACE", BHttpMethod::Trace},
	{MethodField::kPatchRequest, "PATCH", std::nullopt},
	{MethodField::kCustomRequest, "Custom\u2026", std::nullopt},
};


const MethodItem*
find_item(uint32 code)
{
	for (const MethodItem& item : kItems) {
		if (item.code == code)
			return &item;
	}
	return nullptr;
}


std::optional<BHttpMethod>
method_of(const BString& text)
{
	// The constructor is the test of the method rules: it throws for a text that breaks them, and
	// the caller gets an empty result.
	try {
		return BHttpMethod(std::string_view(text));
	} catch (const BHttpMethod::InvalidMethod&) {
		return std::nullopt;
	}
}

} // namespace


MethodField::MethodField(QWidget* parent, std::function<void(uint32)> post)
	:
	QWidget(parent)
{
	setObjectName(QStringLiteral("methodChooser"));
	fMenu = new QMenu(this);
	fMenu->setObjectName(QStringLiteral("methodMenu"));
	fGroup = new QActionGroup(fMenu);
	fGroup->setExclusive(true);
	for (const MethodItem& item : kItems) {
		if (item.code == kCustomRequest)
			fMenu->addSeparator();
		QAction* action = fMenu->addAction(QString::fromUtf8(item.label));
		action->setCheckable(true);
		action->setData(static_cast<uint>(item.code));
		// The checked item, the button's first text and the initial value of fCode all say GET and
		// have to be changed together.
		action->setChecked(item.code == kGetRequest);
		fGroup->addAction(action);
		const uint32 code = item.code;
		// triggered comes from the user's choice and not from setChecked(), so marking an item in
		// _Check() does not post its code again. The lambda copies `post` because the parameter
		// ends with the constructor.
		connect(action, &QAction::triggered, this, [post, code]() { post(code); });
	}
	fButton = new QPushButton(QStringLiteral("GET"), this);
	fButton->setObjectName(QStringLiteral("methodField"));
	fButton->setMenu(fMenu);

	fCustomControl = new QLineEdit(this);
	fCustomControl->setObjectName(QStringLiteral("customMethod"));
	fCustomControl->setPlaceholderText(QStringLiteral("Method"));
	fCustomControl->setToolTip(QStringLiteral("Any token: letters, digits and !#$%&'*+-.^_`|~"));
	fCustomControl->setMaximumWidth(fCustomControl->fontMetrics().horizontalAdvance(
		QStringLiteral("MMMMMMMMMM")));
	fCustomControl->hide();
	connect(fCustomControl, &QLineEdit::textChanged, this, [this]() { _ValidateCustom(); });

	QHBoxLayout* layout = new QHBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(fButton);
	layout->addWidget(fCustomControl);
}


MethodField::~MethodField() = default;


bool
MethodField::IsMethodCode(uint32 code)
{
	return find_item(code) != nullptr;
}


void
MethodField::Choose(uint32 code)
{
	const MethodItem* item = find_item(code);
	if (item == nullptr)
		return;
	_Check(code);
	fButton->setText(QString::fromUtf8(item->label));
	const bool custom = code == kCustomRequest;
	fCustomControl->setVisible(custom);
	if (custom) {
		// The text may be left from an earlier use and need not change now, so no textChanged
		// would refresh the mark.
		_ValidateCustom();
		fCustomControl->setFocus(Qt::OtherFocusReason);
		fCustomControl->selectAll();
	}
}


void
MethodField::SetMethod(std::string_view method)
{
	for (const MethodItem& item : kItems) {
		// The comparison is exact, so "GET" picks its item while "get" becomes a custom method.
		// The custom item is passed over because its label is not a method.
		if (item.code != kCustomRequest && method == item.label) {
			Choose(item.code);
			return;
		}
	}
	fCustomControl->setText(to_qstring(method));
	// Done without Choose(), which would move the focus to the text control and select its text;
	// filling in a kept request should leave the focus where it is.
	_Check(kCustomRequest);
	fButton->setText(QString::fromUtf8(find_item(kCustomRequest)->label));
	fCustomControl->show();
	_ValidateCustom();
}


std::optional<BHttpMethod>
MethodField::Method() const
{
	// find_item() cannot return null here: fCode starts as kGetRequest and _Check() is only called
	// with codes from the table. PATCH has no verb and goes through its text, like a custom
	// method.
	if (const MethodItem* item = find_item(fCode); item->verb.has_value())
		return BHttpMethod(*item->verb);
	return method_of(MethodText());
}


BString
MethodField::MethodText() const
{
	if (fCode == kCustomRequest)
		return to_bstring(fCustomControl->text());
	return find_item(fCode)->label;
}


void
MethodField::_Check(uint32 code)
{
	fCode = code;
	// Checking one action unchecks the others, because the group is exclusive.
	for (QAction* action : fGroup->actions()) {
		if (action->data().toUInt() == code)
			action->setChecked(true);
	}
}


void
MethodField::_ValidateCustom()
{
	mark_as_invalid(fCustomControl, !method_of(to_bstring(fCustomControl->text())).has_value());
}
