// The thread that asks a typed address for its device id over SNMP.
#include "manualsearchthread.h"

#include <QDebug>

#include "aclchannel.h"
#include "netrequestmanager.h"
#include "snmp_credentials.h"

// Serves typed addresses one after another on a worker thread. request() stores an address and
// starts the thread if needed; run() takes it, searches, and looks again until nothing waits.
// m_mutex guards the address and both flags, while the search itself runs unlocked and hands its
// result out by signals.
ManualSearch::ManualSearch(QObject* parent) : QThread(parent) {}

ManualSearch::~ManualSearch()
{
    // Destroying a QThread that still runs is fatal, so this blocks until the current search and a
    // waiting request are done.
    wait();
}

void ManualSearch::request(const QString& address)
{
    QMutexLocker lock(&m_mutex);
    // There is room for one address: a newer request replaces one that run() has not taken yet.
    m_address = address;
    m_running = true;
    // A pass that is still going takes the request next; a thread that has
    // decided to end is waited for and started again.
    if (!m_active) {
        m_active = true;
        lock.unlock();
        // start() does nothing on a thread that has not quite finished, which would leave this
        // request unserved.
        wait();
        start(QThread::InheritPriority);
    }
}

// True only from request() until run() takes the address; it is false again while the search is
// going on.
bool ManualSearch::getIsRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

void ManualSearch::run()
{
    for (;;) {
        QString address;
        {
            QMutexLocker lock(&m_mutex);
            // The check and the clearing of m_active share one lock, so a request arriving later
            // sees false and restarts the thread. An empty address ends the pass without a search
            // or signals.
            if (!m_running || m_address.isEmpty()) {
                m_running = false;
                m_active = false;
                return;
            }
            address = m_address;
            m_address.clear();
            m_running = false;
        }
        searchSnmpData(address);
        msleep(500);
    }
}

void ManualSearch::searchSnmpData(QString address)
{
    qDebug() << "install by ipOrhostname";
    const std::string ip = address.toStdString();
    std::vector<unsigned char> reply;
    SnmpData v1;
    v1.snmpVersion = 1;
    v1.oidtype = 2;
    // The local copy keeps the c_str() pointer valid during the query.
    const std::string community = snmp_credentials::current().v1_community;
    v1.snmp_community = community.c_str();
    if (!getDataFromSnmp(ip, reply, v1)) {
        qDebug() << "********send v1 failed----->";
        reply.clear();
        _SnmpListInfo info;
        std::vector<char> host(ip.begin(), ip.end());
        host.push_back('\0');
        const bool channel = getSnmpUserInfo(host.data(), info) == 1;
        SnmpData query;
        query.oidtype = 2;
        bool ask = true;
        const snmp_credentials& fixed = snmp_credentials::current();
        if (!channel) {
            qDebug() << "send fixed v3------>";
            query.snmpVersion = 3;
            query.snmp_v3_user = fixed.v3_fixed_user.c_str();
            query.kovrel_auth_passphrase = fixed.v3_auth_pass.c_str();
            query.kovrel_priv_passphrase = fixed.v3_priv_pass.c_str();
        } else if (info.snmp_protocol == 3 || info.snmp_protocol == 7) {
            qDebug() << "send acl------>";
            qDebug() << "send v1------>";
            query.snmpVersion = 1;
            query.snmp_community = info.community;
        } else if (info.snmp_protocol == 4) {
            qDebug() << "send acl------>";
            qDebug() << "send v3------>";
            query.snmpVersion = 3;
            query.snmp_v3_user = info.v3_user;
            query.kovrel_auth_passphrase = info.auth_passphrase;
            query.kovrel_priv_passphrase = info.priv_passphrase;
        } else {
            // Other protocols get no second query, so the reply stays empty.
            qDebug() << "send acl------>";
            ask = false;
        }
        if (ask && !getDataFromSnmp(ip, reply, query))
            reply.clear();
        if (ask && info.snmp_protocol == 4 && channel)
            qDebug() << "send v3------>end";
    }
    emit sendDisplayUI(reply);
    emit closeSearch();
}
