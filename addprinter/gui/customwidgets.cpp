// The installer's own drop-down and list view.
#include "customwidgets.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComplex>

namespace {

// Builds a drop-down whose list is a separate widget instead of Qt's own popup, and a list view
// that reports wheel movement. The choices live in the listview's model, while the underlying
// QComboBox holds just the chosen text. A click on a row goes from the listview to the combobox,
// which closes the popup and takes the text before the row is signalled. Create the combobox under
// a shared_ptr, then call init_listview, then add items, because items added earlier are dropped.
const char* const kDownArrow = "image: url(:/icon/icon/down_arrow.png);}";
// Both endings close a brace they don't open, so the base style sheet passed to combobox must end
// inside an open rule.
const char* const kUpArrow = "image: url(:/icon/icon/up_arrow.png);}";

}  // namespace

paint_info pagePaintInfo()
{
    paint_info info;
    info.font_family = "思源黑体 CN";
    info.text_color = "#000000";
    info.highlight_color = "#E2EEFF";
    info.row_height = 32;
    info.point_size = 10;
    return info;
}

StyledItemDelegate::StyledItemDelegate(paint_info info, QObject* parent)
    : QStyledItemDelegate(parent), m_info(std::move(info))
{
}

StyledItemDelegate::~StyledItemDelegate() = default;

// Draws the whole row without calling the base class, so icons, selection and focus marks don't
// appear. The save and restore keep the font and pen from leaking into whatever the view paints
// next.
void StyledItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->eraseRect(option.rect);
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font = painter->font();
    font.setFamily(QString::fromStdString(m_info.font_family));
    font.setPointSize(m_info.point_size);
    font.setWeight(50);
    painter->setFont(font);
    painter->setPen(QColor(QString::fromStdString(m_info.text_color)));
    if (option.state & QStyle::State_MouseOver) {
        // A QRect made from two points includes both, so a row spanning x 0 to 99 gets a band from
        // 0 to 97, 98 pixels wide.
        const QRect band(option.rect.topLeft(), QPoint(option.rect.right() - 2, option.rect.bottom()));
        // The same colour as #E2EEFF in pagePaintInfo, written as numbers; changing one doesn't
        // change the other.
        painter->fillRect(band, QColor(226, 238, 255));
    }
    painter->drawText(option.rect.adjusted(8, 8, 0, 0), Qt::AlignLeft, text);
    painter->restore();
}

QSize StyledItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The width comes from the base class, but the height is fixed. combobox::set_height relies on
    // this when it multiplies row 0's height by the row count.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(m_info.row_height);
    return size;
}

ProxyStyle::ProxyStyle(paint_info info) : QProxyStyle(), m_info(std::move(info)) {}

ProxyStyle::~ProxyStyle() = default;

void ProxyStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    // Other controls keep their normal drawing. A combo box gets only a background and border
    // here, with no text.
    if (control != CC_ComboBox) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->eraseRect(option->rect);
    painter->fillRect(option->rect, QColor("#FCFDFF"));
    painter->setPen(QColor("#D9D9D9"));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so a 100 by 30
    // box is drawn as 99 by 29 to keep its right and bottom edges visible.
    painter->drawRoundedRect(option->rect.adjusted(0, 0, -1, -1), 2, 2);
    QFont font = painter->font();
    font.setFamily(QString::fromStdString(m_info.font_family));
    font.setPointSize(m_info.point_size);
    font.setWeight(50);
    painter->setFont(font);
    painter->restore();
}

// The owner is held weakly so that the popup list doesn't keep its own combobox alive.
listview::listview(std::weak_ptr<combobox> owner, QWidget* parent)
    : QListView(parent), m_model(new QStandardItemModel(this)), m_owner(std::move(owner))
{
    setModel(m_model);
}

listview::~listview() = default;

void listview::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // Clicks below the last row get the default handling and leave the popup open.
    if (!index.isValid()) {
        QListView::mousePressEvent(event);
        return;
    }
    const int row = index.row();
    // Locking keeps the combobox alive for both calls. If it is already gone, only the signal is
    // sent.
    if (auto owner = m_owner.lock()) {
        owner->combobox_hide();
        owner->set_current_text(row);
    }
    // Sent last, so that a directly connected slot already finds the new row and text in the
    // combobox.
    emit customCurrentIndexChanged(row);
}

// Neither setStyle nor setItemDelegate takes ownership, and the destructor deletes both objects,
// so give each combobox its own style and delegate.
combobox::combobox(ProxyStyle* style, StyledItemDelegate* delegate, QString styleSheet, QWidget* parent,
                   QWidget* popupParent)
    : QComboBox(parent), m_style(style), m_delegate(delegate), m_baseSheet(std::move(styleSheet))
{
    if (popupParent != nullptr) {
        qDebug() << "v_parent no null";
        m_container = new QWidget(popupParent);
        m_popupParent = popupParent;
    } else {
        qDebug() << "--------------v_parent null-----------";
        m_container = new QWidget(parent);
    }
    m_frame = new QFrame(m_container);
    m_frame->setFrameShape(QFrame::Box);
    m_frame->setStyleSheet("border:1px solid #D8D8D8; border-radius:0;background-color:#FCFEFF");
    m_container->setStyleSheet("background-color:transparent;");
    m_container->hide();
    setStyle(m_style);
    setStyleSheet(m_baseSheet + kDownArrow);
}

combobox::~combobox()
{
    // The widget still uses its style while it is taken apart: both go once it is gone.
    m_style->deleteLater();
    m_delegate->deleteLater();
}

void combobox::init_listview()
{
    // shared_from_this fails until a shared_ptr owns the object, so this can't be done in the
    // constructor. Until it runs, m_list is null, which the other methods check for.
    m_list = new listview(shared_from_this(), m_container);
    m_list->setAttribute(Qt::WA_MouseTracking);
    m_list->setStyleSheet("QListView{background-color:transparent;}");
    m_list->setItemDelegate(m_delegate);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->hide();
}

void combobox::set_widget_point(int x, int y, int w, int h)
{
    // The container is one pixel larger each way to make room for the list's offset of (1, 1). The
    // heights set here last only until set_height runs on the next add or delete.
    m_container->setGeometry(x, y, w + 1, h + 1);
    m_frame->setFixedSize(w, h);
    if (m_list != nullptr)
        m_list->setGeometry(1, 1, w, h);
}

void combobox::add_item(QString text)
{
    qDebug("add_item = %s", text.toUtf8().constData());
    if (m_list == nullptr)
        return;
    m_list->itemModel()->appendRow(new QStandardItem(text));
    set_height();
}

void combobox::delete_item(int row)
{
    qDebug("delete_item = %d", row);
    if (m_list == nullptr)
        return;
    m_list->itemModel()->removeRow(row);
    set_height();
}

// Reads the popup's model and gives an empty string for a row out of range. QComboBox::itemText
// isn't virtual, so a call through a QComboBox pointer sees only the single shown item.
QString combobox::itemText(int row) const
{
    if (m_list == nullptr || row < 0 || row >= m_list->itemModel()->rowCount())
        return QString();
    return m_list->itemModel()->item(row)->text();
}

void combobox::set_current_text(int row)
{
    // The QComboBox is emptied and refilled with one item, so its own currentIndex is 0 whatever
    // was picked. Picking row 2 leaves index 0 there and 2 in m_current.
    clear();
    insertItem(0, itemText(row));
    m_current = row;
}

int combobox::get_item_size() const
{
    return m_list == nullptr ? 0 : m_list->itemModel()->rowCount();
}

void combobox::set_height()
{
    if (m_list == nullptr)
        return;
    const int rows = m_list->itemModel()->rowCount();
    // Assumes equal row heights. Three rows of 32 give 96: the container becomes 151 high, the
    // frame and list 101, and the popup parent 202. With no rows these are 55, 5 and 10.
    const int h = rows == 0 ? 0 : rows * m_list->sizeHintForRow(0);
    m_container->setFixedHeight(h + 55);
    m_frame->setFixedHeight(h + 5);
    m_list->setFixedHeight(h + 5);
    if (m_popupParent != nullptr)
        m_popupParent->setFixedHeight(2 * (h + 5));
}

// Replaces Qt's popup entirely. Each call toggles on m_hidden, so a second press on the box closes
// the list.
void combobox::showPopup()
{
    if (m_hidden.load()) {
        qDebug() << "showPopup";
        combobox_show();
    } else {
        qDebug() << "hidePopup";
        combobox_hide();
    }
}

void combobox::combobox_show()
{
    if (m_popupParent != nullptr) {
        qDebug() << "_w_parent show";
        const int x = pos().x() + 155;
        // Subtracting the scroll offset keeps the popup level with a scrolled box: at position
        // (40, 60) with offset 20, it moves to (195, 250).
        const int y = pos().y() + 210 - m_scrollOffset;
        qDebug() << "x:" << x << " y:" << y;
        m_popupParent->move(x, y);
        m_popupParent->show();
        m_popupParent->raise();
    }
    m_container->show();
    m_container->raise();
    if (m_list != nullptr)
        m_list->show();
    m_hidden.store(false);
    setStyleSheet(m_baseSheet + kUpArrow);
}

// Also called by the listview on a pick. Resetting m_hidden here is what lets the next showPopup
// open the list again.
void combobox::combobox_hide()
{
    if (m_popupParent != nullptr) {
        qDebug() << "_w_parent hide";
        m_popupParent->hide();
    }
    m_container->hide();
    if (m_list != nullptr)
        m_list->hide();
    m_hidden.store(true);
    setStyleSheet(m_baseSheet + kDownArrow);
}

void combobox::moveEvent(QMoveEvent* event)
{
    qDebug() << "moveEvent";
    QComboBox::moveEvent(event);
}

CustomListView::CustomListView(QWidget* parent) : WheelStepped<QListView>(parent) {}

CustomListView::~CustomListView() = default;

void CustomListView::wheelRolled(int delta)
{
    // Passes the delta on unchanged and doesn't scroll here; moving the list is up to the
    // receiver.
    emit mouseWheelRolled(delta);
}
