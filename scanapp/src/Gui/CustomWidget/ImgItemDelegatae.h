// Painter of the save dialog's page rows: tick, thumbnail, name and the drop-position marker.
#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

class ImgItemDelegatae : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ImgItemDelegatae(QWidget* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // As wide as the view, 75 pixels high.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintMarker(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QIcon m_checkIcon;
};
