// Decoding a body as a picture and drawing it.
#include "BodyImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// Turns the bytes of a response body into a picture and paints it. decodes_quickly() judges the
// cost by byte count and pixel count, so that a caller can choose between decoding at once and
// decoding on another thread; decode_image() does the work and gives back a null image on failure.
// ImageView then keeps the image and works out its rectangle again at each paint, so a resize
// needs no new decoding.
constexpr qsizetype kQuickBytes = 1024 * 1024;
// Drawing an SVG costs more than its size says.
constexpr qsizetype kQuickSvgBytes = 256 * 1024;
constexpr qint64 kQuickPixels = 2 * 1024 * 1024;

} // namespace


DecodedImage
decode_image(const QByteArray& bytes, const QByteArray& format)
{
	DecodedImage decoded;
	QString name = QString::fromLatin1(format).toUpper();
	if (format == "svg") {
		QSvgRenderer renderer(bytes);
		const QSize size = renderer.defaultSize();
		if (!renderer.isValid() || size.isEmpty())
			return decoded;
		// The cap applies to the drawn image alone; the reported size stays the SVG's own. A
		// default size of 8192 × 2048 is drawn at 4096 × 1024 and still described as 8192 × 2048.
		const QSize drawn = size.width() > kMaxSvgSide || size.height() > kMaxSvgSide
			? size.scaled(kMaxSvgSide, kMaxSvgSide, Qt::KeepAspectRatio) : size;
		QImage image(drawn, QImage::Format_ARGB32_Premultiplied);
		// A new QImage holds uninitialised pixels: without this, whatever the SVG leaves unpainted
		// would show as noise.
		image.fill(Qt::transparent);
		QPainter painter(&image);
		renderer.render(&painter);
		painter.end();
		decoded.image = image;
		decoded.size = size;
	} else {
		QBuffer buffer;
		buffer.setData(bytes);
		buffer.open(QIODevice::ReadOnly);
		QImageReader reader(&buffer, format);
		const QImage image = reader.read();
		if (image.isNull())
			return decoded;
		// The server's type may be wrong; the reader then says what it found.
		if (!reader.format().isEmpty())
			name = QString::fromLatin1(reader.format()).toUpper();
		decoded.image = image;
		decoded.size = image.size();
	}
	decoded.description = QStringLiteral("%1 image, %2 \u00d7 %3 pixels")
		.arg(name).arg(decoded.size.width()).arg(decoded.size.height());
	return decoded;
}


bool
decodes_quickly(const QByteArray& bytes, const QByteArray& format)
{
	if (format == "svg")
		return bytes.size() <= kQuickSvgBytes;
	if (bytes.size() > kQuickBytes)
		return false;
	QBuffer buffer;
	buffer.setData(bytes);
	buffer.open(QIODevice::ReadOnly);
	QImageReader reader(&buffer, format);
	// The header alone; a size that cannot be read makes the decoding fail fast.
	const QSize size = reader.size();
	// An unreadable size is -1 × -1, whose product of 1 passes the limit. The cast makes the
	// multiplication 64-bit, since large dimensions could overflow an int.
	return static_cast<qint64>(size.width()) * size.height() <= kQuickPixels;
}


ImageView::ImageView(QWidget* parent)
	:
	QWidget(parent)
{
	setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}


void
ImageView::SetImage(const QImage& image)
{
	fImage = image;
	update();
}


QRect
ImageView::ShownRect() const
{
	if (fImage.isNull())
		return QRect();
	QSize size = fImage.size();
	if (size.width() > width() || size.height() > height())
		size.scale(this->size(), Qt::KeepAspectRatio);
	return QRect(QPoint(0, 0), size);
}


QSize
ImageView::sizeHint() const
{
	return fImage.isNull() ? QSize(100, 100) : fImage.size();
}


void
ImageView::paintEvent(QPaintEvent*)
{
	if (fImage.isNull())
		return;
	QPainter painter(this);
	painter.setRenderHint(QPainter::SmoothPixmapTransform);
	painter.drawImage(ShownRect(), fImage);
}
