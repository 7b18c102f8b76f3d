// The preview canvas of the scan settings with its rulers and selection.
#include "Gui/CustomWidget/RulerWidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Gui/CustomWidget/SelectionHandles.h"
#include "Gui/CustomWidget/WidgetResources.h"
#include "Util/Logger.h"

// Paints a scan preview with two rulers and lets the user move, resize or draw a selection on it.
// The selection is kept in canvas pixels, with the paper starting one ruler band in from the left
// and top; the paper's size in pixels and its extent in the current unit convert it to and from
// scan units. Changes of unit, size or offset go through updateScalePoints(), which renews ticks,
// extents and smallest selection together. A mouse press fixes the drag region, moves edit the
// selection, and the release reports it in scan units.
double RulerWidget::minWidth = 0;
// Both minimums are one inch in canvas pixels. They are static, so all rulers share them and the
// last one to recompute them sets the value.
double RulerWidget::minHeight = 0;

namespace {

const double Band = 19;  // ruler thickness; the paper area starts here on both axes
const int BandPixels = 19;
const char* const FlatbedPicture = ":/res/res/preview.bmp";
const char* const NoPreviewPicture = ":/res/res/disPreview.png";

// Nearest whole number, halves upwards.
double roundUp(double v)
{
    // Halves go up for negative values too: -2.5 gives -2, where std::round would give -3.
    return std::floor(v + 0.5);
}

}  // namespace

RulerWidget::RulerWidget(QWidget* parent)
    : QWidget(parent)
{
    initWidgetResources();
    // Registering the type lets it travel as an argument of queued signals.
    qRegisterMetaType<RulerWidget::PreviewData>("RulerWidget::PreviewData");
    setWindowFlag(Qt::FramelessWindowHint);
    // Without tracking, move events arrive only while a button is down, and the hover region that
    // a press relies on would be stale.
    setMouseTracking(true);
    m_image = QImage(FlatbedPicture);
}

// Guards the conversions in both directions, which divide by the area or by the extent. toScanX(),
// toScanY() and pixelRect() do not check for themselves, so callers ask here first.
bool RulerWidget::canConvert() const
{
    return m_dpi > 0 && m_maxHori > 0 && m_maxVert > 0 && m_areaWidth > 0 && m_areaHeight > 0;
}

double RulerWidget::toScanX(double c) const
{
    // The band is taken off before scaling: on an area 400 pixels wide standing for 216 mm, canvas
    // position 219 gives 200 / 400 * 216 = 108 mm.
    return (c - Band) / m_areaWidth * m_maxHori;
}

double RulerWidget::toScanY(double c) const
{
    return (c - Band) / m_areaHeight * m_maxVert;
}

// The order matters: the rectangle is given in the new unit, so it can be converted only after the
// resolution and unit have set the extents. setDpi() still runs under the previous unit, and
// setUnit() then picks up the pixel extents it computed.
void RulerWidget::setValue(PreviewData value)
{
    m_value = value;
    setDpi(static_cast<short>(value.dpi.x));
    setUnit(value.unit);
    setSrc(value.src);
    setStatus(value.status);
    setSelectRect(value.rect);
}

// Converts each edge, adds the offset and cuts off the fraction; for positive positions an offset
// of 0.5 rounds to the nearest pixel. The size is the difference of the rounded edges, so position
// and size always agree.
QRectF RulerWidget::pixelRect(double offset) const
{
    const double x0 = std::trunc(toScanX(m_selectRect.left()) + offset);
    const double y0 = std::trunc(toScanY(m_selectRect.top()) + offset);
    const double x1 = std::trunc(toScanX(m_selectRect.right()) + offset);
    const double y1 = std::trunc(toScanY(m_selectRect.bottom()) + offset);
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

void RulerWidget::setDpi(short dpi)
{
    m_dpi = dpi;
    // Only whole pixels count: 216 mm at 300 dpi is 2551.18, which becomes 2551.
    m_maxPixelHori = std::trunc(m_mmExtent.width() * dpi / 25.4);
    m_maxPixelVert = std::trunc(m_mmExtent.height() * dpi / 25.4);
    if (m_maxPixelHori > 0 && m_maxPixelVert > 0) {
        // Resolution over extent is the share of the paper taken by one inch: 300 / 2551 of a 400
        // pixel area is about 47 canvas pixels.
        minWidth = dpi / m_maxPixelHori * m_areaWidth;
        minHeight = dpi / m_maxPixelVert * m_areaHeight;
    }
    // One tick every half inch; with a label on every fourth tick, 300 dpi gives ticks 150 apart
    // and labels at 600, 1200 and so on.
    m_pixelStep = dpi * 0.5;
    // Inch and millimetre rulers do not depend on the resolution; the pixel extents stay stored
    // for a later switch of unit.
    if (m_unit != kovrel::PaperUnit::Pixel)
        return;
    m_maxHori = m_maxPixelHori;
    m_maxVert = m_maxPixelVert;
    buildTicks(m_pixelStep, 4, m_maxPixelHori, m_areaWidth, width(), true);
    buildTicks(m_pixelStep, 4, m_maxPixelVert, m_areaHeight, height(), false);
    update();
    // A user-drawn area is reported again in pixels of the new resolution.
    if (m_paper == kovrel::PaperType::Manual && canConvert())
        emit resizeSelectRectSign(pixelRect(0.5));
}

// The selection keeps its canvas position, so the same area simply reads in the new unit
// afterwards.
void RulerWidget::setUnit(kovrel::PaperUnit const& unit)
{
    m_unit = unit;
    updateScalePoints();
    update();
}

void RulerWidget::setSrc(kovrel::ScanSrc const& source)
{
    m_source = source;
}

void RulerWidget::setPaper(kovrel::PaperType paper)
{
    m_paper = paper;
}

void RulerWidget::setStatus(PreViewStatus status)
{
    m_status = status;
}

// Only the extents are stored here. Call setDpi() afterwards for the pixel extents, and setUnit()
// or a resize for the ticks and conversions.
void RulerWidget::setIsSupportA3(bool on)
{
    m_isSupportA3 = on;
    if (on) {
        m_maxMmHori = 297;
        m_maxMmVert = 432;
        m_maxInchHori = 11.69;
        m_maxInchVert = 17.0;
    } else {
        m_maxMmHori = 216;
        m_maxMmVert = 297;
        m_maxInchHori = 8.27;
        m_maxInchVert = 11.69;
    }
    m_mmExtent = QSizeF(m_maxMmHori, m_maxMmVert);
}

void RulerWidget::setScaleFactor(double factor)
{
    m_scaleFactor = factor;
}

// The factor applies to the base size, not the present one, so calling it twice with 1.5 still
// gives 1.5 times. The selection and the previewed page keep their place on the paper.
void RulerWidget::resize(double factor)
{
    m_scaleFactor = factor;
    const double newWidth = m_baseWidth * factor;
    const double newHeight = m_baseHeight * factor;
    // The widget takes its new size first, because updateScalePoints() reads width() and height()
    // as the limits for the ticks.
    setFixedSize(static_cast<int>(roundUp(newWidth)), static_cast<int>(roundUp(newHeight)));
    const double oldWidth = m_areaWidth;
    const double oldHeight = m_areaHeight;
    m_areaWidth = newWidth - Band - 1;
    m_areaHeight = newHeight - Band - 1;
    updateScalePoints();
    // Without an earlier area there is no scale to convert from, and the divisions below would be
    // by zero.
    if (oldWidth <= 0 || oldHeight <= 0)
        return;
    auto rescale = [&](QRectF& rect) {
        // Only the distance from the band scales: when the area grows from 400 to 800, a left edge
        // at 119 goes to 100 / 400 * 800 + 19 = 219.
        const double left = (rect.left() - Band) / oldWidth * m_areaWidth + Band;
        const double right = (rect.right() - Band) / oldWidth * m_areaWidth + Band;
        const double top = (rect.top() - Band) / oldHeight * m_areaHeight + Band;
        const double bottom = (rect.bottom() - Band) / oldHeight * m_areaHeight + Band;
        rect = QRectF(QPointF(left, top), QPointF(right, bottom));
    };
    rescale(m_selectRect);
    if (m_isPreview)
        rescale(m_previewRect);
}

// Unlike the overload taking a factor, this one leaves the selection and preview rectangles at
// their canvas coordinates and does not change the stored factor.
void RulerWidget::resize(QSize const& size)
{
    setFixedSize(size);
    KLOG_INFO("width: %d, height:%d", size.width(), size.height());
    m_areaWidth = size.width() - Band;
    m_areaHeight = size.height() - Band;
    updateScalePoints();
}

// The offset is baked into the tick points, so they are rebuilt here and not just repainted. This
// one shifts the vertical ruler sideways; setScaleOffset_Y() shifts the horizontal ruler down.
void RulerWidget::setScaleOffset_X(int offset)
{
    m_scaleOffsetX = offset;
    updateScalePoints();
    update();
}

void RulerWidget::setScaleOffset_Y(int offset)
{
    m_scaleOffsetY = offset;
    updateScalePoints();
    update();
}

void RulerWidget::setMinimum(double unitsPerInch, double extentHori, double extentVert)
{
    if (extentHori <= 0 || extentVert <= 0)
        return;
    // One inch in canvas pixels, whatever the unit: 25.4 of 216 mm on a 400 pixel area gives about
    // 47. With an empty extent the previous minimum stays.
    minWidth = unitsPerInch / extentHori * m_areaWidth;
    minHeight = unitsPerInch / extentVert * m_areaHeight;
}

// Ticks, extents and minimum have to change together, since painting uses the first, the
// conversions the second and dragging the third.
void RulerWidget::updateScalePoints()
{
    switch (m_unit) {
    case kovrel::PaperUnit::Pixel:
        buildTicks(m_pixelStep, 4, m_maxPixelHori, m_areaWidth, width(), true);
        buildTicks(m_pixelStep, 4, m_maxPixelVert, m_areaHeight, height(), false);
        m_maxHori = m_maxPixelHori;
        m_maxVert = m_maxPixelVert;
        setMinimum(m_dpi, m_maxPixelHori, m_maxPixelVert);
        break;
    case kovrel::PaperUnit::Inch:
        buildTicks(m_inchStep, 2, m_maxInchHori, m_areaWidth, width(), true);
        buildTicks(m_inchStep, 2, m_maxInchVert, m_areaHeight, height(), false);
        m_maxHori = m_maxInchHori;
        m_maxVert = m_maxInchVert;
        setMinimum(1.0, m_maxInchHori, m_maxInchVert);
        break;
    case kovrel::PaperUnit::Millimetre:
        buildTicks(m_mmStep, 10, m_maxMmHori, m_areaWidth, width(), true);
        buildTicks(m_mmStep, 10, m_maxMmVert, m_areaHeight, height(), false);
        m_maxHori = m_maxMmHori;
        m_maxVert = m_maxMmVert;
        setMinimum(25.4, m_maxMmHori, m_maxMmVert);
        break;
    }
}

void RulerWidget::buildTicks(double step, int period, double extent, double area, int limit, bool horizontal)
{
    QVector<QPointF>& points = horizontal ? m_horiPoints : m_vertPoints;
    QVector<QString>& labels = horizontal ? m_horiLabels : m_vertLabels;
    points.clear();
    labels.clear();
    // No extent or step yet: no ticks rather than ticks at infinite positions.
    if (extent <= 0 || step <= 0 || area <= 0)
        return;
    const double count = extent / step;
    // Spacing follows from how many steps fit the extent: a step of 10 in 200 units on a 400 pixel
    // area gives 20 steps, 20 pixels apart, so the ticks stand at 39, 59 and so on, and the tenth,
    // at 219, carries the label 100.
    const double spacing = area / count;
    double position = Band + spacing;
    // Counting starts at 1 because no tick is drawn at zero. The loop runs to the widget's edge
    // rather than to the extent, and it ends because the spacing is positive.
    for (int k = 1;; ++k) {
        // This is where the tick line starts; painting ends it at 17 within the band, so odd ticks
        // are 2 pixels long and even ones 4.
        const int length = (k % 2 == 1) ? 15 : 13;
        if (horizontal)
            points.append(QPointF(position, m_scaleOffsetY + length));
        else
            points.append(QPointF(m_scaleOffsetX + length, position));
        // Ticks without a label get an empty string, which keeps both lists the same length for
        // the shared index in paintEvent().
        labels.append(k % period == 0 ? QString::number(k * step, 'g', 6) : QString());
        position += spacing;
        if (!(position < limit))
            break;
    }
}

// Takes the rectangle in the current unit; while no conversion is possible the old selection
// stays. Only the position gets the band added: with 216 mm on 400 pixels, x 54 and width 108
// become left 119 and width 200.
void RulerWidget::setSelectRect(QRectF const& rect)
{
    if (canConvert()) {
        m_selectRect = QRectF(rect.x() / m_maxHori * m_areaWidth + Band, rect.y() / m_maxVert * m_areaHeight + Band,
                              rect.width() / m_maxHori * m_areaWidth, rect.height() / m_maxVert * m_areaHeight);
    }
    update();
}

void RulerWidget::setSelectRect(int x, int y, int width, int height)
{
    setSelectRect(QRectF(x, y, width, height));
}

// These points are already canvas pixels, so nothing is converted.
void RulerWidget::setSelectRect(QPointF const& topLeft, QPointF const& bottomRight)
{
    m_selectRect = QRectF(topLeft, bottomRight);
    update();
}

namespace {

// The extent of the unit for the single-edge setters: inches, millimetres, else pixels.
double unitExtent(kovrel::PaperUnit unit, double inch, double mm, double pixel)
{
    if (unit == kovrel::PaperUnit::Inch)
        return inch;
    if (unit == kovrel::PaperUnit::Millimetre)
        return mm;
    return pixel;
}

}  // namespace

// Moves the whole selection: the width is kept, so the right edge travels along.
// setSelectRectTop() does the same with the height.
void RulerWidget::setSelectRectLeft(double value)
{
    const double extent = unitExtent(m_unit, m_maxInchHori, m_maxMmHori, m_maxPixelHori);
    if (extent > 0)
        m_selectRect.moveLeft(value / extent * m_areaWidth + Band);
    update();
}

void RulerWidget::setSelectRectTop(double value)
{
    const double extent = unitExtent(m_unit, m_maxInchVert, m_maxMmVert, m_maxPixelVert);
    if (extent > 0)
        m_selectRect.moveTop(value / extent * m_areaHeight + Band);
    update();
}

// The argument is a width, not a position, so the band is not added and the left edge stays.
// setSelectRectBottom() likewise takes a height.
void RulerWidget::setSelectRectRight(double length)
{
    const double extent = unitExtent(m_unit, m_maxInchHori, m_maxMmHori, m_maxPixelHori);
    if (extent > 0)
        m_selectRect.setWidth(length / extent * m_areaWidth);
    update();
}

void RulerWidget::setSelectRectBottom(double length)
{
    const double extent = unitExtent(m_unit, m_maxInchVert, m_maxMmVert, m_maxPixelVert);
    if (extent > 0)
        m_selectRect.setHeight(length / extent * m_areaHeight);
    update();
}

// Gives the selection as position and size in the current unit, unrounded, or an empty rectangle
// while no conversion is possible.
QRectF RulerWidget::getScanArea() const
{
    if (!canConvert())
        return QRectF();
    const double x = toScanX(m_selectRect.left());
    const double y = toScanY(m_selectRect.top());
    return QRectF(x, y, toScanX(m_selectRect.right()) - x, toScanY(m_selectRect.bottom()) - y);
}

// Wraps the raw page in an image after checking its layout. Each early return leaves the present
// picture and preview state untouched.
void RulerWidget::updatePreviewImage(std::shared_ptr<QByteArray> data, std::shared_ptr<kovrel::ImageInfo> info)
{
    KLOG_INFO("updatePreviewImage");
    if (!data || !info)
        return;
    QImage::Format format = QImage::Format_Invalid;
    qint64 minLine = 0;
    // 64-bit sizes keep the products below from overflowing an int on large pages.
    const qint64 width = info->width;
    switch (info->colorMode) {
    case kovrel::ColorMode::Auto:
    case kovrel::ColorMode::Color:
        format = QImage::Format_RGB888;
        minLine = width * 3;
        break;
    case kovrel::ColorMode::Gray:
        format = QImage::Format_Grayscale8;
        minLine = width;
        break;
    case kovrel::ColorMode::BlackWhite:
        format = QImage::Format_Mono;
        // One bit per pixel, rounded up to whole bytes: 17 pixels need 3 bytes.
        minLine = (width + 7) / 8;
        break;
    }
    // The page must hold every row it claims; otherwise it is no picture.
    const qint64 bytesPerLine = info->bytesPerLine;
    if (format == QImage::Format_Invalid || width == 0 || info->height == 0 || bytesPerLine < minLine ||
        bytesPerLine > INT32_MAX || bytesPerLine * info->height > data->size())
        return;
    // The QImage built on the buffer only refers to it; copy() gives the picture its own pixels,
    // so it outlives the shared data.
    const QImage page = QImage(reinterpret_cast<const uchar*>(data->constData()), static_cast<int>(width),
                               static_cast<int>(info->height), static_cast<int>(bytesPerLine), format)
                            .copy();
    if (page.isNull())
        return;
    m_image = page;
    m_isPreview = true;
    emit isPreviewing(true);
    // The page stays where the selection was when it arrived, so later changes to the selection do
    // not drag the picture along.
    m_previewRect = m_selectRect;
    update();
}

void RulerWidget::resetBgImage()
{
    m_isPreview = false;
    emit isPreviewing(false);
    m_image = QImage(FlatbedPicture);
    update();
}

void RulerWidget::showEvent(QShowEvent* event)
{
    // Each show starts from the base size, whatever zoom was in use before.
    resize(QSize(static_cast<int>(roundUp(m_baseWidth)), static_cast<int>(roundUp(m_baseHeight))));
    QWidget::showEvent(event);
}

void RulerWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();

    // Paper area.
    const QRect paper(QPoint(BandPixels, BandPixels), QPoint(w - 1, h - 1));
    painter.fillRect(paper, QColor(236, 241, 250));
    if (m_isPreview) {
        KLOG_INFO("isPreview: %d", m_isPreview);
        const QSize size(static_cast<int>(roundUp(m_previewRect.width())),
                         static_cast<int>(roundUp(m_previewRect.height())));
        // The scaled page is a temporary and m_image keeps its full resolution, so zooming back in
        // loses no detail.
        painter.drawImage(m_previewRect, m_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else if (m_source == kovrel::ScanSrc::Flatbed) {
        // Loaded afresh for each paint because the next step overwrites m_image with its scaled
        // copy, and scaling that again would degrade it.
        m_image = QImage(FlatbedPicture);
        m_image = m_image.scaled(QSize(w - BandPixels, h - BandPixels), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPoint(BandPixels, BandPixels), m_image);
    } else {
        m_image = QImage(NoPreviewPicture);
        QRect picture(QPoint(0, 0), m_image.size());
        picture.moveCenter(paper.center());
        painter.drawImage(picture.topLeft(), m_image);
    }

    // Shade outside the selection, then the selection's outline and corner marks.
    QPainterPath shade;
    // The rectangle reaches past the right and bottom edges by the band; the painter clips the
    // excess.
    shade.addRect(QRectF(Band, Band, w, h));
    if (m_selectRectVisible) {
        QPainterPath hole;
        hole.addRect(m_selectRect);
        shade = shade.subtracted(hole);
    }
    // Saving the state confines the reduced opacity to the shade.
    painter.save();
    painter.setOpacity(0.3);
    painter.fillPath(shade, Qt::black);
    painter.restore();
    if (m_selectRectVisible) {
        QPen pen(QColor("#5988FF"), 1);
        pen.setDashPattern({4, 4});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF& s = m_selectRect;
        // One pixel less on each side keeps the outline within the selection.
        painter.drawRect(QRectF(s.x(), s.y(), s.width() - 1, s.height() - 1));
        const QImage topLeft(":/res/res/corner_topLeft.png");
        const QImage topRight(":/res/res/corner_topRight.png");
        const QImage bottomLeft(":/res/res/corner_bottomLeft.png");
        const QImage bottomRight(":/res/res/corner_bottomRight.png");
        painter.drawImage(QPointF(s.x(), s.y()), topLeft);
        painter.drawImage(QPointF(s.x() + s.width() - topRight.width(), s.y()), topRight);
        painter.drawImage(QPointF(s.x(), s.y() + s.height() - bottomLeft.height()), bottomLeft);
        painter.drawImage(QPointF(s.x() + s.width() - bottomRight.width(), s.y() + s.height() - bottomRight.height()),
                          bottomRight);
    }

    // Rulers. "Ubuntu Regular" falls back to the system's default face when it is missing.
    QFont font("Ubuntu Regular");
    font.setPointSize(8);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    painter.setFont(font);
    painter.setOpacity(1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const int offX = m_scaleOffsetX;
    const int offY = m_scaleOffsetY;
    // The ruler bands are painted after the paper and shade, so they cover whatever lies beneath
    // them once the offsets move them over the page.
    painter.drawRect(QRect(QPoint(BandPixels, offY), QPoint(BandPixels + w - 1, BandPixels + offY - 1)));
    painter.drawRect(QRect(QPoint(offX, BandPixels), QPoint(BandPixels + offX - 1, BandPixels + h - 1)));

    const QFontMetrics metrics(font);
    const QColor labelColour(130, 126, 126);
    painter.setPen(Qt::black);
    for (int i = 0; i < m_horiPoints.size(); ++i) {
        const QPointF& p = m_horiPoints[i];
        painter.drawLine(p, QPointF(p.x(), offY + BandPixels - 2));
        const QString& label = m_horiLabels.value(i);
        if (!label.isEmpty()) {
            const int tw = metrics.horizontalAdvance(label);
            painter.setPen(labelColour);
            painter.drawText(QRect(static_cast<int>(p.x() - tw / 2.0), offY - 1, tw, metrics.height()), 0, label);
            painter.setPen(Qt::black);
        }
    }
    for (int i = 0; i < m_vertPoints.size(); ++i) {
        const QPointF& p = m_vertPoints[i];
        painter.drawLine(p, QPointF(offX + BandPixels - 2, p.y()));
        const QString& label = m_vertLabels.value(i);
        if (!label.isEmpty()) {
            const int tw = metrics.horizontalAdvance(label);
            painter.save();
            // Labels read upwards, centred on the tick, and end at the bottom edge at most.
            if (p.y() + tw > h)
                painter.translate(offX + BandPixels * 0.5, h);
            else
                painter.translate(offX + BandPixels * 0.5, p.y() + tw / 2);
            // After the turn the text runs upwards from the translated point: for a tick at 219
            // and a label 20 wide it starts at 229 and ends at 209.
            painter.rotate(-90);
            painter.setPen(labelColour);
            painter.drawText(QPointF(0, 2), label);
            painter.restore();
        }
    }
    painter.setPen(Qt::NoPen);
    // The corner comes last, so it hides ticks and labels that run into the crossing of the two
    // rulers.
    painter.fillRect(QRect(offX, offY, BandPixels, BandPixels), Qt::white);
}

void RulerWidget::changeCursor(QPoint pos)
{
    // The hit test's result is cast straight to Region, so the numbering of both must stay the
    // same.
    m_hoverRegion = static_cast<Region>(selection::hit(m_selectRect, QPointF(pos)));
    // The cursor stays fixed during a drag even if the pointer leaves the region it started in.
    if (m_pressed)
        return;
    if (m_status != Select)
        setCursor(Qt::OpenHandCursor);
    else
        setCursor(selection::cursor(m_hoverRegion, Qt::SizeAllCursor));
}

void RulerWidget::mousePressEvent(QMouseEvent* event)
{
    m_pressed = true;
    m_pressPoint = event->localPos().toPoint();
    // The region comes from the last move event and then stays fixed for the drag, whatever the
    // pointer crosses.
    m_dragRegion = m_hoverRegion;
}

void RulerWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    changeCursor(pos);
    if (!m_pressed)
        return;
    if (m_status != Select) {
        // The press point is not advanced here, so the signal carries the whole offset from the
        // press and not the step since the last move.
        if (m_status == Drag)
            emit moveToSign(pos - m_pressPoint);
        update();
        return;
    }

    const double W = width();
    const double H = height();
    QRectF& s = m_selectRect;
    const bool movesLeft = m_dragRegion == Left || m_dragRegion == TopLeft || m_dragRegion == BottomLeft;
    const bool movesRight = m_dragRegion == Right || m_dragRegion == TopRight || m_dragRegion == BottomRight;
    const bool movesTop = m_dragRegion == Top || m_dragRegion == TopLeft || m_dragRegion == TopRight;
    const bool movesBottom = m_dragRegion == Bottom || m_dragRegion == BottomLeft || m_dragRegion == BottomRight;

    if (m_dragRegion == Inside) {
        const double cx = s.x() + (pos.x() - m_pressPoint.x());
        const double cy = s.y() + (pos.y() - m_pressPoint.y());
        // Advancing the press point makes each move a step from the previous one.
        m_pressPoint = pos;
        // Each axis is checked alone, so the selection can slide along an edge. A step that would
        // cross the border is dropped, not shortened: with W 420 and width 200, a left edge at 215
        // moved by 10 would end at 425, so it stays.
        if (cx + s.width() <= W && cx >= Band)
            s.moveLeft(cx);
        if (cy + s.height() <= H && cy >= Band)
            s.moveTop(cy);
    } else if (movesLeft || movesRight || movesTop || movesBottom) {
        double left = s.left();
        double right = s.right();
        double top = s.top();
        double bottom = s.bottom();
        // An edge stops one minimum size short of the opposite one and at the paper's border: with
        // right at 219 and a minimum of 47, a pointer at 200 leaves left at 172. The border is
        // applied last, so it wins over the minimum.
        if (movesLeft)
            left = std::max(Band, std::min(right - minWidth, static_cast<double>(pos.x())));
        if (movesRight)
            right = std::min(W, std::max(left + minWidth, static_cast<double>(pos.x())));
        if (movesTop)
            top = std::max(Band, std::min(bottom - minHeight, static_cast<double>(pos.y())));
        if (movesBottom)
            bottom = std::min(H, std::max(top + minHeight, static_cast<double>(pos.y())));
        s = QRectF(QPointF(left, top), QPointF(right, bottom));
    } else {
        if (m_dragRegion == None) {
            // A press outside the selection starts a new one only after more than 5 pixels of
            // movement on either axis, so a slightly shaky click keeps the old selection.
            if (std::abs(pos.x() - m_pressPoint.x()) <= 5 && std::abs(pos.y() - m_pressPoint.y()) <= 5)
                return;
            m_dragRegion = New;
        }
        if (m_dragRegion == New) {
            double X = pos.x();
            double Y = pos.y();
            // The last pixel counts as the full edge, so a drag to the border reaches the end of
            // the paper.
            if (X > W - 1)
                X = W;
            if (Y > H - 1)
                Y = H;
            if (X <= Band)
                X = Band;
            if (Y <= Band)
                Y = Band;
            const QPointF press(m_pressPoint);
            // Ordering the corners lets the user draw in any direction without a negative width or
            // height.
            s = QRectF(QPointF(std::min(press.x(), X), std::min(press.y(), Y)),
                       QPointF(std::max(press.x(), X), std::max(press.y(), Y)));
        }
    }
    update();
}

void RulerWidget::mouseReleaseEvent(QMouseEvent*)
{
    if (m_status == Select && m_dragRegion == Inside) {
        if (canConvert()) {
            const double x = toScanX(m_selectRect.left());
            const double y = toScanY(m_selectRect.top());
            // Adding 0.4 before rounding takes fractions from about 0.1 up to the next pixel:
            // 100.2 gives 101 and 100.05 gives 100.
            if (m_unit == kovrel::PaperUnit::Pixel)
                emit moveSelectRectSign(QPointF(roundUp(x + 0.4), roundUp(y + 0.4)));
            else
                emit moveSelectRectSign(QPointF(x, y));
        }
    } else if (m_status == Select && m_dragRegion != None) {
        // A selection smaller than one inch grows to it, staying inside the canvas.
        const double W = width();
        const double H = height();
        QRectF& s = m_selectRect;
        // The selection grows to the right first and is pushed back if it overshoots: with W 420,
        // left 400 and a minimum of 47 it would end at 447, so left becomes 373.
        if (s.width() < minWidth) {
            s.setWidth(minWidth);
            if (s.x() + s.width() > W)
                s.moveLeft(W - minWidth);
        }
        if (s.height() < minHeight) {
            s.setHeight(minHeight);
            if (s.y() + s.height() > H)
                s.moveTop(H - minHeight);
        }
        update();
        if (canConvert()) {
            const double x = toScanX(s.left());
            const double y = toScanY(s.top());
            const double right = toScanX(s.right());
            const double bottom = toScanY(s.bottom());
            if (m_unit == kovrel::PaperUnit::Pixel) {
                const double rx = roundUp(x);
                const double ry = roundUp(y);
                // The edges are rounded before subtracting, so the reported size matches the
                // reported edges: 10.4 to 20.6 gives 10 and 21, hence 11 wide.
                emit resizeSelectRectSign(QRectF(rx, ry, roundUp(right) - rx, roundUp(bottom) - ry));
            } else {
                emit resizeSelectRectSign(QRectF(x, y, right - x, bottom - y));
            }
        }
    }
    // Both are cleared in every mode. A click that never became a drag still has None here, so it
    // has reported nothing.
    m_dragRegion = None;
    m_pressed = false;
}
