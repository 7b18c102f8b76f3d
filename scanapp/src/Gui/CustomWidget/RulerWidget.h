// The preview canvas of the scan settings: rulers in pixels, millimetres or inches, the paper area
// (flatbed picture, "no preview" picture or the preview page) and the scan-area selection.
#pragma once

#include <QImage>
#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QVector>
#include <QWidget>

#include <memory>

#include "Common/ImageInfo.h"
#include "Common/ScanTypes.h"

// Canvas pixels c and scan values v convert per axis as v = (c - 19) / area * extent and
// c = v / extent * area + 19 (the rulers are 19 pixels thick). Until a resolution and extents
// are known (setIsSupportA3, setValue) the canvas paints but converts and reports nothing.
class RulerWidget : public QWidget {
    Q_OBJECT

public:
    // Select: the mouse edits the selection; Drag: mouse drags are reported as moveToSign.
    // Any other value behaves like Drag without the signal.
    enum PreViewStatus {
        Select = 0,
        Drag = 1,
    };

    enum Region {
        Inside = 0,
        Top = 1,
        Bottom = 2,
        Left = 3,
        Right = 4,
        TopLeft = 5,
        TopRight = 6,
        BottomLeft = 7,
        BottomRight = 8,
        New = 9,
        None = 255,
    };

    // What the scan settings hand to the canvas; only the horizontal resolution is used.
    struct PreviewData {
        kovrel::Resolution dpi = kovrel::DPI_300;
        kovrel::PaperUnit unit = kovrel::PaperUnit::Pixel;
        kovrel::ScanSrc src = kovrel::ScanSrc::Auto;
        QRectF rect;
        PreViewStatus status = Drag;
    };

    // Smallest selection, one inch of paper, in canvas pixels (shared by every canvas).
    static double minWidth;
    static double minHeight;

    explicit RulerWidget(QWidget* parent = nullptr);

    // Resolution, unit, source, mode and selection, in this order.
    void setValue(PreviewData value);
    PreviewData getValue() const { return m_value; }
    void setDpi(short dpi);
    void setUnit(kovrel::PaperUnit const& unit);
    void setSrc(kovrel::ScanSrc const& source);
    void setPaper(kovrel::PaperType paper);
    void setStatus(PreViewStatus status);
    PreViewStatus status() const { return m_status; }
    // A3 extents (297 x 432 mm) when true, 216 x 297 mm otherwise.
    void setIsSupportA3(bool on);
    void setScaleFactor(double factor);
    using QWidget::resize;
    // Zoom: the unzoomed size times factor; the selection and preview follow.
    void resize(double factor);
    void resize(QSize const& size);
    void setScaleOffset_X(int offset);
    void setScaleOffset_Y(int offset);

    // Selection in scan units (x, y as coordinates, width and height as lengths).
    void setSelectRect(QRectF const& rect);
    void setSelectRect(int x, int y, int width, int height);
    // Selection in canvas pixels: top-left and bottom-right.
    void setSelectRect(QPointF const& topLeft, QPointF const& bottomRight);
    void setSelectRectLeft(double value);
    void setSelectRectTop(double value);
    // Width and height from a scan length.
    void setSelectRectRight(double length);
    void setSelectRectBottom(double length);
    QRectF getScanArea() const;
    QRectF selectRect() const { return m_selectRect; }

    double getMaxHori() const { return m_maxHori; }
    double getMaxVert() const { return m_maxVert; }
    double getMaxPixel_hori() const { return m_maxPixelHori; }
    double getMaxPixel_vert() const { return m_maxPixelVert; }
    double getMaxInch_hori() const { return m_maxInchHori; }
    double getMaxInch_vert() const { return m_maxInchVert; }
    double getMaxMM_hori() const { return m_maxMmHori; }
    double getMaxMM_vert() const { return m_maxMmVert; }
    QSizeF areaSize() const { return QSizeF(m_areaWidth, m_areaHeight); }

    void setSelectRectVisible(bool visible) { m_selectRectVisible = visible; }
    void setSelectRectEnabled(bool enabled) { m_selectRectEnabled = enabled; }
    bool getSelectRectEnabled() const { return m_selectRectEnabled; }
    bool getIsPreview() const { return m_isPreview; }

    // Shows a page of the given size and colour mode over the current selection.
    void updatePreviewImage(std::shared_ptr<QByteArray> data, std::shared_ptr<kovrel::ImageInfo> info);
    void resetBgImage();

    // Tick positions and labels, for tests.
    const QVector<QPointF>& horiPoints() const { return m_horiPoints; }
    const QVector<QString>& horiLabels() const { return m_horiLabels; }
    const QVector<QPointF>& vertPoints() const { return m_vertPoints; }
    const QVector<QString>& vertLabels() const { return m_vertLabels; }
    Region hoverRegion() const { return m_hoverRegion; }

signals:
    void isPreviewing(bool val);
    void moveToSign(QPoint pos);
    void moveSelectRectSign(QPointF pos);
    void resizeSelectRectSign(QRectF rect);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Whether scan values can be converted: extents, area and a resolution are known.
    bool canConvert() const;
    double toScanX(double c) const;
    double toScanY(double c) const;
    void updateScalePoints();
    void buildTicks(double step, int period, double extent, double area, int limit, bool horizontal);
    void setMinimum(double unitsPerInch, double extentHori, double extentVert);
    void changeCursor(QPoint pos);
    // The selection in whole pixels, each edge rounded half up: x, y, right - x, bottom - y.
    QRectF pixelRect(double offset) const;

    int m_scaleOffsetX = 0;
    int m_scaleOffsetY = 0;
    QPointF m_origin{19, 19};
    short m_dpi = 300;
    kovrel::PaperUnit m_unit = kovrel::PaperUnit::Pixel;
    kovrel::PaperType m_paper = kovrel::PaperType::A4;
    kovrel::ScanSrc m_source = kovrel::ScanSrc::Auto;
    QVector<QPointF> m_horiPoints;
    QVector<QPointF> m_vertPoints;
    QVector<QString> m_horiLabels;
    QVector<QString> m_vertLabels;
    double m_maxPixelHori = 0;
    double m_maxPixelVert = 0;
    double m_maxInchHori = 0;
    double m_maxInchVert = 0;
    double m_maxMmHori = 0;
    double m_maxMmVert = 0;
    double m_maxHori = 0;
    double m_maxVert = 0;
    bool m_isSupportA3 = false;
    bool m_isPreview = false;
    QSizeF m_mmExtent{216, 297};
    double m_pixelStep = 150;
    double m_mmStep = 5;
    double m_inchStep = 0.5;
    double m_areaWidth = 315;
    double m_areaHeight = 421;
    double m_scaleFactor = 1.0;
    QRectF m_selectRect{19, 19, 200, 300};
    QRectF m_previewRect{19, 19, 200, 300};
    double m_baseWidth = 334;
    double m_baseHeight = 440;
    bool m_pressed = false;
    QPoint m_pressPoint{0, 0};
    Region m_hoverRegion = None;
    Region m_dragRegion = None;
    PreViewStatus m_status = Drag;
    bool m_selectRectVisible = true;
    bool m_selectRectEnabled = false;
    PreviewData m_value;
    QImage m_image;
};

Q_DECLARE_METATYPE(RulerWidget::PreviewData)
