// The queue page: lists the maker's queues, lets the user choose, and refuses to go on while a chosen queue prints or a scan runs.
#include "UninstallMsgView.h"

#include <sys/stat.h>

#include <cups/cups.h>

#include <algorithm>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "LayerDialog.h"
#include "MessageBox.h"
#include "QueueModelList.h"
#include "Styles.h"
#include "UninstallConstants.h"
#include "common/FixedPath.h"
#include "common/OwnFiles.h"
#include "ui_UninstallMsgView.h"

namespace {

constexpr int kRowHeight = 36;
constexpr int kBoxMargin = 17;
// Room between a check box and the text of the next column.
constexpr int kBoxGap = 8;

// Boxes start out checked, so everything is chosen until the user or an earlier choice says
// otherwise. NoFocus keeps them out of keyboard focus.
QCheckBox* makeCheckBox(QWidget* parent)
{
    auto* box = new QCheckBox(parent);
    box->setChecked(true);
    box->setFocusPolicy(Qt::NoFocus);
    box->setStyleSheet(uninstall_style::kCheckBox);
    return box;
}

// lstat looks at the entry itself, so a symbolic link counts even when its target is missing. Any
// lstat error reads as "not there".
bool pathExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Looks for the first chosen queue that is busy or cannot be asked, and returns its job count, or
// -1 for any negative answer; 0 means that no chosen queue has jobs. With answers 0 for A and 2
// for B the result is 2. Names that are no longer among the destinations are never asked about.
int activeJobsOfChosen(const QVector<QString>& destinations, const QVector<QString>& names,
                       const std::function<int(const QString&)>& jobsOf)
{
    for (const QString& destination : destinations) {
        for (const QString& name : names) {
            qDebug() << "queueName:" << destination << "printerName:" << name;
            if (destination != name)
                continue;
            const int jobs = jobsOf(name);
            if (jobs != 0)
                return jobs > 0 ? jobs : -1;
        }
    }
    return 0;
}

// The order counts: setUpTable makes the columns and the select-all box that readQueues then fills
// and sets. The parent given here is used for the dimming layer; the page itself gets the stack as
// its parent later, when the window adds it.
UninstallMsgView::UninstallMsgView(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::UninstallMsgView)
{
    ui->setupUi(this);
    roundingControls();
    loadLocale();
    m_layerDialog = makeLayerDialog(parent, "传递给 UninstallMsgView 构造函数的父对象无效。");

    // This button ends the program without removing anything.
    connect(ui->continue_btn, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    connect(ui->tableWidget, &QTableWidget::cellChanged, this, [this]() { updateScrollBarVisibility(); });
    connect(ui->tableWidget, &CustomTableWidget::mouseWheelRolled, this,
            &UninstallMsgView::updateListViewCurrentIndex);
    ui->verticalScrollBar->hide();

    setUpTable();
    readQueues();
}

UninstallMsgView::~UninstallMsgView()
{
    delete ui;
}

void UninstallMsgView::roundingControls()
{
    ui->label->setStyleSheet(uninstall_style::kTipText);
    ui->tableWidget->setStyleSheet(uninstall_style::kTable);
    ui->tableWidget->horizontalHeader()->setStyleSheet(uninstall_style::kTableHeader);
    ui->verticalScrollBar->setStyleSheet(uninstall_style::kScrollBar);
    ui->uninstall_btn->setStyleSheet(uninstall_style::kRedOutlineButton);
    ui->continue_btn->setStyleSheet(uninstall_style::kRedFilledButton);
}

void UninstallMsgView::loadLocale()
{
    ui->continue_btn->setText(tr("Continue"));
    ui->uninstall_btn->setText(tr("Uninstall Driver"));
    ui->label->setText(tr("Tips"));
}

void UninstallMsgView::setUpTable()
{
    CustomTableWidget* table = ui->tableWidget;
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(false);
    table->verticalHeader()->setVisible(false);
    table->setColumnCount(3);
    // This also creates the header items; horizontalHeaderItem(0) below would be null without it.
    table->setHorizontalHeaderLabels({QString(), tr("Serial Number"), tr("Printer Name")});
    QHeaderView* header = table->horizontalHeader();
    header->setVisible(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);

    m_selectAll = makeCheckBox(header);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(kBoxMargin, 0, 0, 0);
    headerLayout->addWidget(m_selectAll, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Uses clicked, which setChecked does not emit, so onRowStateChanged can update this box
    // without setting all the rows in turn.
    connect(m_selectAll, &QCheckBox::clicked, this, &UninstallMsgView::onSelectAllClicked);
    // The first section holds the box whatever the rows hold (none too), so the next title is drawn whole.
    m_selectAll->ensurePolished();
    table->horizontalHeaderItem(0)->setSizeHint(QSize(kBoxMargin + m_selectAll->sizeHint().width() + kBoxGap, 0));

    // The table's own bars stay off; the separate verticalScrollBar scrolls instead, and its value
    // is a row number.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(ui->verticalScrollBar, &QScrollBar::valueChanged, this, &UninstallMsgView::onScrollBarValueChanged);
    table->setContentsMargins(1, 0, 0, 0);
}

// Rebuilds the list from CUPS, at start and again after a failed run. Choices are carried over by
// queue name, not by row, because rows may have moved; queues that are new to the list start out
// chosen.
void UninstallMsgView::readQueues()
{
    // A queue the user left unchosen stays unchosen when the list is read again.
    QSet<QString> unchosen;
    for (int r = 0; r < m_rowBoxes.size(); ++r) {
        if (!m_rowBoxes[r]->isChecked())
            unchosen.insert(m_printerData[r]);
    }
    // The old choices must be collected before this point. The box pointers are dropped before
    // setRowCount(0) removes the rows and the widgets in them.
    m_printerData.clear();
    m_rowBoxes.clear();
    ui->tableWidget->setRowCount(0);
    ui->tableWidget->setDx(0);

    const QStringList values = queueModelValues();
    // The callback runs once per matching group, so a queue that two groups match gets two rows.
    forEachMakerQueue(values, [this](const QString& name) {
        m_printerData.append(name);
        qDebug() << "printerData-Name:" << name;
    });
    fillRows(unchosen);
}

// Makes one row per entry of m_printerData and keeps the index shared: row r, m_printerData[r] and
// m_rowBoxes[r] belong to the same queue, which readQueues and the uninstall button rely on.
// m_rowBoxes must be empty on entry.
void UninstallMsgView::fillRows(const QSet<QString>& unchosen)
{
    CustomTableWidget* table = ui->tableWidget;
    table->setRowCount(m_printerData.size());
    for (int r = 0; r < m_printerData.size(); ++r) {
        auto* cell = new QWidget(table);
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(kBoxMargin, 0, 0, 0);
        QCheckBox* box = makeCheckBox(cell);
        // Set before the signal is connected, so filling the table does not run onRowStateChanged
        // on a half-built list.
        box->setChecked(!unchosen.contains(m_printerData[r]));
        cellLayout->addWidget(box);
        table->setCellWidget(r, 0, cell);
        m_rowBoxes.append(box);
        connect(box, &QCheckBox::stateChanged, this, &UninstallMsgView::onRowStateChanged);

        auto* number = new QTableWidgetItem(QString::number(r + 1));
        number->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(r, 1, number);
        // The cell holds the readable form only; the name that leads back to the exact bytes stays
        // in m_printerData.
        auto* name = new QTableWidgetItem(queueNameShown(m_printerData[r]));
        name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(r, 2, name);
        table->setRowHeight(r, kRowHeight);
    }
    // Without the blocker, setting range and value could call onScrollBarValueChanged while the
    // table is being filled. With no rows the range is asked as 0 to -1, which Qt turns into 0 to
    // 0.
    const QSignalBlocker quiet(ui->verticalScrollBar);
    ui->verticalScrollBar->setRange(0, m_printerData.size() - 1);
    ui->verticalScrollBar->setValue(0);
    // all_of is true for an empty list. onRowStateChanged could not serve that case: it would find
    // 0 unchecked of 0 rows and disable the button.
    if (std::all_of(m_rowBoxes.begin(), m_rowBoxes.end(), [](QCheckBox* box) { return box->isChecked(); })) {
        // Everything chosen, or nothing listed (the run then purges the package alone).
        m_selectAll->setChecked(true);
        setUninstallEnabled(true);
    } else {
        onRowStateChanged();
    }
    updateScrollBarVisibility();
}

// Each box that changes runs onRowStateChanged, which sees a half-changed list. With three
// unchecked rows, checking the first leaves two unchecked and clears the select-all box, so both
// settings are put back inside the loop. With no rows the loop does nothing and the uninstall
// button stays as it was.
void UninstallMsgView::onSelectAllClicked(bool checked)
{
    for (QCheckBox* box : m_rowBoxes) {
        box->setChecked(checked);
        m_selectAll->setChecked(checked);
        setUninstallEnabled(checked);
    }
}

// Derives the select-all box and the button from the rows. Of three rows, three unchecked clears
// the box and disables the button, one unchecked clears the box but leaves the button enabled, and
// none unchecked sets both.
void UninstallMsgView::onRowStateChanged()
{
    int unchecked = 0;
    for (QCheckBox* box : m_rowBoxes) {
        if (!box->isChecked())
            ++unchecked;
    }
    qDebug() << "unCheckSum:" << unchecked;
    if (unchecked == m_rowBoxes.size()) {
        m_selectAll->setChecked(false);
        setUninstallEnabled(false);
        return;
    }
    m_selectAll->setChecked(unchecked == 0);
    setUninstallEnabled(true);
}

// State and style sheet must change together, as the sheets have no rule of their own for a
// disabled button.
void UninstallMsgView::setUninstallEnabled(bool enabled)
{
    ui->uninstall_btn->setEnabled(enabled);
    ui->uninstall_btn->setStyleSheet(enabled ? uninstall_style::kRedOutlineButton
                                             : uninstall_style::kRedOutlineButtonDisabled);
}

void UninstallMsgView::updateScrollBarVisibility()
{
    const CustomTableWidget* table = ui->tableWidget;
    int rows = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        rows += table->rowHeight(r);
    // Ten rows of 36 pixels make 360: the bar is hidden at a table height of 360 and shown at 359.
    ui->verticalScrollBar->setVisible(table->height() < rows);
}

void UninstallMsgView::onScrollBarValueChanged(int value)
{
    ui->tableWidget->showRow(value);
}

void UninstallMsgView::updateListViewCurrentIndex(int delta)
{
    ui->tableWidget->stepByWheel(delta, ui->verticalScrollBar);
}

// Needs the m_messageBox that the button handler has just made. exec returns only when the box is
// closed; its finished signal then hides the layer shown here.
void UninstallMsgView::showRefusal(const QString& text)
{
    if (m_layerDialog != nullptr)
        m_layerDialog->show();
    m_messageBox->setMessageBox(text, MSG_TIP_WARNING);
    m_messageBox->setModal(true);
    m_messageBox->exec();
}

// Checks printing first, then scanning, and either stops the press with a box. Only when both pass
// does the page change and the run page get the chosen names along with all listed ones.
void UninstallMsgView::on_uninstall_btn_clicked()
{
    // A new box for each press, because a box deletes itself once closed.
    m_messageBox = new MessageBox();
    connect(m_messageBox.data(), &QDialog::finished, this, &UninstallMsgView::hideLayerDialogSlots);

    // The listed names themselves: the shown text of a name that is not
    // UTF-8 would name another queue.
    QVector<QString> chosen;
    for (int r = 0; r < m_rowBoxes.size(); ++r) {
        if (m_rowBoxes[r]->isChecked())
            chosen.append(m_printerData[r]);
    }
    if (!isPrinterAvailable(chosen)) {
        qDebug() << "is printing....";
        showRefusal(tr("Printer is printing"));
        return;
    }
    if (!isScanAvailable()) {
        qDebug() << "is scanning....";
        showRefusal(tr("Printer is scanning"));
        return;
    }
    // Both checks passed: this press shows no box.
    m_messageBox->deleteLater();
    // The parent is the stack only once the window has added this page; otherwise the cast gives
    // null and the switch is skipped.
    if (auto* stack = qobject_cast<QStackedWidget*>(parentWidget()))
        stack->setCurrentIndex(1);
    emit sendUninstallData(chosen, m_printerData);
}

// Asks CUPS afresh at each press. A queue whose jobs cannot be listed counts as busy, because -1
// is not 0. An empty choice passes, so the package alone can be removed.
bool UninstallMsgView::isPrinterAvailable(const QVector<QString>& names)
{
    QVector<QString> destinations;
    for (const CupsQueue& queue : cupsQueues())
        destinations.append(queue.name);
    qDebug() << "numOfDests:" << destinations.size() << "checkData:" << names.size();
    const int jobs = activeJobsOfChosen(destinations, names, [](const QString& name) {
        cups_job_t* jobs = nullptr;
        // The 0 asks for the jobs of all users, not just those of the current one.
        const int count = cupsGetJobs(&jobs, queueNameBytes(name).constData(), 0, CUPS_WHICHJOBS_ACTIVE);
        if (count < 0)
            qWarning() << "cannot list the jobs of" << name << ":" << cupsLastErrorString();
        // A failed call returns -1, which must not be passed on as the number of jobs to free.
        cupsFreeJobs(count > 0 ? count : 0, jobs);
        return count;
    });
    return jobs == 0;
}

bool UninstallMsgView::isScanAvailable()
{
    // The scanner application holds its lock for the whole scan: a file nobody holds (left by a
    // program that died, or made by anyone) is no scan.
    if (!kovrel::lockFileHeld(fixedPath(KV_SCAN_APP_LOCK).c_str()) && !pathExists(fixedPath(KV_SANE_SCAN_LOCK))) {
        qDebug() << "no scan";
        return true;
    }
    qDebug() << "scanApp is scanning";
    return false;
}

// Connected to finished, so the layer goes away whatever result the box ended with.
void UninstallMsgView::hideLayerDialogSlots()
{
    if (m_layerDialog != nullptr)
        m_layerDialog->hide();
}
