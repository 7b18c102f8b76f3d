// The installer's own drop-down (combobox with its popup list) and list view, and how they draw.
#pragma once

#include <QComboBox>
#include <QListView>
#include <QProxyStyle>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <atomic>
#include <memory>
#include <string>

#include "widgets/WheelStepped.h"

// The look every page gives its drop-downs.
struct paint_info {
    std::string font_family;
    std::string text_color;
    std::string highlight_color;
    int row_height = 32;
    int point_size = 10;
};

// The look of the installer's pages: "思源黑体 CN", black text, light blue hover, rows of 32, 10 points.
paint_info pagePaintInfo();

class StyledItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    StyledItemDelegate(paint_info info, QObject* parent = nullptr);
    ~StyledItemDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    paint_info m_info;
};

class ProxyStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit ProxyStyle(paint_info info);
    ~ProxyStyle() override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    paint_info m_info;
};

class combobox;

// The popup list of a combobox: a press on a row chooses it.
class listview : public QListView {
    Q_OBJECT
public:
    listview(std::weak_ptr<combobox> owner, QWidget* parent);
    ~listview() override;
    QStandardItemModel* itemModel() const { return m_model; }

signals:
    void customCurrentIndexChanged(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStandardItemModel* m_model;
    std::weak_ptr<combobox> m_owner;
};

// A drop-down whose choices are the rows of its own list, shown in a frame
// below it. Must be held by a std::shared_ptr before init_listview().
class combobox : public QComboBox, public std::enable_shared_from_this<combobox> {
    Q_OBJECT
public:
    combobox(ProxyStyle* style, StyledItemDelegate* delegate, QString styleSheet, QWidget* parent,
             QWidget* popupParent = nullptr);
    ~combobox() override;

    void init_listview();
    void set_widget_point(int x, int y, int w, int h);
    void add_item(QString text);
    void delete_item(int row);
    void set_current_text(int row);
    int get_current_index() const { return m_current; }
    int get_item_size() const;
    void set_height();
    void showPopup() override;
    void combobox_show();
    void combobox_hide();
    bool popupHidden() const { return m_hidden.load(); }
    void setScrollOffset(int offset) { m_scrollOffset = offset; }
    int scrollOffset() const { return m_scrollOffset; }
    listview* list() const { return m_list; }
    QWidget* popupContainer() const { return m_container; }
    QFrame* frame() const { return m_frame; }
    QWidget* popupParent() const { return m_popupParent; }
    // The row's text ("" for a row that does not exist).
    QString itemText(int row) const;

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    std::atomic<bool> m_hidden{true};
    int m_scrollOffset = 0;
    QWidget* m_container = nullptr;
    QFrame* m_frame = nullptr;
    listview* m_list = nullptr;
    ProxyStyle* m_style;
    StyledItemDelegate* m_delegate;
    int m_current = 0;
    QString m_baseSheet;
    QWidget* m_popupParent = nullptr;
};

// A list that keeps a position of its own and reports wheel turns instead of scrolling
// (widgets/WheelStepped.h).
class CustomListView : public kovrel::widgets::WheelStepped<QListView> {
    Q_OBJECT
public:
    explicit CustomListView(QWidget* parent = nullptr);
    ~CustomListView() override;

signals:
    void mouseWheelRolled(int delta);

protected:
    void wheelRolled(int delta) override;
};
