// Painter of the main window's page cards: thumbnail, name and, on hovered or selected cards, edit and delete buttons.
#pragma once

#include <QDataStream>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QMetaType>
#include <QRect>
#include <QStyledItemDelegate>

#include <map>

// Rows carry the page name (display role), the thumbnail (decoration role, a QImage) and the
// row buttons' look (Qt::UserRole + 1, ImageListDelegate::Data).
class ImageListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The look of the two row buttons: Normal, Active (hovered) or Selected (pressed).
    struct Data {
        QIcon::Mode editMode = QIcon::Normal;
        QIcon::Mode deleteMode = QIcon::Normal;
    };

    // Parts of a card; rectangles are relative to the card's anchor (horizontal centre, top after the gap).
    enum Widget {
        EditButton = 0,
        DeleteButton = 1,
        Thumbnail = 2,
        Title = 3,
    };

    static constexpr int ButtonDataRole = Qt::UserRole + 1;

    explicit ImageListDelegate(QObject* parent = nullptr);

    int getItemWidth() const { return 160; }
    // 8 above row 0, 12 above every other row.
    int getGap(int row) const { return row == 0 ? 8 : 12; }
    // Throws std::out_of_range for a part outside the table.
    QRect getWidgetRect(Widget part) const;
    // Lines of a name in the 140-pixel title box (0 for an empty name).
    int textLines(const QString& name) const;
    // Where a thumbnail of the given size is drawn inside the 105 x 102 box at boxTopLeft.
    static QRect thumbnailRect(QPoint boxTopLeft, QSize imageSize);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::map<Widget, QRect> m_rects;
    QFont m_font;
    QFontMetrics m_metrics;
    QIcon m_editIcon;
    QIcon m_deleteIcon;
};

Q_DECLARE_METATYPE(ImageListDelegate::Data)

// Both modes as 32-bit integers, edit first.
QDataStream& operator<<(QDataStream& stream, const ImageListDelegate::Data& data);
QDataStream& operator>>(QDataStream& stream, ImageListDelegate::Data& data);
