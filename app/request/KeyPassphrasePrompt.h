// Asks for the passphrase of an encrypted client key without blocking: a
// window-modal dialog ("keyPassphrase") opened with open(), its text hidden as it
// is typed. The passphrase goes to `accepted` and is kept nowhere else; a
// cancelled prompt calls `rejected`.
#pragma once

#include <Support/String.h>

#include <QString>

#include <functional>

class QInputDialog;
class QWidget;

// Returns the dialog, which deletes itself when it closes (tests answer it).
QInputDialog* ask_key_passphrase(QWidget* parent, const QString& keyFile,
	std::function<void(const BString& passphrase)> accepted, std::function<void()> rejected);
