// The save dialog's page list: ticks follow a click on a row, and a row is reordered by dragging it.
#pragma once

#include <QListView>
#include <QPoint>

class QTimer;

// MIME type of a page dragged inside one ImgListView.
extern const char* const IMG_MIME_TYPE;

// Rows hold the page name (display), thumbnail (decoration, QImage) and kovrel::ImageInfo
// (Qt::UserRole) of a QStandardItemModel. A selected row is a ticked page.
class ImgListView : public QListView {
    Q_OBJECT

public:
    explicit ImgListView(QWidget* parent = nullptr);

    bool getDragStatus() const { return m_dragging; }
    int getDragRow() const { return m_dragRow; }
    int getInsertRow() const { return m_insertRow; }
    // The row below which the drop marker stands: -1 above row 0, -2 none.
    int getHighlightedRow() const { return m_markerRow; }
    bool isAutoScrolling() const;

signals:
    void itemClickSign(bool isSelected);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void autoScroll();

private:
    void updateRow(int row);
    void stopAutoScroll();
    // Ends the marker of a drag that leaves or drops.
    void clearMarker();

    QPoint m_pressPos{0, 0};
    int m_dragRow = -1;
    int m_insertRow = -1;
    bool m_dragging = false;
    bool m_dragWasSelected = false;
    int m_prevMarkerRow = -2;
    int m_markerRow = -2;
    QTimer* m_scrollTimer = nullptr;
    bool m_scrollUp = false;
};
