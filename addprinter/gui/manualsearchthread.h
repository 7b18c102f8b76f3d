// The thread that asks a typed address for its device id over SNMP.
#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <vector>

class ManualSearch : public QThread {
    Q_OBJECT
public:
    explicit ManualSearch(QObject* parent = nullptr);
    ~ManualSearch() override;

    // Hands an address over and makes sure a pass serves it (starts the
    // thread unless it is running and will look again).
    void request(const QString& address);
    bool getIsRunning() const;
    // One search: SNMPv1 "public", else the credentials the device's
    // command channel reports, else the fixed SNMPv3 user. Emits
    // sendDisplayUI with the reply bytes (empty when nothing answered), then closeSearch.
    void searchSnmpData(QString address);

signals:
    void sendDisplayUI(std::vector<unsigned char> data);
    void closeSearch();

protected:
    void run() override;

private:
    mutable QMutex m_mutex;
    bool m_running = false;
    bool m_active = false;  // a pass runs or the thread will look again
    QString m_address;
};
