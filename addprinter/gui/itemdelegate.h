// The cards of the found-printer list.
#pragma once

#include <QStyledItemDelegate>

#include "itemdata.h"

// Title of a card: USB the product string (with the maker's name before it
// unless it already begins with it), network the first non-empty model text
// of its identifier map in key order, nothing else for other sources.
QString cardTitle(const ItemData& item);
// Address line of a card: brackets dropped, a "+" zone suffix on a second line with "%".
QString cardAddress(const ItemData& item);

// Draws one rounded card per row and reports selection changes it sees while painting.
class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ItemDelegate(QObject* parent = nullptr);
    ~ItemDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void statesSelectedSignal() const;
};
