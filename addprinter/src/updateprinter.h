// The installer's update mode: existing queues of supported models get their table PPD again.
#pragma once

#include <cups/ppd.h>

#include <QObject>
#include <QString>

#include <map>
#include <string>

// Started by "kv_addprinter update": every CUPS queue whose PPD declares the
// *ModelName of one of the device table's PPDs is pointed at that PPD again,
// keeping its current default choices and its state (enabled or stopped,
// accepting or rejecting jobs). Reports on standard error.
class UpdatePrinter : public QObject {
    Q_OBJECT
public:
    explicit UpdatePrinter(QObject* parent = nullptr);

    // The whole update.
    void start();
    // Fills the model list from the PPDs the table at path names; true when
    // at least one of them could be opened.
    bool loadPPD(QString path);
    // Updates one queue; true when its model is in the model list.
    bool operateQueue(const std::string& queue);

private:
    // *ModelName of a table PPD -> that table row's ppdPath.
    std::map<std::string, std::string> kovrel_ppd_list;
};

// Appends "keyword=choice " for every option of the PPD with a default choice.
void getDefOptions(ppd_file_t* ppd, std::string& options);

// Where CUPS keeps the PPD copy of each queue (moved under $KOVREL_ROOT in tests).
constexpr const char* kQueuePpdFolder = "/etc/cups/ppd/";
