// The run page: deletes the chosen queues, or purges the package and then deletes them, showing progress.
#include "UninstallProgressView.h"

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
    const QString command = QString("%1 %2").arg("apt show", KV_PACKAGE_ID);
    if (CommonInterface::shellCmd(command, out, err, kCommandTimeoutMs) != 0)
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
    const QStringList arguments{"-l", KV_PACKAGE_ID};
    qDebug() << " cmd_check == " << ("dpkg " + arguments.join(' '));
    QProcess process;
    process.start("dpkg", arguments, QIODevice::ReadWrite);
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        qDebug() << process.errorString();
        return false;
    }
    const QString out = outputText(process.readAllStandardOutput());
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
}

void UninstallProgressView::recvUninstallData(QVector<QString> data, QVector<QString> printerData)
{
    ui->progressBar->setOrientation(Qt::Horizontal);
    ui->progressBar->setTextVisible(false);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    m_outputCount = 0;

    if (m_process != nullptr)
        m_process->deleteLater();
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_messageBox = new MessageBox();
    connect(m_messageBox.data(), &QDialog::finished, this, &UninstallProgressView::hideLayerDialogSlots);
    setIsCloseWindow(false);

    if (data.size() < printerData.size()) {
        // Some listed queue stays: delete only the chosen ones, keep the package.
        const int step = data.isEmpty() ? 0 : 100 / data.size();
        for (int i = 0; i < data.size(); ++i) {
            const QString& name = data[i];
            if (!isPrinterExist(name))
                continue;
            qDebug() << "only delete deletePrinter:" << ("lpadmin -x " + name);
            QString out;
            QString err;
            CommonInterface::shellCmd(lpadminDelete(name), out, err, kCommandTimeoutMs);
            if (isPrinterExist(name)) {
                failRun(queueNameShown(name) + tr("Delete Fail"));
                return;
            }
            ui->progressBar->setValue((i + 1) * step);
        }
        showPage(2);
        setIsCloseWindow(true);
        return;
    }

    // Every listed queue goes: purge the package first, then the queues.
    connect(m_process.data(), &QProcess::readyRead, this, &UninstallProgressView::readline);
    connect(m_process.data(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, data](int exitCode, QProcess::ExitStatus status) { onRemovalFinished(exitCode, status, data); });
    connect(m_process.data(), &QProcess::errorOccurred, this, &UninstallProgressView::onRemovalError);
    m_process->start("pkexec", {"--user", "root", "dpkg", "-P", KV_PACKAGE_ID}, QIODevice::ReadWrite);
}

void UninstallProgressView::readline()
{
    ++m_outputCount;
    ui->progressBar->setValue(m_outputCount);
    while (m_process != nullptr && m_process->canReadLine())
        qDebug() << "\n" + outputText(m_process->readLine());
}

void UninstallProgressView::onRemovalError(QProcess::ProcessError error)
{
    // A pkexec that cannot start never finishes: report the failure here.
    if (error != QProcess::FailedToStart)
        return;
    qWarning() << "cannot start the package removal:" << m_process->errorString();
    failRun(tr("Uninstall Fail"));
}

void UninstallProgressView::onRemovalFinished(int exitCode, QProcess::ExitStatus status,
                                              const QVector<QString>& data)
{
    qWarning() << "\n Complete." << "exitCode:" << exitCode;
    m_process->close();

    bool removed = status == QProcess::NormalExit && exitCode == 0;
    if (!removed) {
        bool installed = true;
        removed = isdriverexist(installed) && !installed;
    }
    if (!removed) {
        failRun(tr("Uninstall Fail"));
        return;
    }

    qWarning() << "uninstall success";
    const int step = data.isEmpty() ? 0 : (100 - m_outputCount) / data.size();
    for (int k = 1; k <= data.size(); ++k) {
        const QString& name = data[k - 1];
        if (!isPrinterExist(name))
            continue;
        qWarning() << "deletePrinter:" << ("lpadmin -x " + name);
        QString out;
        QString err;
        if (CommonInterface::shellCmd(lpadminDelete(name), out, err, kCommandTimeoutMs) != 0) {
            failRun(queueNameShown(name) + tr("Delete Fail"));
            return;
        }
        ui->progressBar->setValue(k * step);
    }
    showPage(2);
    setIsCloseWindow(true);
}

void UninstallProgressView::hideLayerDialogSlots()
{
    if (m_layerDialog != nullptr)
        m_layerDialog->hide();
}
