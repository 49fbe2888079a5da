// The find bar of the response view: a search field that searches as it is
// typed, a toggle for letter case (off: case does not matter), next and previous
// buttons and the "n of m" count. Enter and F3 go to the next match, Shift with
// them to the previous one; Escape in the bar closes it. These keys are taken
// only while the focus is in the bar, so that Escape elsewhere stays the
// window's.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

class FindBar : public QWidget {
	Q_OBJECT

public:
	explicit FindBar(QWidget* parent = nullptr);

	QString Text() const;
	Qt::CaseSensitivity CaseSensitivity() const;
	// Shows the bar with its text selected and the focus in it.
	void Open();
	// "3 of 17", "No matches", or nothing for an empty search.
	void SetCount(qsizetype current, qsizetype total);

	QLineEdit* Field() const { return fField; }

signals:
	// The text or the case toggle changed.
	void SearchChanged();
	void NextRequested();
	void PreviousRequested();
	void Closed();

public slots:
	void Close();

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;

private:
	QLineEdit* fField;
	QToolButton* fCaseButton;
	QToolButton* fPreviousButton;
	QToolButton* fNextButton;
	QToolButton* fCloseButton;
	QLabel* fCount;
};
