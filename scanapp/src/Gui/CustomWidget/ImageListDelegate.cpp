// Painter of the main window's page cards.
#include "Gui/CustomWidget/ImageListDelegate.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Gui/CustomWidget/WidgetResources.h"

namespace {

// Lays out and paints page cards 160 wide from the model's name, thumbnail and button data.
// sizeHint() fixes a row's height from the gap and the number of name lines, and paint() derives
// the same figures again, so both have to use getGap() and textLines() alike. Part rectangles are
// stored relative to an anchor and moved to the card when drawn. The buttons' look comes from the
// model; nothing here changes it.
const int CardWidth = 160;
const int ThumbWidth = 105;
const int ThumbHeight = 102;
const int LineHeight = 20;

QRect inclusive(int left, int top, int right, int bottom)
{
    // QRect counts both corner points as inside: -29 to -6 is 24 pixels wide, the size of the
    // button icons.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QIcon stateIcon(const char* normal, const char* active, const char* selected)
{
    QIcon icon;
    icon.addFile(normal, QSize(24, 24), QIcon::Normal, QIcon::Off);
    icon.addFile(active, QSize(24, 24), QIcon::Active, QIcon::Off);
    icon.addFile(selected, QSize(24, 24), QIcon::Selected, QIcon::Off);
    return icon;
}

}  // namespace

QDataStream& operator<<(QDataStream& stream, const ImageListDelegate::Data& data)
{
    return stream << static_cast<qint32>(data.editMode) << static_cast<qint32>(data.deleteMode);
}

QDataStream& operator>>(QDataStream& stream, ImageListDelegate::Data& data)
{
    // 0 is QIcon::Normal, the look of an untouched button.
    qint32 edit = 0;
    qint32 del = 0;
    stream >> edit >> del;
    data.editMode = static_cast<QIcon::Mode>(edit);
    data.deleteMode = static_cast<QIcon::Mode>(del);
    return stream;
}

ImageListDelegate::ImageListDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , m_font("Noto Sans CJK SC")
    , m_metrics(m_font)
{
    initWidgetResources();
    m_rects[EditButton] = inclusive(-29, 80, -6, 103);
    m_rects[DeleteButton] = inclusive(5, 80, 28, 103);
    m_rects[Thumbnail] = inclusive(0, 6, 104, 107);
    m_rects[Title] = inclusive(-70, 110, 69, 129);
    m_font.setWeight(QFont::Normal);
    m_font.setPixelSize(12);
    // QFontMetrics keeps the font as it was when constructed, so it is rebuilt after the pixel
    // size is set; otherwise textLines() would measure another size than paint() draws.
    m_metrics = QFontMetrics(m_font);
    m_editIcon = stateIcon(":/res/res/edit_default.png", ":/res/res/edit_hover.png", ":/res/res/edit_pressed.png");
    m_deleteIcon =
        stateIcon(":/res/res/delete2_default.png", ":/res/res/delete2_hover.png", ":/res/res/delete2_pressed.png");
}

QRect ImageListDelegate::getWidgetRect(Widget part) const
{
    return m_rects.at(part);
}

int ImageListDelegate::textLines(const QString& name) const
{
    if (name.isEmpty())
        return 0;
    const QRect box = m_rects.at(Title);
    // The box limits the width to 140, but the result may be taller than its 20 pixels, and that
    // height gives the line count: 36 / 20 is 1.8, so two lines.
    const QRect bounds =
        m_metrics.boundingRect(QRect(0, 0, box.width(), box.height()), Qt::AlignCenter | Qt::TextWrapAnywhere, name);
    return static_cast<int>(std::ceil(bounds.height() / static_cast<double>(LineHeight)));
}

QRect ImageListDelegate::thumbnailRect(QPoint boxTopLeft, QSize imageSize)
{
    const double w = imageSize.width();
    const double h = imageSize.height();
    // A picture wider in proportion than the box fills its width and is centred vertically. 210 x
    // 100 is scaled by 0.5 to 105 x 50 and starts (102 - 50) / 2 = 26 below the box top.
    if (w / h > static_cast<double>(ThumbWidth) / ThumbHeight) {
        const double scale = ThumbWidth / w;
        const int top = boxTopLeft.y() + static_cast<int>((ThumbHeight - h * scale) / 2);
        return QRect(boxTopLeft.x(), top, ThumbWidth, static_cast<int>(h * scale));
    }
    // Otherwise the height is filled: 100 x 204 becomes 50 x 102, moved right by 27 after 27.5 is
    // cut.
    const double scale = ThumbHeight / h;
    const int left = boxTopLeft.x() + static_cast<int>((ThumbWidth - w * scale) / 2);
    return QRect(left, boxTopLeft.y(), static_cast<int>(w * scale), ThumbHeight);
}

QSize ImageListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int lines = textLines(index.data(Qt::DisplayRole).toString());
    // The title starts 110 below the card top, so 114 leaves 4 pixels under it. Row 0 with a
    // one-line name is 8 + 114 + 20 = 142 high.
    return QSize(CardWidth, getGap(index.row()) + 114 + LineHeight * lines);
}

void ImageListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    // The view uses one painter for many rows, so pen, brush, font and hints are put back at the
    // end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const int gap = getGap(index.row());
    const int left = option.rect.left();
    const int top = option.rect.top();
    const int cardTop = top + gap;
    const int cardHeight = option.rect.height() - gap;
    const int anchorX = left + CardWidth / 2;

    const QVariant buttons = index.data(ButtonDataRole);
    // A row without button data gets both buttons in their Normal look.
    const Data data = buttons.canConvert<Data>() ? buttons.value<Data>() : Data{};
    const QString name = index.data(Qt::DisplayRole).toString();
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();

    QPainterPath card;
    // The half-pixel shift puts the one-pixel outline on whole pixels, and the size less 1 keeps
    // it inside the card.
    card.addRoundedRect(QRectF(left, cardTop, CardWidth - 1, cardHeight - 1).translated(0.5, 0.5), 8, 8);

    const int lines = textLines(name);
    const QRect textRect(anchorX - 70, cardTop + 110, 140, LineHeight * lines);

    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    // Selection wins over hovering, so a selected card does not change colour under the pointer.
    if (selected) {
        painter->fillPath(card, QColor(209, 220, 245));
        painter->strokePath(card, QPen(QColor(89, 136, 255)));
    } else if (hovered) {
        painter->fillPath(card, QColor(228, 232, 242));
    } else {
        painter->fillPath(card, QColor(0, 0, 0, 0));
    }

    // A null image measures 0 x 0, which would make thumbnailRect() divide by zero.
    if (!image.isNull()) {
        const QRect thumb = thumbnailRect(QPoint(anchorX - 52, cardTop + 6), image.size());
        painter->setPen(QColor(219, 222, 228));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(thumb.adjusted(-1, -1, 0, 0));
        painter->drawImage(thumb, image);
    }

    if (selected || hovered) {
        // With the card at left 0 and cardTop 154, the anchor is 80 and the edit button covers x
        // 51 to 74, y 234 to 257. Drawn after the thumbnail, the buttons lie on top of it.
        const QRect edit = m_rects.at(EditButton).translated(anchorX, cardTop);
        const QRect del = m_rects.at(DeleteButton).translated(anchorX, cardTop);
        m_editIcon.paint(painter, edit, Qt::AlignCenter, data.editMode, QIcon::Off);
        m_deleteIcon.paint(painter, del, Qt::AlignCenter, data.deleteMode, QIcon::Off);
    }

    painter->setFont(m_font);
    painter->setPen(QColor(0, 0, 0, 255));
    // Same font, width and wrapping flags as in textLines(), so the name breaks into the lines the
    // height was reserved for.
    painter->drawText(textRect, Qt::AlignCenter | Qt::TextWrapAnywhere, name);
    painter->restore();
}
