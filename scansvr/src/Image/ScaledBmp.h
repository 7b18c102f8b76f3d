// BMP page files read at the size they are shown: rows are read a few at a time and scaled as they come,
// so that a page of any admitted size is shown without decoding it whole.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

// The pixel size of the page at path as its header gives it; invalid when the file is not a page
// readBmpScaled reads. The header is checked as readBmpScaled checks it: width and height above 0,
// uncompressed rows of 1, 8 or 24 bits that hold the page's pixels and lie in the file, laid out as the
// programs write pages (a 40-byte information header, the palette and then the rows).
QSize scaledBmpSize(const QString& path);

// The part `region` of the page at path as if the whole page were scaled to `size` (aspect ratio not
// kept), in Format_RGB32 with the region's size. A shown pixel is the average of the page pixels its
// area covers (through the palette at 1 and 8 bits), the nearest page pixel where the page is enlarged.
// Only the page rows and columns under the region are read, a few rows at a time. Null when the file is
// not such a page or cannot be read, or the region lies outside `size`.
QImage readBmpScaled(const QString& path, const QSize& size, const QRect& region);
