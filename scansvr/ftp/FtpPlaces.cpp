// The FTP server's places: sessions counted per client address and per host, those waiting for their login apart
// from those that have logged in, the grace a host's login has, and which session gives its place up to whom.
#include "FtpPlaces.h"

#include <algorithm>
#include <utility>

#include "FtpDataChannel.h"
#include "FtpLimits.h"

bool FtpPlaces::Memory::note(const QString& host, qint64 now)
{
    const auto it = m_noted.find(host);
    if (it != m_noted.end()) {
        it.value() = now;
        return true;
    }
    if (count(now) >= kMaxRememberedHosts)
        return false;
    if (m_noted.isEmpty())
        m_earliest = now;
    m_noted.insert(host, now);
    return true;
}

bool FtpPlaces::Memory::has(const QString& host, qint64 now) const
{
    const auto it = m_noted.constFind(host);
    return it != m_noted.constEnd() && now - it.value() <= ftplimits::inMs(m_seconds);
}

int FtpPlaces::Memory::count(qint64 now)
{
    // The hosts are looked through only once the earliest of them may have had its time.
    const qint64 span = ftplimits::inMs(m_seconds);
    if (now - m_earliest <= span)
        return m_noted.size();
    m_earliest = now;
    for (auto it = m_noted.begin(); it != m_noted.end();) {
        if (now - it.value() > span) {
            it = m_noted.erase(it);
        } else {
            m_earliest = std::min(m_earliest, it.value());
            ++it;
        }
    }
    return m_noted.size();
}

FtpPlaces::FtpPlaces(Clock clock)
    : m_clock(std::move(clock))
    , m_evicted(ftplimits::kLoginSeconds)
    , m_graceSpent(ftplimits::kLoginSeconds)
    , m_loginRefused(ftplimits::kLoginSeconds)
    , m_loggedInHosts(ftplimits::kSessionIdleSeconds)
{
    m_ownClock.start();
}

qint64 FtpPlaces::now() const
{
    return m_clock ? m_clock() : m_ownClock.elapsed();
}

QString FtpPlaces::hostOf(const QHostAddress& address)
{
    const QHostAddress plain = FtpDataChannel::plainAddress(address);
    if (plain.protocol() != QAbstractSocket::IPv6Protocol)
        return plain.toString();
    if (plain.isLinkLocal())
        return "fe80::/10%" + plain.scopeId();
    Q_IPV6ADDR bytes = plain.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + "/64";
}

bool FtpPlaces::mayConnect(const QString& peer, const QString& host) const
{
    // One host can take neither every place nor every place of those waiting for their login.
    return m_sessionsPerPeer.value(peer) < ftplimits::kMaxSessionsPerPeer &&
           m_hosts.value(host).waits < ftplimits::kMaxLoginWaitsPerHost;
}

bool FtpPlaces::hasRoom() const
{
    return m_places.size() < ftplimits::kMaxSessions && m_loginWaits.size() < ftplimits::kMaxLoginWaits;
}

bool FtpPlaces::inGrace(FtpSession* session)
{
    const Place place = m_places.value(session);
    Host& host = m_hosts[place.host];
    if (host.graced != session)
        return false;
    if (place.userAt >= 0 && now() - place.userAt < ftplimits::inMs(ftplimits::kLoginGraceSeconds))
        return true;
    graceSpent(host, place.host);
    return false;
}

bool FtpPlaces::mayHaveGrace(const QString& host)
{
    // Graces are few: at most half the places that sessions waiting for their login can have now, so that however
    // many fresh hosts send USER, a newcomer finds a session that gives its place up; and of them at most half for
    // hosts that have not logged in of late, so that a device that comes again finds one. Each grace has its place
    // in the memory of spent graces kept for it, so that no host that spends one is ever forgotten before its time.
    const qint64 t = now();
    const int waitPlaces = std::min(ftplimits::kMaxLoginWaits, ftplimits::kMaxSessions - loggedInCount());
    return !m_graceSpent.has(host, t) && !m_loginRefused.has(host, t) && m_graced < waitPlaces / 2 &&
           (m_gracedStrangers < waitPlaces / 4 || m_loggedInHosts.has(host, t)) &&
           m_graceSpent.count(t) + m_graced < kMaxRememberedHosts;
}

void FtpPlaces::grant(Host& host, const QString& name, FtpSession* session)
{
    host.graced = session;
    host.gracedStranger = !m_loggedInHosts.has(name, now());
    ++m_graced;
    m_gracedStrangers += host.gracedStranger ? 1 : 0;
}

void FtpPlaces::endGrace(Host& host)
{
    host.graced = nullptr;
    --m_graced;
    m_gracedStrangers -= host.gracedStranger ? 1 : 0;
}

void FtpPlaces::graceSpent(Host& host, const QString& name)
{
    endGrace(host);
    m_graceSpent.note(name, now());
}

FtpSession* FtpPlaces::evictionCandidate(const QString& host)
{
    // Of the host that holds the most sessions waiting for their login, and more than the newcomer's: never the one
    // whose login the host's grace covers (a device logging in); first one whose host has shown that it wants more
    // places than it may have (its login was refused for want of one) or places without logging in (it came back
    // after it lost a place, or spent its grace without a login, and has not logged in of late), then one whose
    // host has not logged in of late, then one whose host has (a device that comes again); of them the oldest.
    // Many addresses thus buy a host no more than one place each, and a device that logs in at once keeps its place
    // while they churn.
    const qint64 t = now();
    FtpSession* chosen = nullptr;
    int chosenWaits = m_hosts.value(host).waits;
    int chosenRank = 0;
    for (FtpSession* session : m_loginWaits) {
        if (inGrace(session))
            continue;
        const Place place = m_places.value(session);
        const int waits = m_hosts.value(place.host).waits;
        if (waits < chosenWaits || (waits == chosenWaits && chosen == nullptr))
            continue;
        int rank = 1;
        if (m_loginRefused.has(place.host, t))
            rank = 0;
        else if (m_loggedInHosts.has(place.host, t))
            rank = 2;
        else if (place.cameBack || m_graceSpent.has(place.host, t))
            rank = 0;
        if (waits > chosenWaits || rank < chosenRank) {
            chosen = session;
            chosenWaits = waits;
            chosenRank = rank;
        }
    }
    return chosen;
}

void FtpPlaces::evicting(FtpSession* session)
{
    m_evicted.note(m_places.value(session).host, now());
}

void FtpPlaces::add(FtpSession* session, const QString& peer, const QString& host)
{
    m_places.insert(session, Place{peer, host, false, m_evicted.has(host, now()), -1});
    ++m_sessionsPerPeer[peer];
    ++m_hosts[host].waits;
    m_loginWaits.append(session);
}

void FtpPlaces::userGiven(FtpSession* session)
{
    // One login of a host at a time has the grace, and a host whose grace passed without a login has none until
    // one of its sessions logs in or kLoginSeconds have passed: connections that keep sending USER and never a
    // password hold no place for long.
    const auto it = m_places.find(session);
    if (it == m_places.end() || it->loggedIn || it->userAt >= 0)
        return;
    it->userAt = now();
    const QString name = it->host;
    if (m_hosts[name].graced != nullptr)
        inGrace(m_hosts[name].graced);
    if (m_hosts[name].graced == nullptr && mayHaveGrace(name))
        grant(m_hosts[name], name, session);
}

bool FtpPlaces::mayLogIn(FtpSession* session) const
{
    const auto it = m_places.constFind(session);
    return it != m_places.constEnd() &&
           (it->loggedIn || (m_hosts.value(it->host).loggedIn < ftplimits::kMaxLoggedInPerHost &&
                             loggedInCount() < ftplimits::kMaxLoggedIn));
}

FtpSession* FtpPlaces::loginGiver(FtpSession* session, const std::function<qint64(FtpSession*)>& idleMs) const
{
    const auto it = m_places.constFind(session);
    if (it == m_places.constEnd() || it->loggedIn)
        return nullptr;
    const int mine = m_hosts.value(it->host).loggedIn;
    if (mine >= ftplimits::kMaxLoggedInPerHost)
        return nullptr;
    // Only a host that would still hold more than this one gives way: hosts that hold as many as each other keep
    // what they hold, and a device's host, which holds one or two, is never made to give way to a host that floods.
    FtpSession* chosen = nullptr;
    int chosenHeld = mine + 1;
    qint64 chosenIdle = -1;
    for (auto place = m_places.constBegin(); place != m_places.constEnd(); ++place) {
        if (!place->loggedIn)
            continue;
        const int held = m_hosts.value(place->host).loggedIn;
        if (held < chosenHeld || held <= mine + 1)
            continue;
        const qint64 idle = idleMs(place.key());
        if (idle < 0)
            continue;
        if (held > chosenHeld || chosen == nullptr || idle > chosenIdle) {
            chosen = place.key();
            chosenHeld = held;
            chosenIdle = idle;
        }
    }
    return chosen;
}

void FtpPlaces::loggedIn(FtpSession* session)
{
    auto it = m_places.find(session);
    if (it == m_places.end() || it->loggedIn)
        return;
    it->loggedIn = true;
    m_loginWaits.removeOne(session);
    Host& host = m_hosts[it->host];
    --host.waits;
    ++host.loggedIn;
    // The host has logged in: its next login has the grace again.
    if (host.graced == session)
        endGrace(host);
    m_graceSpent.forget(it->host);
    m_loggedInHosts.note(it->host, now());
}

void FtpPlaces::loginRefused(FtpSession* session)
{
    const auto it = m_places.constFind(session);
    if (it != m_places.constEnd())
        m_loginRefused.note(it->host, now());
}

bool FtpPlaces::remove(FtpSession* session, bool* wasLoggedIn)
{
    const auto it = m_places.find(session);
    if (it == m_places.end())
        return false;
    const Place place = it.value();
    m_places.erase(it);
    if (--m_sessionsPerPeer[place.peer] <= 0)
        m_sessionsPerPeer.remove(place.peer);
    Host& host = m_hosts[place.host];
    if (place.loggedIn) {
        --host.loggedIn;
    } else {
        m_loginWaits.removeOne(session);
        --host.waits;
    }
    if (host.graced == session)
        graceSpent(host, place.host);
    dropHost(place.host);
    *wasLoggedIn = place.loggedIn;
    return true;
}

void FtpPlaces::dropHost(const QString& name)
{
    const Host host = m_hosts.value(name);
    if (host.waits <= 0 && host.loggedIn <= 0 && host.graced == nullptr)
        m_hosts.remove(name);
}
