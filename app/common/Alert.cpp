// Non-blocking one-button alerts.
#include "Alert.h"

#include <QMessageBox>
#include <QPushButton>


QMessageBox*
show_alert(QWidget* parent, const char* title, const char* text, const char* button)
{
	QWidget* window = parent != nullptr ? parent->window() : nullptr;
	QMessageBox* box = new QMessageBox(window);
	box->setAttribute(Qt::WA_DeleteOnClose);
	box->setIcon(QMessageBox::Information);
	box->setWindowTitle(QString::fromUtf8(title));
	box->setText(QString::fromUtf8(text));
	// Plain text: an error text may hold angle brackets that are not markup.
	box->setTextFormat(Qt::PlainText);
	box->addButton(QString::fromUtf8(button), QMessageBox::AcceptRole);
	box->open();
	return box;
}
