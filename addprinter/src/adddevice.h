// The add thread of the add-printer page: reads the installable options of each printer handed over, then reports.
#pragma once

#include <QThread>
#include <QVector>

#include "installedoptions.h"
#include "itemdata.h"
#include "passgate.h"

// A QThread that takes the records the page hands over and, for the first
// of them, reads which optional units the printer has fitted (as its
// device-table row's getComMethod says: over the command channel, SNMP or
// USB), then emits sendDisComplete and closeSearch. It runs passes until no
// record is waiting, pausing 500 ms after each.
class AddDevice : public QThread {
    Q_OBJECT
public:
    explicit AddDevice(QObject* parent = nullptr);
    // Waits for a running pass to end.
    ~AddDevice() override;

    // Hands a record over for the next pass and makes sure a pass will take
    // it: the thread is started unless it is running and will look again.
    void submit(const AddData& record);
    // Removes a record that was handed over and not yet taken.
    void removeRecord(int index);
    // Empties the records not yet taken.
    void clearRecords();
    // Whether records wait for a pass.
    bool getIsAdding() const;

    // Reads the installable options of printers' first record and emits
    // sendDisComplete(printers, options), then closeSearch, on every path.
    void getPrnComponent(QVector<AddData> printers);

signals:
    void sendDisComplete(QVector<AddData> a_data, QVector<QString> components);
    void closeSearch();

protected:
    void run() override;

private:
    // Takes the waiting records for a pass; false (and the thread is to
    // end) when none wait.
    bool takeBatch(QVector<AddData>* batch);

    PassGate m_gate;
    bool m_adding = false;        // records wait
    QVector<AddData> m_records;
};

// The installable options of one printer as its method reads them; empty
// on any failure. method is the device-table text ("method_1" ...).
InstalledOptions readInstalledOptions(const QString& method, const AddData& printer);
