// The FTP server's places: sessions counted per client address and per host, those waiting for their login apart
// from those that have logged in, the grace a host's login has, and which waiting session gives its place up when
// the server is full.
#include "FtpPlaces.h"

#include "FtpDataChannel.h"
#include "FtpLimits.h"
#include "FtpSession.h"

namespace {

// Hosts are remembered (for having lost a place, or spent their grace) for as long as a session may wait for its
// login, and at most this many of them.
constexpr int kMaxRemembered = 1024;

}  // namespace

void FtpPlaces::Memory::note(const QString& host, qint64 now)
{
    m_noted.insert(host, now);
    if (m_noted.size() <= kMaxRemembered)
        return;
    for (auto it = m_noted.begin(); it != m_noted.end();) {
        if (now - it.value() > ftplimits::inMs(ftplimits::kLoginSeconds))
            it = m_noted.erase(it);
        else
            ++it;
    }
    // Still too many: the host noted longest ago is forgotten first, so that many blocks noted at once never wipe
    // out what the others are remembered for.
    while (m_noted.size() > kMaxRemembered) {
        auto oldest = m_noted.begin();
        for (auto it = m_noted.begin(); it != m_noted.end(); ++it) {
            if (it.value() < oldest.value())
                oldest = it;
        }
        m_noted.erase(oldest);
    }
}

bool FtpPlaces::Memory::has(const QString& host, qint64 now) const
{
    const auto it = m_noted.constFind(host);
    return it != m_noted.constEnd() && now - it.value() <= ftplimits::inMs(ftplimits::kLoginSeconds);
}

FtpPlaces::FtpPlaces()
{
    m_clock.start();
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
    const QString name = m_places.value(session).host;
    Host& host = m_hosts[name];
    if (host.graced != session)
        return false;
    if (session->userSentWithin(ftplimits::inMs(ftplimits::kLoginGraceSeconds)))
        return true;
    graceSpent(host, name);
    return false;
}

void FtpPlaces::graceSpent(Host& host, const QString& name)
{
    host.graced = nullptr;
    m_graceSpent.note(name, m_clock.elapsed());
}

FtpSession* FtpPlaces::evictionCandidate(const QString& host)
{
    // Of the host that holds the most sessions waiting for their login, and more than the newcomer's: never the one
    // whose login the host's grace covers (a device logging in); first one whose host came back after it lost a
    // place (a host that wants the places), then the oldest. Many addresses thus buy a host no more than one place
    // each, and a device that logs in at once keeps its place while they churn.
    FtpSession* chosen = nullptr;
    int chosenWaits = m_hosts.value(host).waits;
    bool chosenCameBack = false;
    for (FtpSession* session : m_loginWaits) {
        if (inGrace(session))
            continue;
        const Place place = m_places.value(session);
        const int waits = m_hosts.value(place.host).waits;
        if (waits > chosenWaits || (chosen != nullptr && waits == chosenWaits && place.cameBack && !chosenCameBack)) {
            chosen = session;
            chosenWaits = waits;
            chosenCameBack = place.cameBack;
        }
    }
    return chosen;
}

void FtpPlaces::evicting(FtpSession* session)
{
    m_evicted.note(m_places.value(session).host, m_clock.elapsed());
}

void FtpPlaces::add(FtpSession* session, const QString& peer, const QString& host)
{
    m_places.insert(session, Place{peer, host, false, m_evicted.has(host, m_clock.elapsed())});
    ++m_sessionsPerPeer[peer];
    ++m_hosts[host].waits;
    m_loginWaits.append(session);
}

void FtpPlaces::userGiven(FtpSession* session)
{
    // One login of a host at a time has the grace, and a host whose grace passed without a login has none until
    // one of its sessions logs in: connections that keep sending USER and never a password hold no place for long.
    const auto it = m_places.constFind(session);
    if (it == m_places.constEnd() || it->loggedIn)
        return;
    Host& host = m_hosts[it->host];
    if (host.graced != nullptr)
        inGrace(host.graced);
    if (host.graced == nullptr && !m_graceSpent.has(it->host, m_clock.elapsed()))
        host.graced = session;
}

bool FtpPlaces::mayLogIn(FtpSession* session) const
{
    const auto it = m_places.constFind(session);
    return it != m_places.constEnd() &&
           (it->loggedIn || m_hosts.value(it->host).loggedIn < ftplimits::kMaxLoggedInPerHost);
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
        host.graced = nullptr;
    m_graceSpent.forget(it->host);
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
