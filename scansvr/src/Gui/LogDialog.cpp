// Viewer of the scan record log: every upload batch as a block of text, which can be saved to a text file.
#include "Gui/LogDialog.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCodec>
#include <QTextEdit>
#include <QTextStream>

#include <errno.h>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/RootFolder.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/WorkNames.h"
#include "Document/SaveNames.h"
#include "Document/SavePlacing.h"
#include "Document/SaveReport.h"
#include "Gui/FileDialog.h"
#include "Gui/SaveQuestions.h"

namespace {

constexpr int kTextTitle = 0;
constexpr int kTextCancel = 2;
constexpr int kTextSave = 5;
constexpr int kTextInformation = 108;
constexpr int kTextLog = 112;
constexpr int kTextDetails = 115;

}  // namespace

LogDialog::LogDialog(QWidget*)
    : QDialog(nullptr)
{
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(GetString(kTextLog));
    QGridLayout* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(GetString(kTextInformation), this), 0, 0, Qt::AlignTop);
    layout->addWidget(new QLabel(GetString(kTextDetails), this), 1, 0, Qt::AlignTop);
    m_pInfo = new QTextEdit(this);
    m_pInfo->setObjectName(QStringLiteral("info"));
    m_pInfo->setReadOnly(true);
    m_pInfo->setFixedSize(400, 40);
    layout->addWidget(m_pInfo, 0, 1, 1, 5);
    m_pRecords = new QTextEdit(this);
    m_pRecords->setObjectName(QStringLiteral("records"));
    m_pRecords->setReadOnly(true);
    m_pRecords->setMinimumSize(400, 300);
    layout->addWidget(m_pRecords, 1, 1, 1, 5);
    QPushButton* cancel = new QPushButton(GetString(kTextCancel), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(cancel, 3, 4);
    QPushButton* save = new QPushButton(GetString(kTextSave), this);
    save->setObjectName(QStringLiteral("save"));
    layout->addWidget(save, 3, 5);
    layout->setVerticalSpacing(10);
    layout->setHorizontalSpacing(30);
    layout->setContentsMargins(10, 10, 10, 10);
    adjustSize();
    connect(cancel, &QPushButton::clicked, this, &LogDialog::on_Cancel_Clicked);
    connect(save, &QPushButton::clicked, this, &LogDialog::on_Save_Clicked);
    UpdateLogInfo(GetString(kTextTitle));
}

bool LogDialog::LoadScanLog()
{
    m_listRecords.clear();
    return ReadLogRecords(ScanLogPath(), m_listRecords);
}

void LogDialog::UpdateLogInfo(const QString& info)
{
    m_pInfo->setPlainText(info);
    if (LoadScanLog())
        m_pRecords->setPlainText(LogRecordsText(m_listRecords));
}

QString LogDialog::infoText() const
{
    return m_pInfo->toPlainText();
}

QString LogDialog::recordsText() const
{
    return m_pRecords->toPlainText();
}

void LogDialog::on_Cancel_Clicked()
{
    close();
}

void LogDialog::on_Save_Clicked()
{
    FileDialog dialog(this);
    dialog.setMode(FileDialog::SaveMode, false, QString());
    dialog.setFilter(QStringLiteral("Kovrel Log File(*.txt)"));
    if (dialog.show() != 1)
        return;
    QString chosen;
    dialog.selectfile(chosen);
    if (chosen.isEmpty())
        return;
    // A text file, named so, in the folder opened now: the question looks into it and the file goes into it;
    // anything already at the name is replaced only after the user's yes.
    const QString path = savedName(chosen, QStringLiteral("TXT"));
    SaveFolder folder;
    SaveReport report;
    if (!folder.open(folderOfPath(path))) {
        report.fail(path, faultOfError(errno));
        tellSaveEnd(report);
        return;
    }
    const QStringList replaced = filesInTheWay(folder, {path});
    if (!mayReplace(replaced))
        return;
    // The text is written in the working folder first, then put at its name as every save's file is.
    EnsureWorkPath();
    const QString made = g_strWorkPath + "/" + reserveWorkStem(g_strWorkPath, workStem(QStringLiteral("log"))) +
                         ".txt";
    QFile file(made);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        OutputString(QStringLiteral("Open save.txt fail."), 3);
        report.fail(path, SaveFault::Other);
    } else {
        QTextStream out(&file);
        // UTF-8 whatever the locale: the records are Chinese text.
        out.setCodec(QTextCodec::codecForName("UTF-8"));
        out << m_pRecords->toPlainText();
        out.flush();
        const bool whole = out.status() == QTextStream::Ok && file.flush();
        file.close();
        if (whole)
            folder.place(made, path, &replaced, report);
        else
            report.fail(path, SaveFault::Other);
    }
    QFile::remove(made);
    releaseWorkStem(g_strWorkPath, fileStem(made));
    tellSaveEnd(report);
}
