// The dialog in which new queues get other names, and its checked line edits.
#include "renameprinterdialog.h"

#include <cups/cups.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Turns a list of queue names into one line edit each, checks them together on every change and
// hands the typed names back keyed by position. Updating the view loads the names held by other
// CUPS destinations before the list, because filling the view runs the first check against them.
// When the check's verdict changes, a signal carries it to the dialog, which switches the Save
// button and the warning text together. Saving only emits the texts; the renaming itself is left
// to whoever receives them.
const char* const kEditSheet =
    "QLineEdit{border: none;border-bottom: 1px solid rgba(219,222,228,1);border-radius: 0px;margin: 0px;"
    "padding-top: 10px;padding-bottom: 9px;padding-left: 16px;padding-right: 24px;width: 378px;height: 22px;"
    "color: rgba(39,39,39,1);font-size: 14px;font-weight: 350;}"
    "QLineEdit:focus{background-color: rgba(240,246,255,1);}";
const char* const kAcceptEnabled =
    "QPushButton{background-color: rgba(210, 33, 43, 1);border-radius: 2px;font-size: 14px;font-weight: 400;"
    "color: white;}QPushButton:hover{background-color: rgba(255, 88, 98, 1);}"
    "QPushButton:pressed{background-color: rgba(174, 27, 35, 1);}";
const char* const kAcceptDisabled =
    "QPushButton{background-color: rgba(210, 33, 43, 50%);border-radius: 2px;font-size: 14px;font-weight: 400;"
    "color: white;}";

}  // namespace

// Asks CUPS afresh on each call, so the set is a snapshot and a queue made later is not in it.
// Instances of one destination share a name and fall together into one entry; with no destinations
// the set is empty.
QSet<QString> loweredDestinationNames()
{
    QSet<QString> names;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests(&dests);
    for (int i = 0; i < count; ++i)
        names.insert(QString::fromUtf8(dests[i].name).toLower());
    // The names were copied into the set above, so the array can go; CUPS needs the same count it
    // returned to free every entry.
    cupsFreeDests(count, dests);
    return names;
}

bool isValidQueueName(const QString& name)
{
    static const QRegularExpression pattern("^[a-zA-Z0-9_\\-\\.]+$");
    // "Office-Net" passes with its 10 characters, while "Office Net" fails on the space.
    return !name.isEmpty() && name.size() <= 64 && pattern.match(name).hasMatch();
}

CustomLineEditView::CustomLineEditView(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setAlignment(Qt::AlignTop);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

CustomLineEditView::~CustomLineEditView() = default;

void CustomLineEditView::setStringList(const QStringList& list)
{
    // The old edits are deleted at once, not later, so this must not be called from a slot that
    // one of these edits has triggered.
    for (QLineEdit* edit : m_edits) {
        m_layout->removeWidget(edit);
        delete edit;
    }
    m_edits.clear();
    QFont font("思源黑体 CN");
    font.setWeight(25);
    for (const QString& text : list) {
        // The text is set before textChanged is connected, so filling the view does not run the
        // check against a half-built list.
        auto* edit = new QLineEdit(text, this);
        edit->setFont(font);
        edit->setStyleSheet(kEditSheet);
        m_layout->addWidget(edit);
        m_edits.append(edit);
        connect(edit, &QLineEdit::textChanged, this, &CustomLineEditView::checkLineEditContents);
    }
    // One check for the complete list. It emits only if the verdict differs from that of the
    // previous list, because m_invalid outlives the edits.
    checkLineEditContents();
}

// The keys are the places in the list given to setStringList, starting at 0, and unchanged names
// are included. A receiver has to match them to its queues by position.
std::map<int, QString> CustomLineEditView::getTexts() const
{
    std::map<int, QString> texts;
    for (int i = 0; i < m_edits.size(); ++i)
        texts[i] = m_edits[i]->text();
    return texts;
}

// Gives one verdict for the whole list and stops at the first bad name, so it does not tell which
// edit is wrong. An empty list counts as valid.
void CustomLineEditView::checkLineEditContents()
{
    bool invalid = false;
    QSet<QString> seen;
    for (QLineEdit* edit : m_edits) {
        const QString name = edit->text();
        if (!isValidQueueName(name)) {
            invalid = true;
            break;
        }
        const QString key = name.trimmed().toLower();
        // Both sides are lowered: with "other" taken, typing "OTHER" clashes, and so do "Office"
        // and "office" typed in two edits.
        if (seen.contains(key) || m_taken.contains(key)) {
            invalid = true;
            break;
        }
        seen.insert(key);
    }
    // Only a change is reported, so further typing in an already invalid list emits nothing. The
    // starting value false fits the dialog as built, with Save enabled and the warning hidden.
    if (invalid != m_invalid) {
        m_invalid = invalid;
        emit anyLineEditInvalid(invalid);
    }
}

RenamePrinterDialog::RenamePrinterDialog(QWidget* parent) : kovrel::widgets::FramelessDialog(QString(), Kind::Flat, parent)
{
    setObjectName("RenamePrinterDialog");
    resize(420, 308);
    setModal(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    auto* titleBar = new QWidget(this);
    titleBar->setObjectName("widget");
    titleBar->setGeometry(1, 1, 418, 36);
    m_title = new QLabel(titleBar);
    m_title->setObjectName("label");
    m_title->setGeometry(0, 0, 418, 36);
    m_title->setFont(QFont("思源黑体 CN"));
    m_title->setAlignment(Qt::AlignCenter);
    auto* body = new QWidget(this);
    body->setObjectName("widget_2");
    // Title bar and body leave one pixel free on each side (1 + 36 + 270 = 307 of 308 high), where
    // the dialog's grey background shows as a border. A change of size has to keep these numbers
    // in step.
    body->setGeometry(1, 37, 418, 270);
    m_tips = new QLabel(body);
    m_tips->setObjectName("tipsLabel");
    m_tips->setGeometry(10, 224, 180, 32);
    QFont tipsFont = m_tips->font();
    tipsFont.setPointSize(10);
    m_tips->setFont(tipsFont);
    m_scroll = new QScrollArea(body);
    m_scroll->setObjectName("scrollArea");
    m_scroll->setGeometry(0, 0, 418, 210);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::ClickFocus);
    m_reject = new QPushButton(body);
    m_reject->setObjectName("rejectPushBtn");
    m_reject->setGeometry(212, 225, 86, 30);
    m_reject->setFocusPolicy(Qt::NoFocus);
    m_accept = new QPushButton(body);
    m_accept->setObjectName("acceptPushBtn");
    m_accept->setGeometry(314, 225, 86, 30);
    m_accept->setFocusPolicy(Qt::NoFocus);
    // The buttons are connected by hand. Their object names and slots also fit Qt's naming
    // pattern, so adding connectSlotsByName would make each click run its slot twice.
    connect(m_reject, &QPushButton::clicked, this, &RenamePrinterDialog::on_rejectPushBtn_clicked);
    connect(m_accept, &QPushButton::clicked, this, &RenamePrinterDialog::on_acceptPushBtn_clicked);

    setWindowTitle("自定义打印机名称");
    setPalette(QPalette(Qt::white));
    setAutoFillBackground(true);
    setWindowFlags(Qt::FramelessWindowHint);
    // Texts and styles.
    m_title->setText(tr("Custom Printer"));
    m_reject->setText(tr("Reject"));
    m_accept->setText(tr("Save"));
    m_tips->setText(tr("Illegal Character"));
    m_tips->setStyleSheet("color: red;");
    m_tips->hide();
    setStyleSheet("QDialog#RenamePrinterDialog {background-color: rgba(225, 225, 225, 255);}");
    body->setStyleSheet("#widget_2{background-color: white;}");
    m_title->setStyleSheet(
        "QLabel{font-size: 14px;font-weight: 500;color: rgba(39,39,39,1);background-color: rgba(226,238,255,1);}");
    m_accept->setStyleSheet(kAcceptEnabled);
    m_reject->setStyleSheet(
        "QPushButton{background-color: white;border: 1px solid rgba(210,35,42,1);color: rgba(210,35,42,1);"
        "border-radius: 2px;font-size: 14px;font-weight: 400;}"
        "QPushButton:hover{border-color: rgba(255, 88, 98, 1);color: rgba(255, 88, 98, 1);}"
        "QPushButton:pressed{border-color: rgba(174, 27, 35, 1);color: rgba(174, 27, 35, 1);}");
    m_scroll->setStyleSheet(
        "QScrollArea{background-color: white;border-top: 1px solid rgba(219,222,228,1);"
        "border-bottom: 1px solid rgba(219,222,228,1);border-left: none;}");
    m_scroll->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical{width: 8px;background: transparent;}"
        "QScrollBar::handle:vertical{background: rgba(161,165,181,1);border-radius: 4px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height: 0px;}");

    m_view = new CustomLineEditView(this);
    QFont viewFont = m_view->font();
    viewFont.setWeight(50);
    m_view->setFont(viewFont);
    m_view->setStyleSheet("QWidget{background-color:rgba(255,255,255,1);}");
    // The scroll area becomes the view's parent and owner here, replacing the dialog passed to its
    // constructor.
    m_scroll->setWidget(m_view);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // On a 1920 x 1080 screen this gives (1920 - 420) / 2 = 750 and (1080 - 308) / 2 = 386.
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
    connect(m_view, &CustomLineEditView::anyLineEditInvalid, this, &RenamePrinterDialog::updatePushBtnState);
}

RenamePrinterDialog::~RenamePrinterDialog() = default;

void RenamePrinterDialog::updateCustomView(QStringList list)
{
    // The queues being renamed may keep their names; every other destination's name is taken.
    QSet<QString> taken = loweredDestinationNames();
    // With destinations A, B and C and a list of A and B, only "c" stays taken. Two listed queues
    // may therefore swap names without failing the check.
    for (const QString& name : list)
        taken.remove(name.toLower());
    m_view->setTakenNames(taken);
    m_view->setStringList(list);
}

void RenamePrinterDialog::on_rejectPushBtn_clicked()
{
    reject();
}

void RenamePrinterDialog::on_acceptPushBtn_clicked()
{
    // The texts are not checked again here; the disabled button is what holds back an invalid
    // list. Directly connected receivers run before the dialog is accepted, while it is still
    // open.
    emit sendNewMapSignal(m_view->getTexts());
    accept();
}

// The flag means invalid, hence the negation. The style is swapped too, because the enabled
// sheet's colours would otherwise stay on a disabled button.
void RenamePrinterDialog::updatePushBtnState(bool flag)
{
    m_accept->setEnabled(!flag);
    if (flag) {
        m_tips->show();
        m_accept->setStyleSheet(kAcceptDisabled);
    } else {
        m_tips->hide();
        m_accept->setStyleSheet(kAcceptEnabled);
    }
}

void RenamePrinterDialog::closeEvent(QCloseEvent* event)
{
    // Closing a visible dialog also hides it, so this signal can arrive twice for one closing and
    // its receivers must bear that.
    emit sendHideLayerDialogSignal();
    QDialog::closeEvent(event);
}

void RenamePrinterDialog::hideEvent(QHideEvent* event)
{
    // Saving and rejecting hide the dialog, so this covers those ways out as well.
    emit sendHideLayerDialogSignal();
    QDialog::hideEvent(event);
}
