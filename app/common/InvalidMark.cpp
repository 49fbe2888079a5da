// The invalid mark of a text control.
#include "InvalidMark.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

static const char* const kInvalidProperty = "invalid";


void
mark_as_invalid(QWidget* control, bool invalid)
{
	if (is_marked_invalid(control) == invalid && control->property(kInvalidProperty).isValid())
		return;
	control->setProperty(kInvalidProperty, invalid);
	if (control->styleSheet().isEmpty())
		control->setStyleSheet(QStringLiteral("*[invalid=\"true\"] { border: 2px solid #d01c1c; }"));
	// A dynamic property changes no style by itself: re-polish to apply it.
	control->style()->unpolish(control);
	control->style()->polish(control);
	control->update();
}


bool
is_marked_invalid(const QWidget* control)
{
	return control->property(kInvalidProperty).toBool();
}
