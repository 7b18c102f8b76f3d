// The installer's lookups in its embedded device table.
#pragma once

#include <QObject>
#include <QString>

// Device table: the Qt resource kDeviceTable, an INI file with one group
// per supported model (keys productName, manufacturer, modelName, vid, pid,
// ppdPath, comOption, getComMethod). Every lookup reads it afresh and visits
// the groups in the order QSettings lists them.
class CommonInterface : public QObject {
    Q_OBJECT
public:
    explicit CommonInterface(QObject* parent = nullptr);

    // True when a group's USB ids are the product and vendor id given as
    // hexadecimal texts ("22e", "0x022e", "22E"); ids compare as numbers.
    bool isSupportUsbDevice(QString pid, QString vid);
    // The manufacturer of the last group with these USB ids; empty when none.
    QString getManufacturer(QString pid, QString vid);
    // True when the name is the maker's word, blanks and a model word
    // (" Plus" appended when the name holds "Plus") that occurs in the
    // modelName of some group; letter case ignored.
    static bool isSupportedModelName(const QString& model);
    // The productName of the first group whose modelName equals model
    // (letter case counts); false, productName untouched, when none does.
    static bool productNameOfModel(const QString& model, QString& productName);
};

// The device table's resource path.
extern const char* const kDeviceTable;
