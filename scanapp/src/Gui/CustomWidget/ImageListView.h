// The main window's page list: cards with edit and delete buttons drawn on them, clicks on which become signals.
#pragma once

#include <QListView>

#include "Gui/CustomWidget/ImageListDelegate.h"

// The buttons are hit-tested at the pointer position (QCursor::pos()); the owner turns mouse
// tracking on so that hovering works without a pressed button.
class ImageListView : public QListView {
    Q_OBJECT

public:
    explicit ImageListView(QWidget* parent = nullptr);

    void setItemDelegate(ImageListDelegate* delegate);
    ImageListDelegate* itemDelegate() const;

    // A part's rectangle of a row, in the view's coordinates.
    QRect widgetRect(const QModelIndex& index, ImageListDelegate::Widget part) const;

signals:
    void editButtonClicked(QModelIndex const& index);
    void deleteButtonClicked(QModelIndex const& index);

public slots:
    void itemPressedEvent(QModelIndex const& index);
    void itemClickedEvent(QModelIndex const& index);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint anchor(const QModelIndex& index) const;
    QPoint cursorInView() const;
    void setButtons(const QModelIndex& index, QIcon::Mode edit, QIcon::Mode del);
    void repaintRect(const QRect& rectInView);

    ImageListDelegate* m_delegate = nullptr;
};
