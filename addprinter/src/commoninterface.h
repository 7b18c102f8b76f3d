// The installer's lookups in its embedded device table and its CUPS queue commands.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <map>

// Device table: the Qt resource kDeviceTable, an INI file with one group
// per supported model (keys productName, manufacturer, modelName, vid, pid,
// ppdPath, comOption, getComMethod). Every lookup reads it afresh and visits
// the groups in the order QSettings lists them.
class CommonInterface : public QObject {
    Q_OBJECT
public:
    explicit CommonInterface(QObject* parent = nullptr);

    // True when the ppdPath of some group contains text and its comOption
    // is "true" (both letter case ignored): the completion page offers
    // that model's installable options.
    static bool isDisplayComponentOption(QString text);
    // The ppdPath of the first group whose productName contains name
    // (letter case ignored); empty when none does.
    static QString getPPDFilePath(QString& name);
    // The getComMethod of the last group whose productName contains text
    // (letter case ignored) or whose ppdPath contains it; empty when that
    // group has none or no group matches.
    QString getMethodForCmp(QString text);
    // productName -> productName of every group (a later group replaces an
    // earlier one with the same name).
    static QMap<QString, QString> getAllPPDFileLists();
    // True when some key of a is in b with an equal value (letter case counts).
    static bool hasCommonKeyValuePairs(const QMap<QString, QString>& a, const QMap<QString, QString>& b);

    // Creates the queue with lpadmin: "-p name -D description -E -v uri -P
    // ppd -o printer-is-shared=false", then, when options is not empty, sets
    // them with a second lpadmin ("-p name -o option ..."). record receives
    // the creation command line as text (kept by the completion page) before
    // anything runs. False when an lpadmin could not run or failed.
    static bool addPrinter(QString uri, QString name, QString description, QString ppd, QVector<QString> options,
                           QString& record);
    // Gives queues new names: records maps an index to the creation command
    // line of a queue, names the same index to its new name. Only queues
    // whose name changes are touched: each is created anew under its new
    // name from its record (with the old queue's default choices) and the old
    // one removed; its record is rewritten. A name another destination
    // already has (letter case ignored) is refused.
    // 1: no name changes; 0: done; -1: a queue could not be renamed.
    static int renamePrinterName(std::map<int, QString>& records, const std::map<int, QString>& names);
    // Runs a command line split the way QProcess splits one (no shell) and
    // waits at most timeoutMs. 0: ended with status 0 (output = its standard
    // output up to a NUL byte); -1: ended otherwise (error = "err <code>,
    // string: <standard error>"); -2: did not end in time or could not start.
    static int shellCmd(const QString& command, QString& output, QString& error, int timeoutMs);

    // True when a group's USB ids are the product and vendor id given as
    // hexadecimal texts ("22e", "0x022e", "22E"); ids compare as numbers.
    bool isSupportUsbDevice(QString pid, QString vid);
    // The manufacturer of the last group with these USB ids; empty when none.
    QString getManufacturer(QString pid, QString vid);
    // True when the name is the maker's word, blanks and a model word
    // (" Plus" appended when the name holds "Plus") that occurs in the
    // modelName of some group; letter case ignored.
    static bool isSupportedModelName(const QString& model);
    // The same against the modelName of every group as modelNames() gave
    // them, so that many checks read the table once.
    static bool isSupportedModelName(const QString& model, const QStringList& modelNames);
    static QStringList modelNames();
    // The productName of the first group whose modelName equals model
    // (letter case counts); false, productName untouched, when none does.
    static bool productNameOfModel(const QString& model, QString& productName);
};

// The device table's resource path.
extern const char* const kDeviceTable;
// Registers the table's resource (it lives in a static library) before it is opened directly.
void ensureDeviceTable();
