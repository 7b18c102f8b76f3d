// The run page: deletes the chosen queues or, when every listed queue was chosen, purges the package and then deletes them.
#include "UninstallProgressView.h"

#include <sys/wait.h>

#include <QDebug>
#include <QDialog>
#include <QRegExp>
#include <QStackedWidget>

#include "CommonInterface.h"
#include "LayerDialog.h"
#include "MessageBox.h"
#include "PackageCheck.h"
#include "QueueModelList.h"
#include "Styles.h"
#include "UninstallConstants.h"
#include "common/ProgramPaths.h"
#include "common/ProgramRunner.h"
#include "common/ProgramWatch.h"
#include "ui_UninstallProgressView.h"

UninstallProgressView::UninstallProgressView(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::UninstallProgressView)
{
    ui->setupUi(this);
    ui->label->setStyleSheet(uninstall_style::kStatusText);
    ui->label_2->setStyleSheet(uninstall_style::kProgressFrame);
    ui->progressBar->setStyleSheet(uninstall_style::kProgressBar);
    m_layerDialog = makeLayerDialog(parent, "传递给 UninstallProgressView 构造函数的父对象无效。");
    getPkgVersion();
    setIsCloseWindow(true);
}

UninstallProgressView::~UninstallProgressView()
{
    delete ui;
}

void UninstallProgressView::getPkgVersion()
{
    QString out;
    QString err;
    const QString apt = QString::fromStdString(kovrel::programPath(kovrel::Program::Apt));
    if (CommonInterface::shellCmd(apt, {"show", KV_PACKAGE_ID}, out, err, kCommandTimeoutMs) != 0)
        return;
    qDebug() << "strOut:" << out;
    const QString text = aptShowText(out);
    if (text.isEmpty())
        return;
    ui->label->setText(tr("Is Uninstalling......").replace(QRegExp("-"), text));
}

bool UninstallProgressView::isPrinterExist(const QString& name)
{
    const QVector<CupsQueue> queues = cupsQueues();
    qDebug() << "isPrinterExist numOfDests:" << queues.size() << "print:" << name;
    for (int i = 0; i < queues.size(); ++i) {
        const CupsQueue& queue = queues[i];
        qDebug() << "isPrinterExist i:" << i << "destName:" << queue.name << "printerMakeAndModel:" << queue.model
                 << "printer_uri_isupported:" << queue.uri;
        if (queue.name == name && !queue.uri.isEmpty()) {
            qDebug() << "exist printer name is " << name;
            return true;
        }
    }
    return false;
}

bool UninstallProgressView::isdriverexist(bool& installed)
{
    installed = false;
    // Only the listing: a failed purge must not read as a removed package.
    const std::vector<std::string> arguments{"-l", KV_PACKAGE_ID};
    qDebug() << " cmd_check == " << QString("dpkg -l %1").arg(KV_PACKAGE_ID);
    std::string listing;
    // dpkg's exit status says nothing here: it is 1 for a package it no longer knows.
    if (!kovrel::programOutput(kovrel::Program::Dpkg, arguments, &listing, kCommandTimeoutMs)) {
        qDebug() << "dpkg -l could not run or did not end in time";
        return false;
    }
    const QString out = outputText(QByteArray::fromStdString(listing));
    qDebug() << out;
    installed = dpkgListShowsInstalled(out, KV_PACKAGE_ID);
    return true;
}

void UninstallProgressView::showPage(int index)
{
    if (auto* stack = qobject_cast<QStackedWidget*>(parentWidget()))
        stack->setCurrentIndex(index);
}

void UninstallProgressView::failRun(const QString& text)
{
    if (m_layerDialog != nullptr)
        m_layerDialog->show();
    m_messageBox->setMessageBox(text, MSG_TIP_ERROR);
    m_messageBox->setModal(true);
    m_messageBox->exec();
    showPage(0);
    setIsCloseWindow(true);
    emit runFailed();
}

bool UninstallProgressView::deleteQueues(const QVector<QString>& names, int share, bool full)
{
    const int step = names.isEmpty() ? 0 : share / names.size();
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        // A queue someone else removed since the list was made is skipped.
        if (!isPrinterExist(name))
            continue;
        if (full)
            qWarning() << "deletePrinter:" << ("lpadmin -x " + name);
        else
            qDebug() << "only delete deletePrinter:" << ("lpadmin -x " + name);
        QString out;
        QString err;
        CommonInterface::shellCmd(lpadminDelete(name), out, err, kCommandTimeoutMs);
        // Whatever lpadmin answered, a queue that is still there was not removed.
        if (isPrinterExist(name)) {
            failRun(queueNameShown(name) + tr("Delete Fail"));
            return false;
        }
        ui->progressBar->setValue((i + 1) * step);
    }
    return true;
}

void UninstallProgressView::recvUninstallData(QVector<QString> data, QVector<QString> printerData)
{
    ui->progressBar->setOrientation(Qt::Horizontal);
    ui->progressBar->setTextVisible(false);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    m_outputCount = 0;

    m_removalOutput.clear();
    m_messageBox = new MessageBox();
    connect(m_messageBox.data(), &QDialog::finished, this, &UninstallProgressView::hideLayerDialogSlots);
    setIsCloseWindow(false);

    if (data.size() < printerData.size()) {
        // Some listed queue stays: delete only the chosen ones, keep the package.
        if (!deleteQueues(data, 100, false))
            return;
        showPage(2);
        setIsCloseWindow(true);
        return;
    }

    // Every listed queue goes: the package first, the queues only once it is gone, so that a refused or
    // failed purge leaves everything as it was.
    m_chosen = data;
    const std::string pkexec = kovrel::programPath(kovrel::Program::Pkexec);
    const std::string dpkg = kovrel::programPath(kovrel::Program::Dpkg);
    // Both by their places, never through PATH.
    if (!kovrel::isAbsoluteProgram(pkexec) || !kovrel::isAbsoluteProgram(dpkg)) {
        failRun(tr("Uninstall Fail"));
        return;
    }
    // Standard output and error as one channel, each arrival handed to readline; the window stays live.
    m_removal = kovrel::ProgramWatch::start(
        this, {pkexec, "--user", "root", dpkg, "-P", KV_PACKAGE_ID},
        [this](const QByteArray& bytes) {
            m_removalOutput += bytes;
            readline();
        },
        [this](int status) { onRemovalFinished(status); });
    if (m_removal == nullptr) {
        // A pkexec that cannot start never finishes: report the failure here.
        qWarning() << "cannot start the package removal:" << qt_error_string(errno);
        failRun(tr("Uninstall Fail"));
    }
}

void UninstallProgressView::readline()
{
    ++m_outputCount;
    ui->progressBar->setValue(m_outputCount);
    for (int end = m_removalOutput.indexOf('\n'); end >= 0; end = m_removalOutput.indexOf('\n')) {
        const QByteArray line = m_removalOutput.left(end + 1);
        m_removalOutput.remove(0, end + 1);
        qDebug() << "\n" + outputText(line);
    }
}

void UninstallProgressView::onRemovalFinished(int status)
{
    // As the exit code of a program a signal ended: the signal's number.
    const int exitCode = status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    qWarning() << "\n Complete." << "exitCode:" << exitCode;

    bool removed = status >= 0 && WIFEXITED(status) && exitCode == 0;
    if (!removed) {
        bool installed = true;
        removed = isdriverexist(installed) && !installed;
    }
    if (!removed) {
        failRun(tr("Uninstall Fail"));
        return;
    }
    qWarning() << "uninstall success";
    // The queues' share of the bar is what the removal's output left of it.
    if (!deleteQueues(m_chosen, 100 - m_outputCount, true))
        return;
    showPage(2);
    setIsCloseWindow(true);
}

void UninstallProgressView::hideLayerDialogSlots()
{
    if (m_layerDialog != nullptr)
        m_layerDialog->hide();
}
