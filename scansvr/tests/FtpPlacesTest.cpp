// How the server shares its places out: the hosts that client addresses count for, the grace of a login, and the
// room a device finds while other hosts hold what they can.
#include <gtest/gtest.h>

#include <QHash>
#include <QHostAddress>
#include <QSet>

#include <cstdint>
#include <string>
#include <vector>

#include "FtpLimits.h"
#include "FtpPlaces.h"

namespace {

// Addresses of one host count as one, and of different hosts apart: an IPv4 address is a host; an IPv6 /64 is one
// (the block one host may have); every link-local address of one link is one host, whatever its /64 says.
TEST(FtpPlaces, AddressesCountForTheirHost)
{
    struct Case {
        const char* a;
        const char* b;
        bool sameHost;
    };
    const Case cases[] = {
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "::ffff:192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"169.254.1.1", "169.254.1.2", false},  // IPv4 link-local addresses are hosts of their own
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"fe80::1%lo", "fe80::2%lo", true},
        {"fe80::1%lo", "fe80::abcd:1234:5678:9%lo", true},
        {"fe80::1%lo", "fe80::1%eth0", false},  // another link
        {"fe80::1%lo", "fe80::1", false},       // no link named
        {"fe80::1%lo", "fd00::1", false},
    };
    for (const Case& c : cases) {
        const QString a = FtpPlaces::hostOf(QHostAddress(QString::fromLatin1(c.a)));
        const QString b = FtpPlaces::hostOf(QHostAddress(QString::fromLatin1(c.b)));
        EXPECT_EQ(a == b, c.sameHost) << c.a << " " << a.toStdString() << ", " << c.b << " " << b.toStdString();
    }
}

// The places on a clock of the test's own, and sessions as the server makes them: a newcomer is admitted as the server
// admits it (taking the place of a session that has not logged in where the rules allow), a login is let in as the
// server lets it in (a logged-in session giving way where the rules allow). The sessions are tokens the places
// never look into.
class Places {
public:
    qint64 now = 0;
    FtpPlaces places{[this]() { return now; }};
    // How long each logged-in session has been without a command (-1: busy); 0 where not set.
    QHash<FtpSession*, qint64> idle;

    // A session from the address, admitted; null when it is turned away.
    FtpSession* connect(const QString& address)
    {
        const QString host = FtpPlaces::hostOf(QHostAddress(address));
        if (!places.mayConnect(address, host))
            return nullptr;
        if (!places.hasRoom()) {
            FtpSession* candidate = places.evictionCandidate(host);
            if (candidate == nullptr)
                return nullptr;
            places.evicting(candidate);
            end(candidate);
        }
        FtpSession* session = reinterpret_cast<FtpSession*>(static_cast<std::uintptr_t>(++m_made) * 64);
        places.add(session, address, host);
        m_alive.insert(session);
        return session;
    }
    // A session from the address that sends USER; null when it is turned away.
    FtpSession* connectAndSendUser(const QString& address)
    {
        FtpSession* session = connect(address);
        if (session != nullptr)
            places.userGiven(session);
        return session;
    }
    // The session gives the right password: whether it is logged in.
    bool logIn(FtpSession* session)
    {
        if (!places.mayLogIn(session)) {
            FtpSession* giver = places.loginGiver(session, [this](FtpSession* s) { return idle.value(s); });
            if (giver != nullptr) {
                ++givenWay;
                end(giver);
            }
        }
        if (!places.mayLogIn(session)) {
            places.loginRefused(session);
            return false;
        }
        places.loggedIn(session);
        return true;
    }
    void end(FtpSession* session)
    {
        bool wasLoggedIn = false;
        places.remove(session, &wasLoggedIn);
        idle.remove(session);
        m_alive.remove(session);
    }
    // Whether the session still has its place.
    bool alive(FtpSession* session) const { return m_alive.contains(session); }
    // Whether the session, waiting for its login, has its host's grace: a newcomer of another host may not take its
    // place. Only meaningful while its host holds no other waiting session.
    bool graced(FtpSession* session) { return places.evictionCandidate("192.0.2.254") != session; }

    int givenWay = 0;

private:
    int m_made = 0;
    QSet<FtpSession*> m_alive;
};

// Addresses of hosts that know the device login, each trying to hold 8 logged-in sessions; whether they fill every
// logged-in place (so that some session gives way to the device).
struct LoginFlood {
    const char* what;
    std::vector<QString> hosts;
    bool fillsAll;
};

std::vector<QString> ipv4Hosts(int count)
{
    std::vector<QString> hosts;
    for (int i = 1; i <= count; ++i)
        hosts.push_back(QStringLiteral("10.1.0.%1").arg(i));
    return hosts;
}

// One address in each of count /64s of one /48.
std::vector<QString> ipv6Hosts(int count)
{
    std::vector<QString> hosts;
    for (int i = 1; i <= count; ++i)
        hosts.push_back(QStringLiteral("fd6b:7674:0:%1::1").arg(i, 0, 16));
    return hosts;
}

// Hosts that know the device login hold every logged-in session they can, 8 from each host, and try again for every
// one they lose. A device that connects and logs in is let in each time: the places of sessions that have logged in
// leave room for one that waits for its login, and a host that holds the most gives its idlest session up to a host
// that holds less. The device's own session, however idle, is never made to give way to them.
TEST(FtpPlaces, LoggedInHostsLeaveRoomForADeviceThatLogsIn)
{
    const LoginFlood floods[] = {
        {"16 IPv4 hosts", ipv4Hosts(16), true},
        {"16 /64s of one /48", ipv6Hosts(16), true},
        {"12 IPv4 hosts", ipv4Hosts(12), false},
        {"40 /64s of one /48", ipv6Hosts(40), true},
    };
    for (const LoginFlood& flood : floods) {
        SCOPED_TRACE(flood.what);
        Places p;
        qint64 quiet = 0;
        // The flood fills what it can, and tries again: each of its hosts ends up holding as many as another. In
        // each round every host opens one session and then all of them give their passwords: they wait for their
        // login side by side, taking each other's places (and the device's, where the rules let them).
        const auto floodLogIns = [&p, &flood, &quiet]() {
            for (int round = 0; round < 2 * ftplimits::kMaxLoggedInPerHost; ++round) {
                std::vector<FtpSession*> waiting;
                for (const QString& address : flood.hosts) {
                    if (FtpSession* session = p.connectAndSendUser(address))
                        waiting.push_back(session);
                }
                for (FtpSession* session : waiting) {
                    if (!p.alive(session))
                        continue;  // its place was taken
                    p.idle[session] = ++quiet;
                    if (!p.logIn(session))
                        p.end(session);
                }
            }
        };
        floodLogIns();
        EXPECT_LE(p.places.loggedInCount(), ftplimits::kMaxLoggedIn);
        FtpSession* held = nullptr;
        for (int login = 0; login < 10; ++login) {
            FtpSession* device = p.connect("192.168.1.50");
            ASSERT_NE(device, nullptr) << "login " << login << ": turned away";
            floodLogIns();
            ASSERT_TRUE(p.alive(device)) << "login " << login << ": lost its place before its USER";
            p.places.userGiven(device);
            floodLogIns();
            ASSERT_TRUE(p.alive(device)) << "login " << login << ": lost its place before its PASS";
            ASSERT_TRUE(p.logIn(device)) << "login " << login << ": told 421 at its password";
            // The first stays logged in and idle longest of all; the others go after their upload.
            p.idle[device] = 1000000000;
            if (held == nullptr)
                held = device;
            else
                p.end(device);
            floodLogIns();
            EXPECT_LE(p.places.loggedInCount(), ftplimits::kMaxLoggedIn);
        }
        bool wasLoggedIn = false;
        EXPECT_TRUE(p.places.remove(held, &wasLoggedIn) && wasLoggedIn) << "the device's session was made to give way";
        EXPECT_EQ(p.givenWay > 0, flood.fillsAll);
    }
}

// Of the host that holds the most logged-in sessions, the idlest gives way, never one that transfers; and a host
// gives way only to a host that would still hold fewer.
TEST(FtpPlaces, TheIdlestSessionOfTheHostThatHoldsMostGivesWay)
{
    Places p;
    std::vector<FtpSession*> sessions;
    // 14 hosts of 8 fill the logged-in places; at host 10.1.0.3 the session idle longest transfers.
    for (const QString& address : ipv4Hosts(14)) {
        for (int i = 0; i < ftplimits::kMaxLoggedInPerHost; ++i) {
            FtpSession* session = p.connectAndSendUser(address);
            ASSERT_NE(session, nullptr);
            ASSERT_TRUE(p.logIn(session));
            p.idle[session] = 100 + static_cast<qint64>(sessions.size());
            sessions.push_back(session);
        }
    }
    ASSERT_EQ(p.places.loggedInCount(), ftplimits::kMaxLoggedIn);
    // Every host holds 8: the last of 10.1.0.14 is idle longest of all; make one of 10.1.0.3 idler, but busy.
    FtpSession* busy = sessions[2 * 8 + 5];
    p.idle[busy] = -1;
    p.idle[sessions[2 * 8 + 6]] = 5000;
    FtpSession* newcomer = p.connectAndSendUser("10.2.0.1");
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(p.places.loginGiver(newcomer, [&p](FtpSession* s) { return p.idle.value(s); }), sessions[2 * 8 + 6]);
    // A host that holds 7 gives way to none that would hold as many.
    ASSERT_TRUE(p.logIn(newcomer));
    FtpSession* second = p.connectAndSendUser("10.1.0.3");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(p.logIn(second));
    EXPECT_EQ(p.places.loggedInCount(), ftplimits::kMaxLoggedIn);
}

// A host that spent its grace without logging in has none for kLoginSeconds from then, however many hosts spent
// theirs since; when the memory of them is full, no host gets a grace rather than one being forgotten early.
TEST(FtpPlaces, AHostThatSpentItsGraceHasNoneForItsWholeTime)
{
    const qint64 span = ftplimits::inMs(ftplimits::kLoginSeconds);
    Places p;
    const auto spendGrace = [&p](const QString& address) {
        FtpSession* session = p.connectAndSendUser(address);
        EXPECT_TRUE(p.graced(session)) << address.toStdString();
        p.end(session);
    };
    const auto hasGrace = [&p](const QString& address) {
        FtpSession* session = p.connectAndSendUser(address);
        const bool graced = p.graced(session);
        p.end(session);
        return graced;
    };
    spendGrace("10.0.0.1");
    // 1,100 hosts spend theirs, one a millisecond.
    for (int i = 0; i < 1100; ++i) {
        ++p.now;
        spendGrace(QStringLiteral("10.3.%1.%2").arg(i / 250).arg(i % 250 + 1));
    }
    EXPECT_FALSE(hasGrace("10.0.0.1")) << "forgotten within its time";
    p.now = span + 1;
    EXPECT_TRUE(hasGrace("10.0.0.1")) << "remembered after its time";

    // The memory filled at one moment: the first host noted stays; a new host gets no grace until time frees room.
    p.now = 10 * span;
    int graces = 0;
    for (int i = 0; i < FtpPlaces::kMaxRememberedHosts + 100; ++i) {
        FtpSession* session = p.connectAndSendUser(QStringLiteral("fd6b:7675:%1::1").arg(i, 0, 16));
        graces += p.graced(session) ? 1 : 0;
        p.end(session);
    }
    EXPECT_LE(graces, FtpPlaces::kMaxRememberedHosts);
    EXPECT_GE(graces, FtpPlaces::kMaxRememberedHosts - ftplimits::kMaxLoginWaits);
    p.now += span;
    EXPECT_FALSE(hasGrace("fd6b:7675:0::1")) << "forgotten within its time, for a newer host";
    EXPECT_FALSE(hasGrace("10.0.0.2")) << "a grace with the memory full";
    p.now += 1;
    EXPECT_TRUE(hasGrace("fd6b:7675:0::1"));
    EXPECT_TRUE(hasGrace("10.0.0.2"));
}

// However many hosts send USER at once, a grace is left out for some of their sessions, so that a newcomer always
// finds one whose place it may take: with every waiting place of one session each taken, and with every logged-in
// place taken too.
TEST(FtpPlaces, GracesLeaveRoomForANewcomer)
{
    for (const bool loggedInFull : {false, true}) {
        SCOPED_TRACE(loggedInFull ? "logged-in places taken" : "no one logged in");
        Places p;
        if (loggedInFull) {
            for (const QString& address : ipv6Hosts(14)) {
                for (int i = 0; i < ftplimits::kMaxLoggedInPerHost; ++i)
                    ASSERT_TRUE(p.logIn(p.connectAndSendUser(address)));
            }
        }
        int waiting = 0;
        for (int i = 1; p.places.hasRoom(); ++i) {
            ASSERT_NE(p.connectAndSendUser(QStringLiteral("10.4.%1.%2").arg(i / 250).arg(i % 250)), nullptr);
            ++waiting;
        }
        EXPECT_EQ(waiting, loggedInFull ? ftplimits::kMaxSessions - ftplimits::kMaxLoggedIn : ftplimits::kMaxLoginWaits);
        EXPECT_NE(p.connectAndSendUser("192.168.1.50"), nullptr) << "the device is turned away";
    }
}

// A host sends USER from each of 1,100 addresses in turn, one session each, and never a password. A device that has
// logged in before comes again: its session keeps its place from its connection to its login while the host's
// sessions take each other's places by the hundred, though the device too lost a place to them at first.
TEST(FtpPlaces, ADeviceThatComesAgainKeepsItsPlaceInAChurnOfAddresses)
{
    Places p;
    int next = 0;
    const auto churn = [&p, &next](int newcomers) {
        for (int i = 0; i < newcomers; ++i, ++next)
            p.connectAndSendUser(QStringLiteral("10.5.%1.%2").arg(next % 1100 / 250).arg(next % 1100 % 250 + 1));
    };
    // The device's first session, the oldest when the flood begins, loses its place; its next logs in.
    FtpSession* first = p.connect("192.168.1.50");
    churn(2000);
    ASSERT_FALSE(p.alive(first));
    ASSERT_TRUE(p.logIn(p.connectAndSendUser("192.168.1.50")));
    for (int login = 0; login < 20; ++login) {
        p.now += 10;
        FtpSession* device = p.connect("192.168.1.50");
        ASSERT_NE(device, nullptr) << "login " << login << ": turned away";
        churn(300);
        ASSERT_TRUE(p.alive(device)) << "login " << login << ": lost its place before its USER";
        p.places.userGiven(device);
        churn(300);
        ASSERT_TRUE(p.alive(device)) << "login " << login << ": lost its place before its PASS";
        ASSERT_TRUE(p.logIn(device));
        bool wasLoggedIn = false;
        ASSERT_TRUE(p.places.remove(device, &wasLoggedIn) && wasLoggedIn);
    }
}

}  // namespace
