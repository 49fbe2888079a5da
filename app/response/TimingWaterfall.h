// The waterfall of an exchange: one group per hop of the redirect chain, a
// heading with the hop's method, URL and status, then one horizontal bar per
// phase on a time axis shared by all hops, with the phase's name and its
// duration in milliseconds. Painted with QPainter; it grows as tall as its rows.
#pragma once

#include <HttpTiming.h>

#include <QWidget>

class TimingWaterfall : public QWidget {
	Q_OBJECT

public:
	explicit TimingWaterfall(QWidget* parent = nullptr);
	~TimingWaterfall() override;

	void SetTiming(const BPrivate::Network::BHttpTiming& timing);
	void Clear();

	// The hops drawn, one group each.
	int GroupCount() const { return static_cast<int>(fTiming.hops.size()); }

	QSize sizeHint() const override;
	QSize minimumSizeHint() const override;

protected:
	void paintEvent(QPaintEvent* event) override;

private:
	int _RowHeight() const;
	int _RowCount() const;

	BPrivate::Network::BHttpTiming fTiming;
};
