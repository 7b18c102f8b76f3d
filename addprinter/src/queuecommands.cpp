// The installer's CUPS queue commands: creation with options, renaming, and the general command runner.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <memory>

#include "common/FixedPath.h"
#include "common/ProgramRunnerQt.h"
#include "commoninterface.h"
#include "discovery_log.h"
#include "lpadmin.h"
#include "queuerecord.h"
#include "updateprinter.h"

namespace {

// The names of all CUPS destinations.
QVector<QString> destinationNames()
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests(&dests);
    QVector<QString> names;
    for (int i = 0; i < count; ++i)
        names.append(QString::fromUtf8(dests[i].name));
    cupsFreeDests(count, dests);
    return names;
}

// The default choices of a queue's PPD as the scheduler serves it, as one
// option text ("A=1 B=2 "); false when the scheduler gives no PPD.
bool queueDefaults(const QString& queue, std::string* defaults)
{
    char path[1024] = "";
    time_t modified = 0;
    const QByteArray name = queue.toUtf8();
    if (cupsGetPPD3(CUPS_HTTP_DEFAULT, name.constData(), &modified, path, sizeof path) != HTTP_STATUS_OK) {
        DLOG << "no PPD of queue" << queue << ":" << cupsLastErrorString();
        return false;
    }
    ppd_file_t* ppd = ppdOpenFile(path);
    unlink(path);
    if (ppd == nullptr) {
        DLOG << "the PPD of queue" << queue << "cannot be read";
        return false;
    }
    getDefOptions(ppd, *defaults);
    ppdClose(ppd);
    return true;
}

// lpadmin's arguments that create a queue from the fields of its record.
QStringList creationArguments(const QueueRecordFields& f, const QString& name)
{
    return {QStringLiteral("-p"), name,
            QStringLiteral("-D"), f.description,
            QStringLiteral("-E"),
            QStringLiteral("-v"), f.uri,
            QStringLiteral("-P"), QString::fromStdString(fixedPath(f.ppd.toStdString())),
            QStringLiteral("-o"), QStringLiteral("printer-is-shared=false")};
}

// Gives one queue its new name: the new queue first (with the old one's
// defaults), then the old one goes. False, with the old queue left as it
// was, when anything before the removal fails.
bool renameQueue(QString& record, const QString& newName)
{
    QueueRecordFields f;
    if (!parseQueueRecord(record, &f)) {
        DLOG << "the record names no queue:" << record;
        return false;
    }
    for (const QString& existing : destinationNames()) {
        if (existing.compare(newName, Qt::CaseInsensitive) == 0 && existing.compare(f.name, Qt::CaseInsensitive) != 0) {
            DLOG << "another destination is named" << existing << "; queue" << f.name << "keeps its name";
            return false;
        }
    }
    std::string defaults;
    if (!queueDefaults(f.name, &defaults))
        return false;
    if (!run_lpadmin(creationArguments(f, newName)))
        return false;
    if (!defaults.empty() &&
        !run_lpadmin({QStringLiteral("-p"), newName, QStringLiteral("-o"), QString::fromStdString(defaults)})) {
        // The old queue stays; the half-made copy goes.
        run_lpadmin({QStringLiteral("-x"), newName});
        return false;
    }
    record = replaceQueueRecordName(record, newName);
    DLOG << "rename =" << record;
    return run_lpadmin({QStringLiteral("-x"), f.name});
}

}  // namespace

bool CommonInterface::addPrinter(QString uri, QString name, QString description, QString ppd, QVector<QString> options,
                                 QString& record)
{
    record = QStringLiteral("lpadmin -p '") + name + QStringLiteral("' -D '") + description +
             QStringLiteral("' -E -v '") + uri + QStringLiteral("' -P '") + ppd +
             QStringLiteral("' -o printer-is-shared=false");
    DLOG << "record: " << record;
    QueueRecordFields f;
    f.name = name;
    f.description = description;
    f.uri = uri;
    f.ppd = ppd;
    if (!run_lpadmin(creationArguments(f, name))) {
        DLOG << "result error";
        return false;
    }
    if (options.isEmpty())
        return true;
    QStringList arguments{QStringLiteral("-p"), name};
    for (const QString& option : options)
        arguments << QStringLiteral("-o") << option;
    return run_lpadmin(arguments);
}

int CommonInterface::renamePrinterName(std::map<int, QString>& records, const std::map<int, QString>& names)
{
    std::vector<int> changed;
    for (const auto& entry : records) {
        const auto newName = names.find(entry.first);
        QString oldName;
        if (newName == names.end() || !queueRecordName(entry.second, &oldName))
            continue;
        DLOG << "检查是否修改了打印机名称..";
        DLOG << "old: " << oldName;
        DLOG << "new: " << newName->second;
        // CUPS names compare without letter case: a change of case alone is no new name.
        if (oldName.compare(newName->second, Qt::CaseInsensitive) != 0)
            changed.push_back(entry.first);
    }
    if (changed.empty()) {
        DLOG << "内容无修改..";
        return 1;
    }
    int result = 0;
    for (int index : changed) {
        if (!renameQueue(records[index], names.at(index)))
            result = -1;
    }
    return result;
}

int CommonInterface::shellCmd(const QString& command, QString& output, QString& error, int timeoutMs)
{
    return kovrel::runCommandLine(command, output, error, timeoutMs, QtCriticalMsg);
}
