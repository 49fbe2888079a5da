// One-button alerts that never block: the box is opened window-modal over the
// parent's window, and the caller goes on at once. It deletes itself when closed.
#pragma once

class QMessageBox;
class QWidget;

// Opens an information box with the title, the text and one button, and returns
// it (tests read it; nobody else needs to keep it).
QMessageBox* show_alert(QWidget* parent, const char* title, const char* text, const char* button);
