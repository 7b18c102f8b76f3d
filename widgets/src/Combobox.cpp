// The application's drop-down: a button over a frameless pop-up list.
#include "widgets/Combobox.h"

#include <QCursor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

#include "widgets/Resources.h"
#include "widgets/ScreenPlace.h"
#include "widgets/Styles.h"
#include "widgets/Translucency.h"

// Shows one choice on a button and offers the rows of a standard item model in a frameless pop-up
// list. Pointer moves in the open list make the row below the pointer the view's current index, so
// that index is a choice only once the mouse is released. The event filter turns the release into
// itemClick, which sets the text and reports the row; closing in another way puts back the index
// kept in m_shownIndex. m_lastIndex holds the row last reported or preselected and keeps the same
// row from being signalled twice. The widgets must exist before initUI, and initUI must make the
// model before initConnect connects to it.
Combobox::Combobox(QWidget* parent)
    : QWidget(parent)
{
    kovrel::widgets::initResources();
    m_popup = new QFrame(this);
    m_button = new QPushButton(this);
    m_listView = new QListView();
    m_popupGap = 1;
    m_lastIndex = -1;
    initUI();
    initConnect();
}

Combobox::~Combobox()
{
    // The model has no Qt parent: release it here, after the view lets go of it.
    m_listView->setModel(nullptr);
    delete m_model;
}

void Combobox::initUI()
{
    setStyleSheet(COMBOBOX_STYLE_);

    m_popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    kovrel::widgets::setTranslucentBackground(m_popup);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(48, 58, 74, 65));
    shadow->setBlurRadius(10.0);
    m_popup->setGraphicsEffect(shadow);
    // Four pixels on each side leave room for the shadow. adjustPostion (x - 4), adjustSize (width
    // + 8) and popupHeight (+ 8) count on this margin and must change with it.
    m_popup->setContentsMargins(4, 4, 4, 4);

    // A control made with a parent is 30 pixels high here, so the button is 32.
    m_button->setFixedHeight(height() + 2);
    m_button->setStyleSheet(COMBOBOX_BTN_STYLE);
    m_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Right-to-left layout moves the icon to the right end of the button, while the style sheet
    // keeps the text on the left.
    m_button->setLayoutDirection(Qt::RightToLeft);
    m_button->setFocusPolicy(Qt::NoFocus);

    m_listView->setStyleSheet(COMBOBOX_LV_STYLE);
    delete m_listView->model();
    m_model = new QStandardItemModel();
    m_listView->setModel(m_model);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setContextMenuPolicy(Qt::NoContextMenu);
    m_listView->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Moves without a button reach the filter, so hovering follows the pointer.
    m_listView->viewport()->setMouseTracking(true);

    auto* popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    popupLayout->addWidget(m_listView);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_button);
    // The pop-up is a window of its own, so the layout gives it no room and the box stays exactly
    // as high as its button.
    layout->addWidget(m_popup);

    setFixedHeight(m_button->height());
    m_popup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Combobox::initConnect()
{
    connect(m_button, &QPushButton::clicked, this, &Combobox::btnClicked);
    connect(m_model, &QStandardItemModel::itemChanged, this, &Combobox::itemChanged);
    m_listView->installEventFilter(this);
    m_listView->viewport()->installEventFilter(this);
}

// The model takes ownership of the item. The first item put into an empty model becomes the shown
// choice without currentIndexChanged; since m_lastIndex is then 0, a later setCurrentIndex(0) is
// silent too.
void Combobox::appendRow(QStandardItem* item, bool selectFirst)
{
    const bool wasEmpty = m_model->rowCount() == 0;
    m_model->appendRow(item);
    if (wasEmpty && selectFirst) {
        m_button->setText(item->text());
        m_lastIndex = 0;
        m_listView->setCurrentIndex(m_model->index(0, 0));
    }
}

void Combobox::addItem(QString const& text)
{
    appendRow(new QStandardItem(text), true);
}

void Combobox::addItem(QString const& text, QVariant const& data)
{
    auto* item = new QStandardItem(text);
    item->setData(data, Qt::UserRole);
    appendRow(item, true);
}

void Combobox::addItems(QStringList const& texts)
{
    // texts.first() below needs at least one entry.
    if (texts.isEmpty())
        return;
    const bool wasEmpty = m_model->rowCount() == 0;
    for (const QString& text : texts)
        m_model->appendRow(new QStandardItem(text));
    if (wasEmpty) {
        m_button->setText(texts.first());
        m_lastIndex = 0;
        m_listView->setCurrentIndex(m_model->index(0, 0));
    }
}

// An index without a row, such as -1, leaves no current row and empties the button. The signal is
// sent only when i differs from m_lastIndex, so setting -1 twice reports it once at most.
void Combobox::setCurrentIndex(int i)
{
    const QModelIndex index = m_model->index(i, 0);
    m_listView->setCurrentIndex(index);
    // Also renewed here, so that a list which is open during the call goes back to this row when
    // it closes, not to the one it was opened with.
    m_shownIndex = index;
    m_button->setText(index.isValid() ? index.data(Qt::DisplayRole).toString() : QString());
    if (i != m_lastIndex) {
        emit currentIndexChanged(i);
        m_lastIndex = i;
    }
}

void Combobox::removeItem(int i)
{
    m_model->removeRow(i);
}

void Combobox::clear()
{
    m_model->clear();
    // -1 stands for no row, as in currentIndex() of an empty list.
    m_lastIndex = -1;
}

QString Combobox::itemText(int i) const
{
    const QModelIndex index = m_model->index(i, 0);
    return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
}

// Changing the current row's text reaches the button by way of the model's itemChanged signal.
void Combobox::setItemText(int i, QString const& text)
{
    const QModelIndex index = m_model->index(i, 0);
    if (index.isValid())
        m_model->setData(index, text, Qt::EditRole);
}

// Searches from the first row and stops at the first hit; -1 when nothing matches.
int Combobox::findData(QVariant const& value, int role, Qt::MatchFlags flags) const
{
    const QModelIndexList hits = m_model->match(m_model->index(0, 0), role, value, 1, flags);
    return hits.isEmpty() ? -1 : hits.first().row();
}

QVariant Combobox::currentData() const
{
    const QModelIndex index = m_listView->currentIndex();
    return index.isValid() ? index.data(Qt::UserRole) : QVariant();
}

// -1 without a current row, because an invalid index has row -1. While the list is open this
// follows the pointer, whereas currentText() keeps the button's text until a row is chosen.
int Combobox::currentIndex() const
{
    return m_listView->currentIndex().row();
}

int Combobox::count() const
{
    return m_model->rowCount();
}

QString Combobox::currentText() const
{
    return m_button->text();
}

void Combobox::setBtnStyleSheet(QString const& style)
{
    m_button->setStyleSheet(style);
}

void Combobox::setLvStyleSheet(QString const& style)
{
    m_listView->setStyleSheet(style);
}

// Removes only the highlight: the view's current index stays, and with it currentIndex() and
// currentData().
void Combobox::clearSelection()
{
    m_listView->clearSelection();
}

void Combobox::showPopup()
{
    // Must be kept before the list appears, since the first pointer move over a row already
    // changes the current index.
    m_shownIndex = m_listView->currentIndex();
    adjustPostion();
    adjustSize();
    m_popup->show();
}

void Combobox::hidePopup()
{
    m_popup->hide();
}

void Combobox::btnClicked()
{
    if (m_popup->isVisible())
        hidePopup();
    else
        showPopup();
}

void Combobox::itemClick(QModelIndex const& index)
{
    // Hiding delivers the viewport's Hide event at once, inside hidePopup. The flag tells the
    // filter to leave the chosen row current instead of putting back the earlier one.
    m_choosing = true;
    hidePopup();
    m_choosing = false;
    m_button->setText(index.isValid() ? index.data(Qt::DisplayRole).toString() : QString());
    const int row = index.row();
    if (row != m_lastIndex) {
        emit currentIndexChanged(row);
        m_lastIndex = row;
    }
}

void Combobox::itemChanged(QStandardItem* item)
{
    if (item != nullptr && item->index() == m_listView->currentIndex())
        m_button->setText(item->text());
}

// Opens below the box, or above it when the list would pass the screen height. With a box 32 high
// at y = 500, the list starts at 500 + 32 + 1 = 533; at y = 1000 a list 168 high would end at
// 1201, so on a screen 1080 high it goes to 1000 - 168 - 1 = 831.
void Combobox::adjustPostion()
{
    // The box's place as the display has it: the list opens at the box under every window manager.
    const QPoint corner = kovrel::widgets::screenPlace(this);
    const int x = corner.x() - 4;
    int y = corner.y() + height() + m_popupGap;

    // Height of the screen under the pointer (the last one that holds it), 0 when none does.
    int screenHeight = 0;
    const QPoint cursor = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(cursor))
            screenHeight = screen->geometry().height();
    }
    // The pop-up's height is still that of its previous opening here.
    if (y + m_popup->height() > screenHeight)
        y = corner.y() - m_popup->height() - m_popupGap;
    m_popup->move(x, y);
}

// Shows at most five rows and scrolls the rest. With rows 32 high, three rows give 3 x 32 + 8 =
// 104 and eight give 5 x 32 + 8 = 168. An empty list has no row to measure and gets 100.
int Combobox::popupHeight() const
{
    const int rows = m_model->rowCount();
    if (rows < 1)
        return 100;
    const int rowHeight = m_listView->visualRect(m_model->index(0, 0)).height();
    return rowHeight * std::min(rows, 5) + 8;
}

void Combobox::adjustSize()
{
    m_popup->setFixedSize(width() + 8, popupHeight());
}

// Only watches: the base class call returns false, so the list still handles these events itself.
bool Combobox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_listView && watched != m_listView->viewport())
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseMove:
        if (m_popup->isVisible()) {
            const QModelIndex index = m_listView->indexAt(static_cast<QMouseEvent*>(event)->pos());
            if (index.isValid())
                m_listView->setCurrentIndex(index);
        }
        break;
    case QEvent::Hide:
        if (watched == m_listView->viewport()) {
            // The button may get no leave event of its own while the pop-up holds the mouse;
            // clearing the attribute and sending HoverLeave takes away its hover look.
            m_button->setAttribute(Qt::WA_UnderMouse, false);
            QHoverEvent leave(QEvent::HoverLeave, QPointF(40, 40), QPointF(0, 0));
            QCoreApplication::sendEvent(m_button, &leave);
            if (!m_choosing && m_listView->currentIndex() != QModelIndex(m_shownIndex))
                m_listView->setCurrentIndex(m_shownIndex);
        }
        break;
    case QEvent::MouseButtonRelease: {
        // A release over the viewport that the viewport passed on to the view counts once.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (watched == m_listView && m_listView->viewport()->geometry().contains(mouse->pos()))
            break;
        // The current index is the row the pointer last passed over, as set under MouseMove.
        itemClick(m_listView->currentIndex());
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
