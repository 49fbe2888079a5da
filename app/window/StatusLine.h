// The status line between the request editors and the response view: one line
// of text (view name "status") that says where the request stands and, once it
// came, the response's status line. A long text is cut off rather than widen the
// window; the full text is its tooltip.
#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

class StatusLine : public QWidget {
	Q_OBJECT

public:
	explicit StatusLine(QWidget* parent = nullptr);
	~StatusLine() override;

	void SetText(const QString& text);
	QString Text() const;

private:
	QLabel* fStatusView;
	QHBoxLayout* fLayout;
};
