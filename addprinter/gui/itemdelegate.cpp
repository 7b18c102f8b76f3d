// The cards of the found-printer list.
#include "itemdelegate.h"

#include <QPainter>
#include <QPainterPath>

// Draws each found printer as a fixed-size card with a rounded outline, a selection picture, a
// title and an address. The row's ItemData comes from Qt::UserRole + 1, and cardTitle() and
// cardAddress() turn it into the two texts. paint() also compares the view's selection state with
// the flag stored under Qt::UserRole; when they differ it emits statesSelectedSignal and stores
// the new state, so that the next paint stays quiet.
QString cardTitle(const ItemData& item)
{
    switch (item.source) {
    case 0:
        // With the vendor "AB", "AB 200" stays as it is and "200" becomes "AB 200".
        if (item.displayName.startsWith(item.vendorName))
            return item.displayName;
        return item.vendorName + " " + item.displayName;
    case 1:
        for (auto it = item.identifier.constBegin(); it != item.identifier.constEnd(); ++it) {
            if (!it.value().isEmpty())
                return it.value();
        }
        return QString();
    default:
        return QString();
    }
}

QString cardAddress(const ItemData& item)
{
    QString text = item.address;
    text.remove('[').remove(']');
    // "[host+eth0]" has lost its brackets by now and becomes "host" with "%eth0" on the line
    // below.
    if (text.contains('+'))
        text.replace("+", "\n%");
    return text;
}

ItemDelegate::ItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

ItemDelegate::~ItemDelegate() = default;

QSize ItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(240, 120);
}

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.row() < 0 || index.column() < 0 || index.model() == nullptr)
        return;
    painter->save();
    const QVariant value = index.data(Qt::UserRole + 1);
    ItemData item;
    // A row that holds no ItemData keeps the default one and is still drawn as a card.
    if (value.canConvert<ItemData>())
        item = value.value<ItemData>();

    const QRect& rect = option.rect;
    // QRect::right() is left + width - 1, so for a row 240 wide at 0 the outline ends at 239,
    // inside the row.
    const int x = rect.left(), y = rect.top(), r = rect.right(), b = rect.bottom();
    QPainterPath path;
    path.moveTo(x + 4, y);
    path.quadTo(x, y, x, y + 4);
    path.lineTo(x, b - 4);
    path.quadTo(x, b, x + 4, b);
    path.lineTo(r - 4, b);
    path.quadTo(r, b, r, b - 4);
    path.lineTo(r, y + 4);
    path.quadTo(r, y, r - 4, y);
    path.closeSubpath();

    const bool stored = index.data(Qt::UserRole).toBool();
    auto* model = const_cast<QAbstractItemModel*>(index.model());
    const QRect pictureRect(x + 16, y + 48, 24, 24);
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(QColor(84, 156, 255), 1));
        painter->setBrush(QColor(219, 236, 255));
        painter->drawPath(path);
        painter->drawPixmap(pictureRect, QPixmap(":/icon/icon/selected.png"));
        if (!stored) {
            // The signal goes out before the flag is written, so a directly connected slot still
            // reads the old flag.
            emit statesSelectedSignal();
            model->setData(index, true, Qt::UserRole);
        }
    } else {
        painter->setPen(QPen(QColor(216, 216, 216), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
        painter->drawPixmap(pictureRect, QPixmap(":/icon/icon/unselected.png"));
        if (stored) {
            emit statesSelectedSignal();
            model->setData(index, false, Qt::UserRole);
        }
    }

    QFont font("思源黑体 CN");
    font.setWeight(57);
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(QColor(51, 51, 51));
    painter->drawText(QRect(x + 54, y + 29, 174, 40), Qt::AlignLeft | Qt::TextWordWrap, cardTitle(item));
    painter->setPen(QColor(102, 102, 102));
    font.setWeight(25);
    font.setPixelSize(10);
    painter->setFont(font);
    painter->drawText(QRect(x + 54, y + 71, 174, 40), Qt::AlignLeft, cardAddress(item));
    painter->restore();
}
