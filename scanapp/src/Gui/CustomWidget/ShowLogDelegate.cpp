// Painter of one scan log entry.
#include "Gui/CustomWidget/ShowLogDelegate.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "Gui/CustomWidget/LogDetailInfo.h"
#include "Util/Translate.h"

// Paints a scan job as a fixed-height block of text lines in an item view. paint() checks the
// index and its record, draws the separator and the marker, then pairs the strings from
// entryTexts() with the rectangles from getRects() by position. The two static helpers therefore
// have to change together: a new text line needs its rectangle, and sizeHint() needs room for it.
// The base class's paint() is not called, so the style draws no selection or focus look here.
ShowLogDelegate::ShowLogDelegate(QWidget* parent)
    : QStyledItemDelegate(parent)
{
}

QSize ShowLogDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The last line starts at 8 + 21 * 11 = 239 and is 22 high, so it ends at 261; 272 leaves 11
    // pixels down to the bottom edge.
    return QSize(option.rect.width(), 272);
}

QVector<QRect> ShowLogDelegate::getRects(const QRect& rect)
{
    const int L = rect.left();
    const int T = rect.top();
    const int lineWidth = rect.width() - (L + 3);
    QVector<QRect> rects;
    rects.append(QRect(L, T + 12, 4, 14));
    rects.append(QRect(L + 19, T + 8, lineWidth, 22));
    for (int line = 1; line <= 11; ++line) {
        const int indent = line >= 7 ? 37 : 19;
        rects.append(QRect(L + indent, T + 8 + 21 * line, lineWidth, 22));
    }
    return rects;
}

QStringList ShowLogDelegate::entryTexts(const QModelIndex& index)
{
    const LOG::LogDetailInfo info = index.data(RecordRole).value<LOG::LogDetailInfo>();
    const QString area = GetPaperStr(info.m_paper);
    // The pixel size is shown only when both sides are positive, for example "2480px * 3508px"; if
    // either is 0 or less, the paper name stands in its place.
    const QString size =
        (info.m_width > 0 && info.m_height > 0) ? QString("%1px * %2px").arg(info.m_width).arg(info.m_height) : area;
    const char* const timeForm = "yyyy-MM-dd HH:mm:ss";
    return {
        tr("第%1个扫描作业").arg(info.m_index),
        tr("扫描结果：%1").arg(Translate::getTrans()->m_statusTitleMap.value(info.m_status)),
        tr("开始时间：%1").arg(info.m_startTime.toString(timeForm)),
        tr("结束时间：%1").arg(info.m_endTime.toString(timeForm)),
        tr("设备型号：%1").arg(info.m_deviceName),
        tr("扫描页数：%1").arg(info.m_pages),
        tr("扫描设置"),
        tr("分辨率：%1 x %2 dpi").arg(info.m_resolution.x).arg(info.m_resolution.y),
        tr("色彩模式：%1").arg(GetColorModeStr(info.m_colorMode)),
        tr("文档来源：%1").arg(GetSourceStr(info.m_source)),
        tr("扫描区域：%1").arg(area),
        tr("扫描尺寸：%1").arg(size),
    };
}

void ShowLogDelegate::drawBG(QPainter* painter, const QRect& rect) const
{
    painter->save();
    painter->setPen(QColor("#dbdee4"));
    // QRect's bottom is top + height - 1, so the separator lies on the entry's own last pixel row.
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}

void ShowLogDelegate::drawLittleIcon(QPainter* painter, const QRect& rect) const
{
    painter->save();
    QPainterPath path;
    // Relative radii are percentages of half the side: for the 4 x 14 marker, 10 gives 0.2 and 0.7
    // pixels.
    path.addRoundedRect(rect, 10, 10, Qt::RelativeSize);
    painter->setPen(QColor("#D2212B"));
    painter->setBrush(QColor("#D2212B"));
    painter->drawPath(path);
    painter->restore();
}

void ShowLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.model() == nullptr)
        return;
    // entryTexts() does not check the type itself; without this test a foreign row would be
    // painted as a default-constructed record.
    if (!index.data(RecordRole).canConvert<LOG::LogDetailInfo>())
        return;
    drawBG(painter, option.rect);
    painter->save();
    const QVector<QRect> rects = getRects(option.rect);
    drawLittleIcon(painter, rects[0]);
    const QStringList texts = entryTexts(index);
    // rects[0] is the marker, hence the shift by one: 12 texts use rectangles 1 to 12.
    for (int i = 0; i < texts.size(); ++i)
        painter->drawText(rects[i + 1], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, texts[i]);
    painter->restore();
}

QWidget* ShowLogDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    return new QLineEdit(parent);
}

// This override and setModelData() are empty on purpose of effect: the base versions would copy
// data between the editor and the model, while here the record stays untouched by editing.
void ShowLogDelegate::setEditorData(QWidget*, const QModelIndex&) const
{
}

void ShowLogDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
}

void ShowLogDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
