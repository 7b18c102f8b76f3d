// The merge of the three network searches' results into one printer list.
#include "networkprintermanager.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <functional>

#include "commoninterface.h"
#include "discovery_clock.h"
#include "discovery_log.h"
#include "interface.h"

namespace {

// Merges what the Bonjour, SNMP and SLP searches report into one list of printers, matched by IP
// address. Each search's completion signal reaches its own slot, which fills a MergeRules and
// passes it with the records to the shared merge template. A printer carries one flag per search;
// merge sets or clears the flag of the reporting search and deletes a printer once all three are
// clear. The list is changed under a shared mutex, while the manager's own thread only polls
// whether a search is still running and stores the outcome in m_completed.
constexpr std::chrono::milliseconds kPause(500);

// How one search's records enter the list.
template <typename Record>
struct MergeRules {
    const char* key;     // identifier key of the search
    const char* prefix;  // log prefix of the merge
    bool (NetworkPrinter::*found)() const;
    // The flag setter of this search; merge changes flags only through it, so the other searches'
    // flags stay as they are.
    void (NetworkPrinter::*mark)(bool);
    // Records and printers are matched on this text alone, compared exactly.
    std::function<QString(const Record&)> address;
    // The model text of the support check.
    std::function<QString(const Record&)> model;
    // The identifier value (empty: none is written).
    std::function<QString(const Record&)> identifier;
    // Whether a new printer may be made of the record (besides its model).
    std::function<bool(const Record&)> creates;
    // The record's own fields of a new printer.
    std::function<void(NetworkPrinter&, const Record&)> fill;
    // Fields written with the identifier (the mDNS UUID).
    std::function<void(NetworkPrinter&, const Record&)> extra;
};

// Works in two passes: records first mark or create printers, then printers absent from the result
// lose this search's flag. The records must therefore be the search's whole current result, not an
// addition to an earlier one; an empty list clears the flag on every printer.
template <typename Record>
void merge(QList<NetworkPrinter*>& printers, std::mutex& mutex, const QList<Record>& records,
           const MergeRules<Record>& rules)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Linear in list and result: the first printer of each address, the
        // addresses this result holds, the device table read once and one
        // support check per model text.
        QHash<QString, NetworkPrinter*> byAddress;
        byAddress.reserve(printers.size() + records.size());
        for (NetworkPrinter* p : printers) {
            // insert would replace an earlier entry, so the check is what makes the first printer
            // of an address win.
            if (!byAddress.contains(p->getIpAddress()))
                byAddress.insert(p->getIpAddress(), p);
        }
        QSet<QString> reported;
        reported.reserve(records.size());
        QHash<QString, bool> supported;
        QStringList modelNames;
        bool tableRead = false;
        for (const Record& r : records) {
            const QString address = rules.address(r);
            reported.insert(address);
            NetworkPrinter* printer = byAddress.value(address, nullptr);
            const QString identifier = rules.identifier(r);
            // Used both for new printers and for those another search also reports, so the two
            // paths write the same identifier fields.
            auto describe = [&](NetworkPrinter& p) {
                if (!identifier.isEmpty())
                    p.setIdentifier(QString::fromLatin1(rules.key), identifier);
                if (rules.extra)
                    rules.extra(p, r);
            };
            if (printer != nullptr) {
                (printer->*rules.mark)(true);
                // Counted after the mark, so this search is included. A printer known from SNMP
                // alone that now gets a Bonjour record counts 1 + 1 + 0 = 2 and receives the
                // Bonjour identifier; at 1 no other search reports it and the entry stays as it
                // is.
                const int sources = printer->getBonjourExist() + printer->getSnmpExist() + printer->getSrvlocExist();
                // Another search reported it too: this search's identifier joins.
                if (sources > 1)
                    describe(*printer);
                continue;
            }
            if (!rules.creates(r))
                continue;
            const QString model = rules.model(r);
            // Refusals are remembered as well, so ten records of one unsupported model cost one
            // check.
            auto known = supported.constFind(model);
            if (known == supported.constEnd()) {
                // The table is read only when some record could make a new printer; a pass that
                // merely refreshes known ones skips it.
                if (!tableRead) {
                    modelNames = CommonInterface::modelNames();
                    tableRead = true;
                }
                known = supported.insert(model, CommonInterface::isSupportedModelName(model, modelNames));
            }
            if (!known.value())
                continue;
            // The list owns its printers through raw pointers; they are deleted in the pruning
            // pass below, in startThread and in the destructor.
            auto* created = new NetworkPrinter;
            created->setIpAddress(address);
            rules.fill(*created, r);
            describe(*created);
            (created->*rules.mark)(true);
            printers.append(created);
            // A later record with the same address finds this printer, so one address does not get
            // a second entry and the first accepted record supplies the fields.
            byAddress.insert(address, created);
        }
        // Survivors are collected in a new list instead of erased in place, which keeps the pass
        // linear and their order unchanged.
        QList<NetworkPrinter*> kept;
        kept.reserve(printers.size());
        for (NetworkPrinter* p : printers) {
            if (!reported.contains(p->getIpAddress()))
                (p->*rules.mark)(false);
            // A printer seen by Bonjour and SNMP survives an SNMP result without it; when the next
            // Bonjour result lacks it too, it is deleted. Pointers taken from the list earlier may
            // therefore dangle after a merge.
            if (!p->getBonjourExist() && !p->getSnmpExist() && !p->getSrvlocExist())
                delete p;
            else
                kept.append(p);
        }
        printers.swap(kept);
    }
    for (const NetworkPrinter* p : printers)
        qInfo().noquote() << rules.prefix << p->getDisplayStr() << p->getIpAddress() << p->getIdentifier();
}

QString txtItem(const BonjourInfo& b, const char* key)
{
    // A missing key reads as an empty string, which the completeness tests in bonjourModel rely
    // on.
    return b.txt.value(QString::fromLatin1(key));
}

QString joined(const QString& a, const QString& b)
{
    // The two-argument arg fills both places in one step, so a "%2" inside the first text is not
    // replaced.
    return QStringLiteral("%1 %2").arg(a, b);
}

// The mDNS model text by service type, and whether the identifier may be written.
QString bonjourModel(const BonjourInfo& b, bool* complete)
{
    const QString mfg = txtItem(b, "usb_MFG");
    const QString mdl = txtItem(b, "usb_MDL");
    // This service type carries its model in product, with the parentheses stripped: "(Kovrel
    // K100)" becomes "Kovrel K100".
    if (b.type == QLatin1String("_printer._tcp")) {
        QString product = txtItem(b, "product");
        *complete = !product.isEmpty();
        return product.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    }
    *complete = !mfg.isEmpty() && !mdl.isEmpty();
    // Avoids a doubled maker name: "Kovrel" with "Kovrel K100" gives "Kovrel K100", not "Kovrel
    // Kovrel K100". An empty maker also matches here, but then complete is false and no identifier
    // is written.
    if (b.type == QLatin1String("_ipp._tcp") && mdl.startsWith(mfg))
        return mdl;
    return joined(mfg, mdl);
}

}  // namespace

NetworkPrinterManager::NetworkPrinterManager()
    : QThread(nullptr),
      m_printers(new QList<NetworkPrinter*>),
      m_mutex(new std::mutex),
      m_bonjour(new BonjourDiscovery),
      m_snmp(new SNMPDiscovery),
      m_srvloc(new SrvlocDiscovery)
{
    // Qt needs these registrations to carry the list types through queued signals between threads.
    qRegisterMetaType<QList<BonjourInfo>>("QList<BonjourInfo>");
    qRegisterMetaType<QList<SNMPInfo>>("QList<SNMPInfo>");
    qRegisterMetaType<QList<SrvlocInfo>>("QList<SrvlocInfo>");
    // The receiver is this object, so the slots run in the thread it lives in, not in run().
    connect(m_bonjour, &BonjourDiscovery::completionSignal, this, &NetworkPrinterManager::processingBonjourInfo);
    connect(m_snmp, &SNMPDiscovery::completionSignal, this, &NetworkPrinterManager::processingSNMPInfo);
    connect(m_srvloc, &SrvlocDiscovery::completionSignal, this, &NetworkPrinterManager::processingSrvlocInfo);
}

NetworkPrinterManager::~NetworkPrinterManager()
{
    // run() reads the three searches, so the loop is ended and waited for before they are stopped
    // and deleted. The wait can last as long as the pause in progress.
    m_loop.store(false);
    wait();
    m_end.joined();
    m_snmp->setIsRunning(false);
    m_srvloc->setIsRunning(false);
    m_bonjour->stopThread();
    m_snmp->stopThread();
    m_srvloc->stopThread();
    DLOG << "~NetworkPrinterManager finish...";
    delete m_bonjour;
    delete m_snmp;
    delete m_srvloc;
    qDeleteAll(*m_printers);
    delete m_printers;
    delete m_mutex;
}

void NetworkPrinterManager::startThread()
{
    m_loop.store(true);
    m_bonjour->startThread();
    m_snmp->startThread();
    m_srvloc->startThread();
    // While the polling thread still runs, the list is kept. A stop followed by a start before
    // run() looks at m_loop again simply lets the loop go on with the printers found so far.
    if (isRunning())
        return;
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        qDeleteAll(*m_printers);
        m_printers->clear();
    }
    start(QThread::InheritPriority);
}

void NetworkPrinterManager::stopThread()
{
    // Only lowers the flag and returns at once; run() notices after its current pause. The
    // searches' own stopThread calls come in the destructor.
    m_loop.store(false);
}

void NetworkPrinterManager::run()
{
    // The guard marks the end however run() is left, for the destructor's m_end.joined().
    scope_guard end([this]() { m_end.mark(); });
    while (m_loop.load()) {
        // One running search is enough to count as not completed. The state is sampled once per
        // pause, so m_completed can lag behind by about 500 ms.
        if (m_bonjour->getIsRunning() || m_snmp->getIsRunning() || m_srvloc->getIsRunning()) {
            DLOG << "NetworkPrinterManager running...";
            m_completed.store(false);
        } else {
            DLOG << "NetworkPrinterManager completed...";
            m_completed.store(true);
        }
        discovery_sleep(kPause);
    }
}

void NetworkPrinterManager::processingBonjourInfo(QList<BonjourInfo> data)
{
    MergeRules<BonjourInfo> rules;
    rules.key = "Bonjour";
    rules.prefix = "processingBonjourInfo: ";
    rules.found = &NetworkPrinter::getBonjourExist;
    rules.mark = &NetworkPrinter::setBonjourExist;
    rules.address = [](const BonjourInfo& b) { return b.ipAddress; };
    rules.model = [](const BonjourInfo& b) {
        bool complete = false;
        return bonjourModel(b, &complete);
    };
    // An incomplete model text still goes to the support check, but it yields an empty identifier
    // here, which merge does not write.
    rules.identifier = [](const BonjourInfo& b) {
        bool complete = false;
        const QString model = bonjourModel(b, &complete);
        return complete ? model : QString();
    };
    // A record with port 0 can still mark a printer already in the list, but does not create one.
    rules.creates = [](const BonjourInfo& b) { return b.port != 0; };
    rules.fill = [](NetworkPrinter& p, const BonjourInfo& b) {
        p.setDisplayStr(b.name);
        p.setType(b.type);
        p.setPort(b.port);
        p.setHostname(b.hostname);
    };
    // Runs for new printers and joined ones alike, so a printer first found by another search can
    // still gain its UUID from Bonjour.
    rules.extra = [](NetworkPrinter& p, const BonjourInfo& b) {
        const QString uuid = txtItem(b, "UUID");
        if (b.type != QLatin1String("_printer._tcp") && !uuid.isEmpty())
            p.setUUID(uuid);
    };
    merge(*m_printers, *m_mutex, data, rules);
}

void NetworkPrinterManager::processingSNMPInfo(QList<SNMPInfo> data)
{
    MergeRules<SNMPInfo> rules;
    rules.key = "SNMP";
    rules.prefix = "processingSNMPInfo: ";
    rules.found = &NetworkPrinter::getSnmpExist;
    rules.mark = &NetworkPrinter::setSnmpExist;
    rules.address = [](const SNMPInfo& s) { return s.ipAddress; };
    // One text serves three purposes for SNMP: support check, identifier and display name. extra
    // stays empty, which merge tests before calling it.
    rules.model = [](const SNMPInfo& s) { return s.identifier; };
    rules.identifier = [](const SNMPInfo& s) { return s.identifier; };
    rules.creates = [](const SNMPInfo&) { return true; };
    rules.fill = [](NetworkPrinter& p, const SNMPInfo& s) { p.setDisplayStr(s.identifier); };
    merge(*m_printers, *m_mutex, data, rules);
}

void NetworkPrinterManager::processingSrvlocInfo(QList<SrvlocInfo> data)
{
    MergeRules<SrvlocInfo> rules;
    rules.key = "SRVLOC";
    rules.prefix = "processingSrvlocInfo: ";
    rules.found = &NetworkPrinter::getSrvlocExist;
    rules.mark = &NetworkPrinter::setSrvlocExist;
    rules.address = [](const SrvlocInfo& v) { return v.ipAddress; };
    // The support check and the display name use CID, while the identifier is built from other
    // keys, so the two texts can differ.
    rules.model = [](const SrvlocInfo& v) { return v.keyValueMap.value(QStringLiteral("CID")); };
    rules.identifier = [](const SrvlocInfo& v) {
        const QString mfg = v.keyValueMap.value(QStringLiteral("MFG"));
        const QString mdl = v.keyValueMap.value(QStringLiteral("MDL"));
        // Maker and model are joined only when both are present; with either one missing the
        // identifier falls back to MODEL, and if that is empty too, none is written.
        if (!mfg.isEmpty() && !mdl.isEmpty())
            return joined(mfg, mdl);
        return v.keyValueMap.value(QStringLiteral("MODEL"));
    };
    rules.creates = [](const SrvlocInfo&) { return true; };
    rules.fill = [](NetworkPrinter& p, const SrvlocInfo& v) {
        p.setDisplayStr(v.keyValueMap.value(QStringLiteral("CID")));
        p.setHostname(v.hostname);
    };
    merge(*m_printers, *m_mutex, data, rules);
}
