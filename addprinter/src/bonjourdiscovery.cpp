// The mDNS search: browsers for the three printer service types, resolvers, TXT items, time limit.
#include "bonjourdiscovery.h"

#include <QRegularExpression>

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <chrono>

#include "discovery_clock.h"
#include "discovery_log.h"
#include "interface.h"

std::mutex BonjourDiscovery::m_mutex;
QList<BonjourInfo> BonjourDiscovery::m_printerDevices;
QList<ServiceResolver> BonjourDiscovery::m_serviceResolvers;
std::unordered_map<AvahiServiceResolver*, int> BonjourDiscovery::m_pendingResolvers;

namespace {

const char* const kServiceTypes[] = {"_pdl-datastream._tcp", "_printer._tcp", "_ipp._tcp"};
constexpr int kBrowsers = 3;
constexpr std::chrono::milliseconds kTick(1000);
constexpr int kMaxTicks = 10;
constexpr std::chrono::milliseconds kPause(500);

}  // namespace

BonjourDiscovery::BonjourDiscovery() : QThread(nullptr)
{
    m_timer.setInterval(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(discovery_clock().real(kTick)).count()));
    connect(&m_timer, &QTimer::timeout, this, &BonjourDiscovery::timeoutAvahi);
    m_timer.start();
}

BonjourDiscovery::~BonjourDiscovery()
{
    m_timer.stop();
    finish();
}

void BonjourDiscovery::startThread()
{
    m_running.store(true);
    if (!QThread::isRunning())
        start(QThread::InheritPriority);
}

void BonjourDiscovery::stopThread()
{
    DLOG << "BonjourDiscovery::stopThread";
    finish();
}

void BonjourDiscovery::finish()
{
    m_running.store(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_poll != nullptr)
            avahi_simple_poll_quit(m_poll);
    }
    wait();
    m_end.joined();
}

void BonjourDiscovery::run()
{
    scope_guard end([this]() { m_end.mark(); });
    while (m_running.load()) {
        executeSearch();
        discovery_sleep(kPause);
    }
}

void BonjourDiscovery::executeSearch()
{
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_printerDevices.clear();
        m_serviceResolvers.clear();
        m_pendingResolvers.clear();
        m_poll = poll;
        m_browsersDone.clear();
    }
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browsers[kBrowsers] = {nullptr, nullptr, nullptr};
    // Frees what was made and leaves no poll handle behind, on every way out.
    auto cleanUp = [&]() {
        for (AvahiServiceBrowser* browser : browsers) {
            if (browser != nullptr)
                avahi_service_browser_free(browser);
        }
        if (client != nullptr)
            avahi_client_free(client);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_poll = nullptr;
        if (poll != nullptr)
            avahi_simple_poll_free(poll);
        m_running.store(false);
    };
    int error = 0;
    if (poll != nullptr)
        client = avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr, nullptr,
                                  &error);
    if (client == nullptr) {
        qWarning().noquote() << "无法创建 Avahi 客户端.";
        cleanUp();
        return;
    }
    for (int i = 0; i < kBrowsers; ++i) {
        browsers[i] = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceTypes[i], nullptr,
                                                static_cast<AvahiLookupFlags>(0), browseCallback, this);
        if (browsers[i] == nullptr) {
            qWarning().noquote() << "无法创建服务浏览器.";
            cleanUp();
            return;
        }
    }
    avahi_simple_poll_loop(poll);
    // Resolvers still pending (time limit or stop) go with the client.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (ServiceResolver& entry : m_serviceResolvers) {
            if (entry.resolver != nullptr) {
                avahi_service_resolver_free(entry.resolver);
                entry.resolver = nullptr;
            }
        }
        m_pendingResolvers.clear();
    }
    cleanUp();
    QList<BonjourInfo> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        found = m_printerDevices;
    }
    if (found.isEmpty()) {
        DLOG << "BonjourDiscovery isEmpty---------------------------------";
        return;
    }
    emit completionSignal(found);
    for (const BonjourInfo& info : found) {
        DLOG << "Overview:" << info.name;
        DLOG << "Type:" << info.type;
        DLOG << "Hostname:" << info.hostname;
        DLOG << "IPAddress:" << info.ipAddress;
        DLOG << "Port:" << info.port;
        DLOG << "TXT:" << info.txt;
    }
    DLOG << "BonjourDiscovery---------------------------------";
}

void BonjourDiscovery::browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                      AvahiLookupResultFlags, void* userdata)
{
    auto* self = static_cast<BonjourDiscovery*>(userdata);
    if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE) {
        // A browser that failed will report nothing more either.
        std::lock_guard<std::mutex> lock(m_mutex);
        self->m_browsersDone.insert(browser);
        self->quitWhenComplete();
        return;
    }
    if (event != AVAHI_BROWSER_NEW)
        return;
    DLOG << "发现服务:" << name << type;
    AvahiServiceResolver* resolver =
        avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
                                   AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), resolveCallback, userdata);
    if (resolver == nullptr) {
        qWarning().noquote() << "无法创建服务解析器.";
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingResolvers[resolver] = m_serviceResolvers.size();
    m_serviceResolvers.append({QString::fromLatin1(name), QString::fromLatin1(type), resolver});
}

void BonjourDiscovery::resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                       AvahiResolverEvent event, const char* name, const char* type, const char*,
                                       const char* host_name, const AvahiAddress* address, uint16_t port,
                                       AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
{
    if (userdata == nullptr) {
        qWarning().noquote() << "无效的 userdata...";
        return;
    }
    auto* self = static_cast<BonjourDiscovery*>(userdata);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto pending = m_pendingResolvers.find(resolver);
    if (pending == m_pendingResolvers.end())
        return;
    ServiceResolver* entry = &m_serviceResolvers[pending->second];
    m_pendingResolvers.erase(pending);
    if (event == AVAHI_RESOLVER_FAILURE) {
        qWarning().noquote() << "无法解析服务:" << name << type;
    } else if (event == AVAHI_RESOLVER_FOUND) {
        char text[AVAHI_ADDRESS_STR_MAX] = {0};
        avahi_address_snprint(text, sizeof text, address);
        DLOG << "服务已解析:" << name << type << "IP:" << text << "Port:" << port;
        BonjourInfo info;
        info.name = QString::fromUtf8(name);
        info.type = QString::fromUtf8(type);
        info.hostname = QString::fromUtf8(host_name);
        info.ipAddress = QString::fromLatin1(text);
        info.port = port;
        bool keep = true;
        if (info.ipAddress == QLatin1String("127.0.0.1")) {
            qWarning().noquote() << "IP 地址为 localhost.";
            keep = false;
        }
        if (txt != nullptr) {
            char* items = avahi_string_list_to_string(txt);
            if (items == nullptr) {
                qWarning().noquote() << "无法将 TXT 转换为字符串.";
                keep = false;
            } else {
                DLOG << "TXT = " << items;
                static const QRegularExpression pattern(QStringLiteral("\"(?<key>[^\"]+)=(?<value>[^\"]*)\""));
                QRegularExpressionMatchIterator it = pattern.globalMatch(QString::fromUtf8(items));
                while (it.hasNext()) {
                    const QRegularExpressionMatch m = it.next();
                    info.txt.insert(m.captured(QStringLiteral("key")), m.captured(QStringLiteral("value")));
                }
                avahi_free(items);
            }
        }
        if (keep)
            m_printerDevices.append(info);
    }
    avahi_service_resolver_free(resolver);
    entry->resolver = nullptr;
    self->quitWhenComplete();
}

void BonjourDiscovery::quitWhenComplete()
{
    if (m_browsersDone.size() < static_cast<size_t>(kBrowsers) || m_poll == nullptr || !m_pendingResolvers.empty())
        return;
    DLOG << "所有服务已解析完成...";
    avahi_simple_poll_quit(m_poll);
}

void BonjourDiscovery::timeoutAvahi()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_poll == nullptr) {
        m_tick = 0;
    } else if (m_tick <= kMaxTicks) {
        ++m_tick;
    } else {
        DLOG << "avahi超时...";
        m_tick = 0;
        avahi_simple_poll_quit(m_poll);
    }
}
