// A body shown as a picture: PNG, JPEG, GIF and WebP through Qt's image readers
// (where Qt has the plugin), SVG through Qt Svg, drawn at its own pixel size or,
// when the tab is smaller, scaled down to fit, never up.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

struct DecodedImage {
	// Null when the bytes do not decode.
	QImage image;
	// The picture's own size: its pixels, or an SVG's default size.
	QSize size;
	// "PNG image, 640 × 480 pixels"
	QString description;
};

// An SVG is drawn at most this large along its longer side.
constexpr int kMaxSvgSide = 4096;

// Decodes the bytes as `format` ("png", "jpeg", "gif", "webp" or "svg"); safe on
// any thread.
DecodedImage decode_image(const QByteArray& bytes, const QByteArray& format);

// Whether decoding takes the window's thread only briefly: small files of few
// pixels. The others are decoded on a worker thread.
bool decodes_quickly(const QByteArray& bytes, const QByteArray& format);


class ImageView : public QWidget {
	Q_OBJECT

public:
	explicit ImageView(QWidget* parent = nullptr);

	void SetImage(const QImage& image);
	const QImage& Image() const { return fImage; }
	// The rectangle the picture is drawn in, in the view's coordinates.
	QRect ShownRect() const;

	QSize sizeHint() const override;

protected:
	void paintEvent(QPaintEvent* event) override;

private:
	QImage fImage;
};
