// A record's thumbnail: the first page in the thumbnail's box, kept as a small JPEG.
#pragma once

#include <QByteArray>
#include <QImage>

namespace thumbnails {

// The JPEG a record keeps of image (grey when the image is); empty for a null image or one that did not encode.
QByteArray encode(const QImage& image);
// The picture of a record's JPEG; null when it is empty or does not decode.
QImage decode(const QByteArray& jpeg);

}  // namespace thumbnails
