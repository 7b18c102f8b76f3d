// A record's thumbnail kept as a small JPEG.
#include "Records/Thumbnails.h"

#include <QBuffer>

namespace thumbnails {
namespace {

// Thumbnails are small pictures of scanned pages: this quality keeps them at a few kilobytes each.
constexpr int kQuality = 60;

}  // namespace

QByteArray encode(const QImage& image)
{
    if (image.isNull())
        return QByteArray();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QImage picture = image.allGray() ? image.convertToFormat(QImage::Format_Grayscale8) : image;
    if (!picture.save(&buffer, "JPG", kQuality))
        return QByteArray();
    return bytes;
}

QImage decode(const QByteArray& jpeg)
{
    QImage image;
    if (!jpeg.isEmpty())
        image.loadFromData(jpeg, "JPG");
    return image;
}

}  // namespace thumbnails
