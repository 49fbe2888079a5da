// The "invalid" mark of a text control: a red frame, set through the dynamic
// property "invalid" that the style sheet below reacts to. Tests read the mark
// back with is_marked_invalid().
#pragma once

class QWidget;

void mark_as_invalid(QWidget* control, bool invalid);
bool is_marked_invalid(const QWidget* control);
