/*
 * Turns encoded photo bytes into a premultiplied image that fits the requested box. The byte count
 * and the reported picture size are checked before the pixels are read, and a failure gives a null
 * image.
 */
#include "ui/components/photo_decode.h"

#include <QBuffer>
#include <QImageReader>

namespace korvelin {

QImage decodeThumbnail(const QByteArray& bytes, QSize box)
{
    if (bytes.isEmpty() || bytes.size() > maxPhotoBytes || box.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty() || full.width() > maxPhotoPixels || full.height() > maxPhotoPixels)
        return {};
    // An EXIF rotation swaps the sides of what is shown.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = turned ? full.transposed() : full;
    QSize target = shown;
    if (shown.width() > box.width() || shown.height() > box.height())
        target = shown.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Scaling happens before the rotation: 4000 x 3000 shown upright in a 100 x 100 box has target
    // 75 x 100, requested as 100 x 75.
    reader.setScaledSize(turned ? target.transposed() : target);
    const QImage image = reader.read();
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace korvelin
