// The main window's page preview: the current page fitted into the widget, panned by dragging, and a
// selection rectangle with confirm and cancel buttons for edge whitening.
#pragma once

#include <QIcon>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QWidget>

class QScrollArea;

class MainPreviewWidget : public QWidget {
    Q_OBJECT

public:
    // Clip: the selection is edited over a darkened page; View: dragging pans the scroll area.
    enum PreViewStatus {
        Clip = 1,
        View = 2,
    };

    // Hover regions; 0 to 8 are also the drag operations.
    enum Region {
        Inside = 0,
        TopEdge = 1,
        BottomEdge = 2,
        LeftEdge = 3,
        RightEdge = 4,
        TopLeft = 5,
        TopRight = 6,
        BottomLeft = 7,
        BottomRight = 8,
        CancelButton = 9,  // as a drag operation: a new selection from the press point
        ConfirmButton = 10,
        Nowhere = 255,
    };

    explicit MainPreviewWidget(QWidget* parent = nullptr);

    void reset();
    // The selection in page pixels.
    void setSelectRect(QRectF const& rect);
    void setStatus(PreViewStatus status);
    PreViewStatus status() const { return m_status; }
    void setScaleFactor(double factor);
    using QWidget::resize;
    void resize(double factor);
    void setVisibleSize(QSize const& size);
    void setScrollAreaWidget(QScrollArea* area);
    QScrollArea* scrollAreaWidget() const;

    // State for the owner and for tests.
    const QImage& pageImage() const { return m_image; }
    const QImage& displayImage() const { return m_displayImage; }
    double scale() const { return m_scale; }
    QPoint imageOffset() const { return QPoint(m_offsetLeft, m_offsetTop); }
    QRect imageArea() const { return m_imageArea; }
    QRectF screenSelection() const { return QRectF(m_selX, m_selY, m_selW, m_selH); }
    QRectF pageSelection() const { return QRectF(m_pageX, m_pageY, m_pageW, m_pageH); }
    int hoverRegion() const { return m_hoverRegion; }

signals:
    void accept(QRect rect);
    void cancel();
    void moveToSign(QPoint step);
    void updateImage(QImage image);

public slots:
    void updateImage_slot(QImage image);
    // Loads a page file (any format Qt reads); a file that cannot be read clears the picture.
    void updateImage_slot(QString const& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateSize();
    void updateScreenSelection();
    void updatePageSelection();
    void changeCursor(QPoint pos);
    void paintOverlay(QPainter& painter);
    void repaintOnHoverChange();

    QImage m_image;
    QImage m_displayImage;
    QIcon m_cancelIcon;
    QIcon m_confirmIcon;
    QSize m_btnSize{32, 32};
    int m_offsetLeft = 0;
    int m_offsetTop = 0;
    QSize m_visibleSize{0, 0};
    double m_scale = 1.0;
    double m_zoom = 1.0;
    double m_pageX = 0;
    double m_pageY = 0;
    double m_pageW = 0;
    double m_pageH = 0;
    double m_selX = 0;
    double m_selY = 0;
    double m_selW = 200;
    double m_selH = 300;
    QRect m_imageArea;
    bool m_pressed = false;
    int m_lastX = 0;
    int m_lastY = 0;
    int m_hoverRegion = Nowhere;
    int m_prevRegion = Nowhere;
    int m_dragOp = Nowhere;
    PreViewStatus m_status = View;
    QScrollArea* m_scrollArea = nullptr;
};
