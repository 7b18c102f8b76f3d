// Painter of one scan log entry: a red marker, the job number and eleven lines of the job's details.
#pragma once

#include <QRect>
#include <QStyledItemDelegate>
#include <QVector>

class ShowLogDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ShowLogDelegate(QWidget* parent = nullptr);

    // The entry's record is the LOG::LogDetailInfo under Qt::UserRole + 1.
    static constexpr int RecordRole = Qt::UserRole + 1;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // As wide as the option's rectangle, 272 pixels high.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The marker, the title and the eleven text lines of an entry, in this order.
    static QVector<QRect> getRects(const QRect& rect);
    // The texts drawn in the rectangles after the marker: title, then lines 1 to 11.
    static QStringList entryTexts(const QModelIndex& index);

private:
    void drawBG(QPainter* painter, const QRect& rect) const;
    void drawLittleIcon(QPainter* painter, const QRect& rect) const;
};
