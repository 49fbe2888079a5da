// The Timing tab of the response view: the waterfall of the exchange, the same
// numbers as text that can be selected and copied, and for HTTPS a Connection
// section with the peer, the TLS parameters and the certificate chain as the
// peer presented it.
#pragma once

#include <HttpTiming.h>

#include <QWidget>

class QGroupBox;
class QPlainTextEdit;
class TimingWaterfall;

class TimingView : public QWidget {
	Q_OBJECT

public:
	explicit TimingView(QWidget* parent = nullptr);
	~TimingView() override;

	void SetTiming(const BPrivate::Network::BHttpTiming& timing);
	void Clear();

	const BPrivate::Network::BHttpTiming& Timing() const { return fTiming; }

private:
	BPrivate::Network::BHttpTiming fTiming;
	TimingWaterfall* fWaterfall;
	QPlainTextEdit* fText;
	QGroupBox* fConnection;
	QPlainTextEdit* fConnectionText;
};
