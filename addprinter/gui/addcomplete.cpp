// The completion page: test page, renaming, and the installable options of the new queues.
#include "addcomplete.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/FixedPath.h"
#include "commoninterface.h"
#include "lpadmin.h"
#include "messagebox.h"
#include "queuerecord.h"
#include "renameprinterdialog.h"

// Works from the records in m_commands, out of which setCustomViewStringList draws the names for
// the test page and the rename dialog. changeComponentOption reads a queue's PPD and adds a row to
// m_printerBox, a page to the stacked widget and an entry to m_pages; the three share one index
// and must change together. A choice made on a page goes straight to lpadmin. After a rename,
// recvNewMapSlots maps the dialog's numbering back to the records, followDestinations checks them
// against the queues CUPS holds, and changeComponentOption replaces the pages of renamed queues.
const char kTestPageBanner[] =
    "#PDF-BANNER\n"
    "Template default-testpage.pdf\n"
    "Show printer-name printer-info printer-location printer-make-and-model printer-driver-name "
    "printer-driver-version paper-size imageable-area job-id options time-at-creation time-at-processing\n";
// The array ends in a NUL byte that is not part of the document, hence one less than its size.
const int kTestPageBannerSize = sizeof(kTestPageBanner) - 1;

namespace {

const char* const kComboSheetPrinter =
    "QComboBox{padding-left: 8px;background-color: #FFFFFF;border: 1px solid #FFFFFF;border-radius: 4px;"
    "font-size: 14px;font-weight: 400;color: #272727;}"
    "QComboBox::drop-down{subcontrol-origin: padding;subcontrol-position: top right;width: 16px;height: 16px;"
    "border-left: none;}"
    "QComboBox::down-arrow{width: 16px;height: 16px;background: transparent;padding-right: 10px;";
const char* const kComboSheetOption =
    "QComboBox{padding-left: 8px;background-color: #FCFDFF;border: 1px solid #D8D8D8;border-radius: 4px;"
    "font-size: 14px;font-weight: 400;color: #272727;}"
    "QComboBox::drop-down{subcontrol-origin: padding;subcontrol-position: top right;width: 16px;height: 16px;"
    "border-left: none;}"
    "QComboBox::down-arrow{width: 16px;height: 16px;background: transparent;padding-right: 10px;";

// The box gets a Qt parent and a shared pointer, two owners that would both delete it. The shared
// pointer has to let go first, while the parent still lives: a deleted child takes itself off its
// parent's list. The members of AddComplete go before its QWidget base does, and dropOptionPage
// detaches a box by hand.
std::shared_ptr<combobox> makeComboBox(const char* sheet, QWidget* parent, QWidget* popupParent)
{
    const paint_info info = pagePaintInfo();
    auto box = std::make_shared<combobox>(new ProxyStyle(info), new StyledItemDelegate(info), QString(sheet), parent,
                                          popupParent);
    box->init_listview();
    return box;
}

// The rows of an option page: the label's left edge, where the drop-downs
// stand when every label fits before them, the drop-down's width, the space
// between a label and its drop-down, and the right edge that no row passes
// (the page's width less its vertical scroll bar).
constexpr int kOptionLabelX = 62;
constexpr int kOptionBoxX = 187;
constexpr int kOptionBoxWidth = 160;
constexpr int kOptionGap = 12;
// 396: the page is 410 wide and its vertical scroll bar 14.
constexpr int kOptionRowRight = 410 - 14;

// Places an option page's labels and drop-downs: each label shows its whole
// text and the drop-downs stand in one column beside the widest; only a text
// that would push them past the page's right edge is elided, with its whole
// text as tooltip.
void placeOptionRows(const std::vector<std::pair<QLabel*, combobox*>>& rows)
{
    // The first pass measures and the second places, since one long label moves the whole column.
    // The 2 added to a text's width is a small reserve, used again in the test for eliding.
    int widest = 0;
    for (const auto& row : rows) {
        row.first->ensurePolished();  // the style sheet's font is the one that draws
        widest = std::max(widest, row.first->fontMetrics().horizontalAdvance(row.first->text()) + 2);
    }
    // For a widest label of 102 with its reserve, 62 + 102 + 12 = 176 is less than 187, so the
    // column stays at 187 and labels get 113. For 152 it moves to 226 and labels get 152. For 202
    // it would be 276, but the limit is 396 - 160 = 236; labels get 162 and the longest text is
    // elided to 160.
    const int boxX = std::min(std::max(kOptionBoxX, kOptionLabelX + widest + kOptionGap),
                              kOptionRowRight - kOptionBoxWidth);
    const int labelWidth = boxX - kOptionGap - kOptionLabelX;
    for (const auto& [label, box] : rows) {
        const QString whole = label->text();
        const QRect place = label->geometry();
        label->setGeometry(kOptionLabelX, place.y(), labelWidth, place.height());
        if (label->fontMetrics().horizontalAdvance(whole) + 2 > labelWidth) {
            label->setText(label->fontMetrics().elidedText(whole, Qt::ElideRight, labelWidth - 2));
            label->setToolTip(whole);
        }
        // Only the left edge changes; the height on the page and the size are those
        // buildOptionPage gave the box.
        box->move(boxX, box->y());
    }
}

// Sends the banner to one queue; true when the job was made and all three document calls succeeded.
bool sendTestPage(const QString& name)
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests(&dests);
    bool sent = false;
    if (count < 1 || dests == nullptr) {
        qDebug() << "num_dests = " << count;
    } else {
        qDebug() << "productName:" << name;
        // The result points into dests, so its name may be used only until cupsFreeDests below.
        cups_dest_t* dest = cupsGetDest(name.toUtf8().constData(), nullptr, count, dests);
        if (dest == nullptr) {
            qDebug() << "dest = nullptr";
        } else {
            qWarning() << "dest->name:" << dest->name;
            const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, "Test Page", 0, nullptr);
            qDebug() << "job_id:" << job;
            if (job == 0) {
                qDebug() << "failed... job_id = " << job;
            } else {
                // The final 1 marks this as the job's last document. HTTP_STATUS_CONTINUE means
                // that the server is ready for the data; any other answer leaves nothing to write
                // or finish.
                const bool started = cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, job, nullptr,
                                                       "application/vnd.cups-pdf-banner", 1) == HTTP_STATUS_CONTINUE;
                const bool written = started && cupsWriteRequestData(CUPS_HTTP_DEFAULT, kTestPageBanner,
                                                                     kTestPageBannerSize) == HTTP_STATUS_CONTINUE;
                // A started document is finished even when writing failed, because that call ends
                // the open request and reads the server's answer. The successful IPP states run up
                // to IPP_STATUS_OK_CONFLICTING, so a document printed with some options ignored or
                // replaced still counts as sent.
                const ipp_status_t finished = started ? cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name)
                                                      : IPP_STATUS_ERROR_INTERNAL;
                if (written && finished <= IPP_STATUS_OK_CONFLICTING) {
                    qDebug() << "success...";
                    sent = true;
                } else {
                    qWarning() << "test page not sent:" << cupsLastErrorString();
                    // The job exists since cupsCreateJob, so without this a failed test page would
                    // leave an incomplete job in the queue. The final 0 cancels it without purging
                    // it.
                    cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, job, 0);
                }
            }
        }
    }
    cupsFreeDests(count, dests);
    return sent;
}

}  // namespace

// Builds the page by hand at fixed coordinates within 720 x 500. The widgets must exist before
// loadLocale and roundingControls fill and style them, and m_printerBox before chooseView, which
// asks it for its number of rows. With no queue listed yet, the page opens on the plain success
// view.
AddComplete::AddComplete(QWidget* parent) : QWidget(parent)
{
    setObjectName("AddComplete");
    setFixedSize(720, 500);
    setFont(QFont("思源黑体 CN"));
    auto button = [this](const char* name, int x, int y, int w, int h) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    auto label = [this](const char* name, int x, int y, int w, int h) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h);
        return l;
    };
    ui.print_btn = button("print_btn", 372, 406, 154, 40);
    ui.completePushBtn = button("completePushBtn", 542, 406, 154, 40);
    ui.label = label("label", 28, 19, 161, 31);
    ui.successLabel = label("successLabel", 235, 108, 250, 140);
    ui.checkBox = new QCheckBox(this);
    ui.checkBox->setObjectName("checkBox");
    ui.checkBox->setGeometry(72, 106, 110, 21);
    ui.checkBox->setChecked(true);
    ui.checkBox->setFocusPolicy(Qt::NoFocus);
    ui.label_2 = label("label_2", 155, 140, 410, 34);
    ui.stackedWidget = new QStackedWidget(this);
    ui.stackedWidget->setObjectName("stackedWidget");
    ui.stackedWidget->setGeometry(155, 174, 410, 210);
    ui.successLabel_2 = label("successLabel_2", 264, 266, 192, 32);
    ui.renamePushBtn = button("renamePushBtn", 28, 59, 24, 24);
    ui.renamePushBtn->setIcon(QIcon(":/icon/icon/edit.png"));
    ui.renamePushBtn->setIconSize(QSize(30, 30));
    ui.renamePushBtn->setFixedSize(24, 24);
    ui.renameLabel = label("renameLabel", 56, 60, 112, 22);
    ui.renameLabel->setMaximumSize(112, 22);
    connect(ui.completePushBtn, &QPushButton::clicked, this, &AddComplete::on_completePushBtn_clicked);
    connect(ui.renamePushBtn, &QPushButton::clicked, this, &AddComplete::on_renamePushBtn_clicked);

    if (parent != nullptr) {
        // The dimming layer behind the message boxes and the rename dialog belongs to the parent
        // and exists only when there is one, so each use of m_layer tests for null.
        m_layer = new QDialog(parent);
        m_layer->setWindowFlags(Qt::FramelessWindowHint);
        m_layer->setStyleSheet("background-color: rgba(0, 0, 0, 25%);");
        m_layer->setGeometry(0, 0, 722, 542);
        m_layer->hide();
    } else {
        qWarning() << "传递给 AddComplete 构造函数的父对象无效。";
    }
    loadLocale();
    roundingControls();
    QPixmap success(":/icon/icon/success.png");
    if (!success.isNull())
        ui.successLabel->setPixmap(success.scaled(ui.successLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // Made without a Qt parent, so no widget deletes it; the destructor does.
    m_rename = new RenamePrinterDialog(nullptr);
    m_rename->setWindowFlags(m_rename->windowFlags() | Qt::WindowStaysOnTopHint);
    connect(ui.print_btn, &QPushButton::clicked, this, [this] { printTestPage(); });
    connect(this, &AddComplete::sendPrinterNameListSignal, m_rename, &RenamePrinterDialog::updateCustomView);
    connect(m_rename, &RenamePrinterDialog::sendNewMapSignal, this, &AddComplete::recvNewMapSlots);
    connect(m_rename, &RenamePrinterDialog::sendHideLayerDialogSignal, this, &AddComplete::hideLayerDialogSlots);
    // A QLabel has no clicked signal; eventFilter turns a press on it into one.
    ui.renameLabel->installEventFilter(this);

    m_printerBox = makeComboBox(kComboSheetPrinter, this, nullptr);
    m_printerBox->setGeometry(160, 144, 400, 26);
    m_printerBox->set_widget_point(160, 176, 400, 26);
    // The row number serves directly as the page number, which holds only while rows and pages are
    // added and removed together. Open lists of the page being left are closed; entries that
    // dropOptionPage has emptied are still in the vector, hence the test for null.
    connect(m_printerBox->list(), &listview::customCurrentIndexChanged, this, [this](int index) {
        ui.stackedWidget->setCurrentIndex(index);
        for (const auto& box : m_optionBoxes) {
            if (box)
                box->combobox_hide();
        }
    });
    // Switches between the option view and the success picture without touching the pages, so
    // choices already made are still there when the box is ticked again. With no queue listed,
    // chooseView hides the check box itself, and there is nothing to switch.
    connect(ui.checkBox, &QCheckBox::stateChanged, this, [this](int state) {
        if (state == Qt::Checked || state == Qt::Unchecked) {
            const bool options = state == Qt::Checked;
            ui.stackedWidget->setVisible(options);
            m_printerBox->setVisible(options);
            ui.label_2->setVisible(options);
            ui.successLabel->setVisible(!options);
            ui.successLabel_2->setVisible(!options);
        }
    });
    chooseView();
}

AddComplete::~AddComplete()
{
    delete m_rename;
}

void AddComplete::loadLocale()
{
    ui.print_btn->setText(tr("Print Test Page"));
    ui.completePushBtn->setText(tr("Done"));
    ui.label->setText(tr("Add Success"));
    ui.successLabel_2->setText(tr("Add Success"));
    ui.checkBox->setText(tr("Installable Options"));
    ui.renameLabel->setText(tr("Custom Printer Name"));
}

void AddComplete::roundingControls()
{
    ui.label->setStyleSheet("QLabel{font-size: 16px;font-weight: 500;color: rgba(39,39,39,1);}");
    ui.successLabel_2->setStyleSheet("QLabel{font-size: 24px;font-weight: 400;color: rgba(39,39,39,1);}");
    ui.print_btn->setStyleSheet(
        "QPushButton{background-color: white;border: 1px solid rgba(210, 35, 42, 1);color: rgba(210, 35, 42, 1);"
        "border-radius: 4px;font-size: 20px;font-weight: 400;}"
        "QPushButton:hover{border-color: rgba(255, 88, 98, 1);color: rgba(255, 88, 98, 1);}"
        "QPushButton:pressed{border-color: rgba(174, 27, 35, 1);color: rgba(174, 27, 35, 1);}");
    ui.completePushBtn->setStyleSheet(
        "QPushButton{background-color: rgba(210, 33, 43, 1);border-radius: 4px;font-size: 20px;font-weight: 400;"
        "color: rgba(255,255,255,1);}QPushButton:hover{background-color: rgba(255, 88, 98, 1);}"
        "QPushButton:pressed{background-color: rgba(174, 27, 35, 1);}");
    ui.renamePushBtn->setStyleSheet("QPushButton{background-color: transparent;border: none;border-radius: 4px;}"
                                    "QPushButton:hover{background-color: #F6F9FF;}"
                                    "QPushButton:pressed{background-color: #ECF1FA;}");
    ui.renameLabel->setStyleSheet(
        "QLabel{font-size: 14px;font-weight: 500;color: rgba(84,156,255,1);text-decoration: underline;}");
    ui.label_2->setStyleSheet(
        "QLabel{background-color: rgba(226,238,255,1);border-left: 1px solid rgba(232,234,236,1);"
        "border-right: 1px solid rgba(232,234,236,1);border-top: 1px solid rgba(232,234,236,1);"
        "border-top-left-radius: 6px;border-top-right-radius: 6px;}");
    ui.stackedWidget->setStyleSheet(
        "QStackedWidget{background-color: rgba(252,253,255,1);border-left: 1px solid rgba(232,234,236,1);"
        "border-right: 1px solid rgba(232,234,236,1);border-bottom: 1px solid rgba(232,234,236,1);border-top: none;"
        "border-bottom-left-radius: 6px;border-bottom-right-radius: 6px;}");
    ui.checkBox->setStyleSheet("QCheckBox{font-size: 12px;font-weight: 400;color: rgba(39,39,39,1);}"
                               "QCheckBox::indicator:checked{image: url(:/icon/icon/icon_choosed_win.png);}"
                               "QCheckBox::indicator:unchecked{image: url(:/icon/icon/icon_unchoosed_win.png);}");
}

// The map is taken by value because recvNewMapSlots passes m_commands itself, which is cleared
// here before it is filled. Records whose name cannot be read stay in m_commands but add nothing
// to m_names, so a place in m_names is not a key of m_commands.
void AddComplete::setCustomViewStringList(std::map<int, QString> pairs)
{
    m_commands.clear();
    m_names.clear();
    m_commands = pairs;
    for (const auto& entry : m_commands) {
        QString name;
        if (queueRecordName(entry.second, &name))
            m_names.append(name);
    }
}

// Tries every name, even after one has failed, and then shows one message for the lot. It returns
// only once the user has closed that box, with true when each queue took its page.
bool AddComplete::printTestPage()
{
    auto* box = new MessageBox(this);
    m_box = box;
    connect(box, &QDialog::finished, this, &AddComplete::hideLayerDialogSlots);
    qDebug() << "----->printTestPage";
    int sent = 0;
    for (const QString& name : m_names) {
        if (sendTestPage(name))
            ++sent;
    }
    // Two pages sent for three names count as failure, and so does an empty name list, where both
    // numbers are 0.
    const bool all = sent > 0 && sent == m_names.size();
    if (m_layer != nullptr)
        m_layer->show();
    if (all)
        box->setMessageBox(MSG_BOX_SUCCESS, tr("Send TestPage Tip"));
    else
        box->setMessageBox(MSG_BOX_TIPS, tr("Send TestPage Failed"));
    box->setModal(true);
    box->exec();
    qDebug() << "<-----printTestPage";
    return all;
}

// The names go out before the dialog shows, so that it opens on the current list. Their order is
// the numbering in which recvNewMapSlots gets the new names back.
void AddComplete::openRenameDialog()
{
    emit sendPrinterNameListSignal(m_names);
    m_rename->show();
    m_rename->activateWindow();
    if (m_layer != nullptr)
        m_layer->show();
}

bool AddComplete::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.renameLabel && event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            openRenameDialog();
        // A press of any button ends here and does not reach the label; only the left one opens
        // the dialog.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AddComplete::on_renamePushBtn_clicked()
{
    openRenameDialog();
}

void AddComplete::on_completePushBtn_clicked()
{
    QCoreApplication::quit();
}

void AddComplete::hideLayerDialogSlots()
{
    if (m_layer != nullptr)
        m_layer->hide();
}

// Pages keep indexes into m_optionBoxes instead of pointers. dropOptionPage empties an entry but
// does not erase it, so the indexes held by other pages stay right; a name without a page gives an
// empty list.
std::vector<std::shared_ptr<combobox>> AddComplete::optionBoxes(const QString& queue) const
{
    std::vector<std::shared_ptr<combobox>> boxes;
    for (const OptionPage& page : m_pages) {
        if (page.queue == queue) {
            for (size_t index : page.boxes)
                boxes.push_back(m_optionBoxes[index]);
        }
    }
    return boxes;
}

// Turns the InstallableOptions group of a PPD into a scrollable page with one label and drop-down
// per option. False means that the PPD could not be opened, with page untouched, or that it has no
// such group, with all widgets made here deleted again. On true the caller owns the page and must
// either add it to the stacked widget or hand it to dropOptionPage.
bool AddComplete::buildOptionPage(const QString& queue, const QString& ppdPath, OptionPage* page)
{
    qDebug() << "t_ppdPath:" << ppdPath;
    ppd_file_t* ppd = ppdOpenFile(fixedPath(ppdPath.toStdString()).c_str());
    if (ppd == nullptr) {
        qDebug("failed to open ppd file %s \n", strerror(errno));
        return false;
    }
    // Puts the display texts into the user's language. Keywords and choice names stay as the PPD
    // has them, and those are what lpadmin is given later.
    ppdLocalize(ppd);
    qDebug() << "num_group:" << ppd->num_groups;

    auto* area = new QScrollArea(this);
    area->setGeometry(155, 174, 410, 210);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->setStyleSheet("QScrollArea {background-color:#FCFDFF;border: none;border-bottom-left-radius:6px;"
                        "border-bottom-right-radius:6px;}");
    area->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical{background: #FCFCFC;width: 14px;padding-right: 8px;margin: 8px 0px 8px 0px;}"
        "QScrollBar::handle:vertical{background: #A1A5B5;border-radius: 3px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height: 0px;}");
    auto* container = new QWidget(this);
    container->setStyleSheet("QWidget {background-color: #FCFDFF;border: none;border-bottom-left-radius:6px;"
                             "border-bottom-right-radius:6px;}");
    container->raise();
    // Handed to the drop-downs as their popup parent. It is a child of this widget and not of the
    // scroll area, so deleting the area does not remove it and the page has to remember it.
    auto* layer = new QWidget(this);
    layer->setGeometry(340, 130, 165, 80);
    layer->setStyleSheet("background: transparent;");
    layer->raise();
    layer->hide();

    bool found = false;
    for (int i = 0; i < ppd->num_groups; ++i) {
        ppd_group_t* group = &ppd->groups[i];
        qDebug() << "i:" << i << "name:" << group->name << "text:" << QString::fromUtf8(group->text);
        if (std::strcmp(group->name, "InstallableOptions") != 0)
            continue;
        found = true;
        int y = 20;
        std::vector<std::pair<QLabel*, combobox*>> rows;
        // Rows stand 46 apart: 20, 66, 112 and so on.
        for (int j = 0; j < group->num_options; ++j, y += 46) {
            ppd_option_t* option = &group->options[j];
            qDebug() << "j:" << j << "keyword:" << option->keyword << "text:" << QString::fromUtf8(option->text);
            auto* text = new QLabel(QString::fromUtf8(option->text), container);
            // Only the top and the height last; placeOptionRows sets the left edge and the width
            // once all labels are known.
            text->setGeometry(62, y, 70, 32);
            QFont font = text->font();
            font.setWeight(50);
            text->setFont(font);
            text->setStyleSheet("QLabel {font-family: Source Han Sans CN;font-size: 14px;font-weight: 400;"
                                "width: 60px;color: rgba(39,39,39,1);}");
            auto box = makeComboBox(kComboSheetOption, container, layer);
            box->setGeometry(187, y, 160, 32);
            box->setMaximumSize(160, 32);
            rows.emplace_back(text, box.get());
            box->set_widget_point(1, 1, 160, 32);
            // Taken before the push, the size is the index the new box will have.
            const size_t index = m_optionBoxes.size();
            qDebug() << "get index num before is " << index;
            m_optionBoxes.push_back(box);
            page->boxes.push_back(index);
            // The connections below outlive this method. A shared pointer stored in them would
            // keep the box alive after dropOptionPage had let go of it, and in the box's own list
            // it would be a cycle that never ends.
            std::weak_ptr<combobox> weak = box;
            // With the area as context, the connection ends when the page's area is deleted.
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, area, [index, weak](int value) {
                qDebug() << "index_num is " << index;
                if (auto follower = weak.lock()) {
                    follower->combobox_hide();
                    follower->setScrollOffset(value);
                }
            });
            // The drop-down shows the translated texts while this list keeps the PPD's names in
            // the same order, so that a row number finds the name to set.
            QStringList choices;
            for (int k = 0; k < option->num_choices; ++k) {
                ppd_choice_t* choice = &option->choices[k];
                qDebug() << "k:" << k << "text:" << QString::fromUtf8(choice->text) << "choice:" << choice->choice;
                box->add_item(QString::fromUtf8(choice->text));
                box->set_current_text(0);
                choices.append(QString::fromUtf8(choice->choice));
            }
            const QString keyword = QString::fromUtf8(option->keyword);
            const QString optionText = text->text();
            // The row lpadmin last accepted, starting with the first, which the box shows after
            // filling. It sits behind a shared pointer because the lambda's own copies are
            // constant and the value must last from one call to the next.
            auto shown = std::make_shared<int>(0);
            // Connected only after the rows are in, so filling the box cannot run lpadmin. The
            // lambda keeps the queue name of this moment, which is why a renamed queue needs a new
            // page: the old one would go on addressing the old name.
            connect(box->list(), &listview::customCurrentIndexChanged, box->list(),
                    [this, keyword, choices, queue, optionText, weak, shown](int row) {
                        // For an option Tray2 with the choices False and True, row 1 gives
                        // Tray2=True. A row outside the list would give an empty choice, as
                        // value() does not fail.
                        const QString setting = keyword + "=" + choices.value(row);
                        qDebug() << "s_str:" << setting << optionText;
                        if (run_lpadmin({"-p", queue, "-o", setting})) {
                            *shown = row;
                            return;
                        }
                        // The queue keeps its old choice: so does the drop-down.
                        if (auto refused = weak.lock())
                            refused->set_current_text(*shown);
                        auto* tips = new MessageBox(this);
                        connect(tips, &QDialog::finished, this, &AddComplete::hideLayerDialogSlots);
                        if (m_layer != nullptr)
                            m_layer->show();
                        tips->setMessageBox(MSG_BOX_TIPS, tr("Option Setting Failed"));
                        tips->setModal(true);
                        tips->exec();
                    });
        }
        placeOptionRows(rows);
        // Five options need 5 * 46 + 20 = 250, more than the area's 210, so the scroll bar
        // appears; three need 158 and fit. The area resizes its widget but not below this minimum,
        // without which the rows would be cut off and not scroll.
        container->setMinimumSize(410, group->num_options * 46 + 20);
        container->setGeometry(155, 176, 410, (group->num_options - 1) * 46 + 20);
    }
    // From here on pointers into the PPD are dead. The labels, choices and lambdas hold QString
    // copies for that reason.
    ppdClose(ppd);
    // Filled in before the test below, because dropOptionPage finds the widgets to delete through
    // these fields.
    page->queue = queue;
    page->area = area;
    page->popupLayer = layer;
    if (!found) {
        area->hide();
        container->hide();
        dropOptionPage(*page);
        // The container has not been given to the area yet, so deleting the area left it behind as
        // a child of this widget.
        delete container;
        return false;
    }
    area->show();
    container->show();
    // The area now owns the container, and deleting the area takes the labels with it.
    area->setWidget(container);
    return true;
}

void AddComplete::dropOptionPage(OptionPage& page)
{
    // A drop-down is owned by its shared pointers: it leaves its Qt parent before the page goes.
    for (size_t index : page.boxes) {
        if (m_optionBoxes[index]) {
            m_optionBoxes[index]->hide();
            m_optionBoxes[index]->setParent(nullptr);
            m_optionBoxes[index].reset();
        }
    }
    delete page.popupLayer;
    delete page.area;
    // Cleared so that a second call on the same page finds nothing to delete.
    page.boxes.clear();
    page.popupLayer = nullptr;
    page.area = nullptr;
}

// Serves both a new queue and a renamed one. If oldName is not listed, a page for newName is
// simply added; if it is, its row and page are replaced, or only removed when the PPD yields no
// page. Equal names that are already listed change nothing.
void AddComplete::changeComponentOption(QString oldName, QString newName, QString ppdPath)
{
    OptionPage page;
    bool made = false;
    if (CommonInterface::isDisplayComponentOption(ppdPath)) {
        // Opened only to see whether it can be read. If not, the method leaves before touching the
        // list, so the old row and page stay; after a false from buildOptionPage alone they would
        // be removed.
        ppd_file_t* probe = ppdOpenFile(fixedPath(ppdPath.toStdString()).c_str());
        if (probe == nullptr) {
            qDebug() << "t_ppdPath:" << ppdPath;
            qDebug("failed to open ppd file %s \n", strerror(errno));
            return;
        }
        ppdClose(probe);
        made = buildOptionPage(newName, ppdPath, &page);
    }
    for (int row = 0; row < m_printerBox->get_item_size(); ++row) {
        if (m_printerBox->itemText(row) != oldName)
            continue;
        if (oldName == newName) {
            // Listed already: its page stays, the fresh one is not needed.
            if (made)
                dropOptionPage(page);
            return;
        }
        // With rows A, B and C, renaming B takes index 1 out of the drop-down, the stacked widget
        // and m_pages, which leaves A and C in step; the new name is added after this loop.
        m_printerBox->delete_item(row);
        // Rows and pages stay in step: the renamed queue's old page goes with its row.
        if (row < static_cast<int>(m_pages.size())) {
            // removeWidget takes the area out of the stack without deleting it. dropOptionPage
            // does that next, and the entry is erased last because both steps read it.
            ui.stackedWidget->removeWidget(m_pages[row].area);
            dropOptionPage(m_pages[row]);
            m_pages.erase(m_pages.begin() + row);
        }
        break;
    }
    if (made) {
        // One entry goes into each of the three lists, so that the same index keeps meaning the
        // same queue. The view then returns to the first queue, in the drop-down and in the stack
        // alike.
        ui.stackedWidget->addWidget(page.area);
        m_pages.push_back(page);
        m_printerBox->add_item(newName);
        m_printerBox->set_current_text(0);
        ui.stackedWidget->setCurrentIndex(0);
    }
    chooseView();
}

// One listed queue is enough for the option view. Without any, the success picture shows and the
// check box is hidden too.
void AddComplete::chooseView()
{
    const bool options = m_printerBox->get_item_size() > 0;
    ui.successLabel->setVisible(!options);
    ui.successLabel_2->setVisible(!options);
    m_printerBox->setVisible(options);
    ui.label_2->setVisible(options);
    ui.checkBox->setVisible(options);
    ui.stackedWidget->setVisible(options);
}

// Takes the new names from the rename dialog, has the queues renamed, and brings the page into
// line with what came of it. The order matters: the old records are saved first,
// followDestinations corrects the new ones, the name list is rebuilt from them, and only then are
// old and new names compared to replace option pages.
void AddComplete::recvNewMapSlots(std::map<int, QString> newMap)
{
    // The dialog numbers the names by their place in the name list; the
    // records keep the indexes of the chosen printers, with gaps where a
    // queue could not be made.
    std::map<int, QString> byRecord;
    // Counts only records with a readable name, just as m_names was filled. With records 0, 2 and
    // 5 all readable and a new map of 1 to Lab, place 1 falls on record 2, so byRecord holds 2 to
    // Lab.
    int place = 0;
    for (const auto& entry : m_commands) {
        QString name;
        if (!queueRecordName(entry.second, &name))
            continue;
        const auto wanted = newMap.find(place++);
        if (wanted != newMap.end())
            byRecord[entry.first] = wanted->second;
    }
    newMap = byRecord;
    // Saved before anything can change the records; followDestinations needs the old names to go
    // back to, and the loop below needs the old name and PPD path of each queue.
    m_previousCommands = m_commands;
    const int result = CommonInterface::renamePrinterName(m_commands, newMap);
    if (result == 1)
        return;
    // Some names may have been given and others not: whatever the result, the
    // records, the names, the drop-down and the option pages follow the queues
    // CUPS now holds.
    const QStringList refused = followDestinations(newMap);
    // Only now do the records carry the corrected names, so the next test page or rename starts
    // from queues as they are.
    setCustomViewStringList(m_commands);
    for (const auto& entry : m_previousCommands) {
        const auto renamed = newMap.find(entry.first);
        const auto now = m_commands.find(entry.first);
        if (renamed == newMap.end() || now == m_commands.end())
            continue;
        // The record's fields are read in order: its description and URI hold device texts.
        QueueRecordFields old;
        QString newName;
        if (!parseQueueRecord(entry.second, &old) || !queueRecordName(now->second, &newName))
            continue;
        const QString& oldName = old.name;
        const QString& ppdPath = old.ppd;
        qDebug() << "修改了打印机名称..";
        qDebug() << "old: " << oldName << "new: " << newName;
        qDebug() << "oldValue:" << entry.second;
        qDebug() << "ppdContetx:" << ppdPath;
        // For a queue that kept its name both names are equal, and a page already listed is left
        // alone.
        changeComponentOption(oldName, newName, ppdPath);
    }
    if (refused.isEmpty())
        return;
    // Told once the rename dialog has closed, so that it does not stand over the box.
    QTimer::singleShot(0, this, [this, refused] {
        auto* tips = new MessageBox(this);
        connect(tips, &QDialog::finished, this, &AddComplete::hideLayerDialogSlots);
        if (m_layer != nullptr)
            m_layer->show();
        tips->setMessageBox(MSG_BOX_TIPS, tr("Names Not Given %1").arg(refused.join(QStringLiteral("、"))));
        tips->setModal(true);
        tips->exec();
    });
}

// Compares each renamed record with the queues CUPS lists, corrects m_commands where needed, and
// returns the wanted names that were not given. Say Office was to become Lab: if CUPS still has
// office but no lab, the record returns to Office and Lab is reported; if CUPS has lab, the record
// stands and nothing is reported.
QStringList AddComplete::followDestinations(const std::map<int, QString>& newMap)
{
    const QSet<QString> held = loweredDestinationNames();
    QStringList refused;
    for (auto& entry : m_commands) {
        const auto wanted = newMap.find(entry.first);
        const auto before = m_previousCommands.find(entry.first);
        QString oldName, name;
        // Records the user did not rename, and those whose old or new name cannot be read, are
        // left as they are and not reported.
        if (wanted == newMap.end() || before == m_previousCommands.end() || !queueRecordName(before->second, &oldName) ||
            !queueRecordName(entry.second, &name))
            continue;
        // A record that names a queue CUPS lacks, while the old queue is still
        // there, goes back to the old name.
        if (!held.contains(name.toLower()) && name != oldName && held.contains(oldName.toLower())) {
            qWarning() << "CUPS has no queue" << name << "; the queue keeps the name" << oldName;
            entry.second = replaceQueueRecordName(entry.second, oldName);
            // The comparison below must see the name the queue really has, or the refused one
            // would pass as given.
            name = oldName;
        }
        // CUPS compares names without letter case: so does the rename.
        if (name.compare(wanted->second, Qt::CaseInsensitive) != 0)
            refused.append(wanted->second);
    }
    return refused;
}
