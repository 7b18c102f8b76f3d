// The installer's update mode: existing queues of supported models get their table PPD again.
#include "updateprinter.h"

#include <cups/cups.h>
#include <sys/stat.h>

#include <QSettings>

#include <cstdio>
#include <vector>

#include "common/FixedPath.h"
#include "commoninterface.h"
#include "discovery_log.h"
#include "lpadmin.h"

namespace {

// One line on standard error.
void report(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

UpdatePrinter::UpdatePrinter(QObject* parent) : QObject(parent) {}

void UpdatePrinter::start()
{
    if (!loadPPD(QString::fromLatin1(kDeviceTable))) {
        report("Failed to load ppd.");
        return;
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests(&dests);
    if (count <= 0) {
        cupsFreeDests(count, dests);
        report("There is no print queue.");
        return;
    }
    for (int i = 0; i < count; ++i) {
        report(std::to_string(i + 1) + ") " + dests[i].name);
        operateQueue(dests[i].name);
    }
    cupsFreeDests(count, dests);
    report("");
}

bool UpdatePrinter::loadPPD(QString path)
{
    ensureDeviceTable();
    QSettings table(path, QSettings::IniFormat);
    bool opened = false;
    for (const QString& group : table.childGroups()) {
        const std::string ppdPath = table.value(group + QStringLiteral("/ppdPath")).toString().toUtf8().toStdString();
        ppd_file_t* ppd = ppdOpenFile(fixedPath(ppdPath).c_str());
        if (ppd == nullptr)
            continue;
        if (ppd->modelname != nullptr)
            kovrel_ppd_list[ppd->modelname] = ppdPath;
        ppdClose(ppd);
        opened = true;
    }
    DLOG << "loadPPD";
    return opened;
}

bool UpdatePrinter::operateQueue(const std::string& queue)
{
    const std::string queuePpd = fixedPath(std::string(kQueuePpdFolder) + queue + ".ppd");
    if (!fileExists(queuePpd)) {
        report(queuePpd + " does not exist.");
        return false;
    }
    ppd_file_t* ppd = ppdOpenFile(queuePpd.c_str());
    if (ppd == nullptr) {
        report("Failed to open ppd file " + queuePpd + ".");
        return false;
    }
    const auto entry = ppd->modelname != nullptr ? kovrel_ppd_list.find(ppd->modelname) : kovrel_ppd_list.end();
    if (entry == kovrel_ppd_list.end()) {
        report("   No need to operate,next one ..");
        ppdClose(ppd);
        return false;
    }
    const std::string tablePpd = fixedPath(entry->second);
    if (!fileExists(tablePpd)) {
        report(tablePpd + " does not exits.");
        ppdClose(ppd);
        return true;
    }
    report("   Operate update..");
    // The queue name as the bytes CUPS gave: a name that is not UTF-8 must
    // still name this queue, not a new one. No "-E": that would enable the
    // queue and make it accept jobs, undoing an administrator's stop; the
    // queue keeps the state it has.
    std::vector<std::string> arguments{"-p", queue, "-P", tablePpd};
    std::string defaults;
    getDefOptions(ppd, defaults);
    ppdClose(ppd);
    // All defaults in one option argument, as lpadmin takes a list of options there.
    if (!defaults.empty()) {
        arguments.push_back("-o");
        arguments.push_back(defaults);
    }
    report(run_lpadmin(arguments) ? "   Operate queue finished." : "   Failed to operate queue.");
    return true;
}

void getDefOptions(ppd_file_t* ppd, std::string& options)
{
    ppdMarkDefaults(ppd);
    for (ppd_option_t* option = ppdFirstOption(ppd); option != nullptr; option = ppdNextOption(ppd)) {
        const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, option->keyword);
        if (choice != nullptr)
            options += std::string(option->keyword) + "=" + choice->choice + " ";
    }
}
