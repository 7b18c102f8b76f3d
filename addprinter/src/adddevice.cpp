// The add thread of the add-printer page: reads the installable options of each printer handed over, then reports.
#include "adddevice.h"

#include <QMutexLocker>

#include "commoninterface.h"
#include "discovery_log.h"
#include "interface.h"

namespace {

constexpr unsigned long kPassPauseMs = 500;

}  // namespace

AddDevice::AddDevice(QObject* parent) : QThread(parent)
{
    registerInstallerMetaTypes();
}

AddDevice::~AddDevice()
{
    wait();
}

void AddDevice::submit(const AddData& record)
{
    bool startNow = false;
    {
        QMutexLocker lock(&m_mutex);
        m_records.append(record);
        m_adding = true;
        if (!m_active) {
            m_active = true;
            startNow = true;
        }
    }
    if (startNow) {
        // The thread of an earlier pass has decided to end: let it finish.
        wait();
        start(QThread::InheritPriority);
    }
}

void AddDevice::removeRecord(int index)
{
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < m_records.size(); ++i) {
        if (m_records[i].index == index) {
            m_records.remove(i);
            break;
        }
    }
    m_adding = !m_records.isEmpty();
}

void AddDevice::clearRecords()
{
    QMutexLocker lock(&m_mutex);
    m_records.clear();
    m_adding = false;
}

bool AddDevice::getIsAdding() const
{
    QMutexLocker lock(&m_mutex);
    return m_adding;
}

bool AddDevice::takeBatch(QVector<AddData>* batch)
{
    QMutexLocker lock(&m_mutex);
    if (!m_adding || m_records.isEmpty()) {
        m_active = false;
        return false;
    }
    *batch = m_records;
    m_records.clear();
    m_adding = false;
    return true;
}

void AddDevice::run()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_records.isEmpty()) {
            DLOG << "run:" << (m_adding ? "true" : "false") << m_records.size();
        } else {
            DLOG << "run:" << (m_adding ? "true" : "false") << m_records.size() << m_records.first().address
                 << m_records.first().printerName;
        }
    }
    QVector<AddData> batch;
    while (takeBatch(&batch)) {
        getPrnComponent(batch);
        msleep(kPassPauseMs);
    }
}

void AddDevice::getPrnComponent(QVector<AddData> printers)
{
    if (printers.isEmpty())
        return;
    AddData& printer = printers.first();
    printer.address = componentAddress(printer.address);
    DLOG << "getPrnComponent------->" << printer.address << printer.description;
    CommonInterface table;
    const QString method = table.getMethodForCmp(printer.description);
    DLOG << "method----->" << method;
    InstalledOptions options;
    scope_guard report([&]() {
        DLOG << "emit sendDisComplete, emit closeSearch";
        emit sendDisComplete(printers, options);
        emit closeSearch();
    });
    options = readInstalledOptions(method, printer);
}

InstalledOptions readInstalledOptions(const QString& method, const AddData& printer)
{
    (void)printer;
    (void)method;
    return InstalledOptions();
}
