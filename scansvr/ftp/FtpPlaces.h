// The FTP server's places: sessions counted per client address and per host, those waiting for their login apart
// from those that have logged in, the grace a host's login has, which waiting session gives its place up when the
// server is full, and which logged-in session gives its place up to a login when every logged-in place is taken.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

class FtpSession;

class FtpPlaces {
public:
    // Milliseconds on a clock that never goes back; the default is one of the places' own. Tests give their own.
    using Clock = std::function<qint64()>;
    // Hosts each memory below holds at most at one time (each for its time from when it was noted).
    static constexpr int kMaxRememberedHosts = 4096;

    explicit FtpPlaces(Clock clock = Clock());

    // The host a client's address counts for: the IPv4 address; the IPv6 /64 that holds it (the block one host may
    // have); for a link-local IPv6 address its link (any machine of the link may take as many as it likes).
    static QString hostOf(const QHostAddress& address);

    // Whether a client from peer, of host, may have a session as far as what they hold already goes.
    bool mayConnect(const QString& peer, const QString& host) const;
    // Whether a newcomer finds a free place.
    bool hasRoom() const;
    // The session that has not logged in to make room for a newcomer of host; null when none may go.
    FtpSession* evictionCandidate(const QString& host);
    // The session is made to give its place up: its host is remembered as one that lost a place.
    void evicting(FtpSession* session);

    void add(FtpSession* session, const QString& peer, const QString& host);
    // The session sent its first USER: it has its host's grace when the host has it to give and there is room for
    // one more grace.
    void userGiven(FtpSession* session);
    // Whether the session may log in now: its host holds fewer logged-in sessions than one host may, and all hosts
    // together fewer than kMaxLoggedIn.
    bool mayLogIn(FtpSession* session) const;
    // When only the logged-in places of all hosts together stand in the session's way: the logged-in session that
    // gives its place up to the session's login. It is the idlest one (idleMs: how long a session has been without
    // a command, -1 while it transfers or is closing, which never gives way) of the host that holds the most
    // logged-in sessions, when that host holds more than the session's host would with it. Null when none does.
    FtpSession* loginGiver(FtpSession* session, const std::function<qint64(FtpSession*)>& idleMs) const;
    void loggedIn(FtpSession* session);
    // The session gave the right password but was told 421: its host holds its share of logged-in places, and is
    // remembered as one that wants more (its sessions waiting for their login have no grace and go first).
    void loginRefused(FtpSession* session);
    // Forgets the session; false when it held no place. *wasLoggedIn: whether it had logged in.
    bool remove(FtpSession* session, bool* wasLoggedIn);
    // Sessions that have logged in.
    int loggedInCount() const { return static_cast<int>(m_places.size()) - m_loginWaits.size(); }

private:
    // A session's place: its client's address, the host it counts for, whether it has logged in, whether its host
    // had a session made to give its place up shortly before, and when it sent its first USER (-1: not yet).
    struct Place {
        QString peer;
        QString host;
        bool loggedIn = false;
        bool cameBack = false;
        qint64 userAt = -1;
    };
    // What the sessions of a host hold: places waiting for their login, places logged in, the one session whose
    // login the host's grace covers, and whether the host had not logged in of late when it got it.
    struct Host {
        int waits = 0;
        int loggedIn = 0;
        FtpSession* graced = nullptr;
        bool gracedStranger = false;
    };
    // Hosts remembered for some seconds each from when they were noted. A host is never forgotten before its time
    // has passed (only forget() lets it go sooner); at most kMaxRememberedHosts are held, and when every one of them
    // is within its time no other host is noted.
    class Memory {
    public:
        explicit Memory(int seconds)
            : m_seconds(seconds)
        {
        }

        // Whether the host is remembered as of now (false: the memory is full).
        bool note(const QString& host, qint64 now);
        void forget(const QString& host) { m_noted.remove(host); }
        bool has(const QString& host, qint64 now) const;
        // Hosts remembered now; those whose time has passed are let go first.
        int count(qint64 now);

    private:
        int m_seconds;
        QHash<QString, qint64> m_noted;
        // No host held was noted before this.
        qint64 m_earliest = 0;
    };

    qint64 now() const;
    // Whether the session has its host's grace now; a grace that ran out without a login spends the host's.
    bool inGrace(FtpSession* session);
    // Whether a session of the host may have the grace now.
    bool mayHaveGrace(const QString& host);
    void grant(Host& host, const QString& name, FtpSession* session);
    void endGrace(Host& host);
    // The host leaves its grace without a login; it is remembered as one that spent it.
    void graceSpent(Host& host, const QString& name);
    void dropHost(const QString& name);

    Clock m_clock;
    QElapsedTimer m_ownClock;
    // Sessions running, and of them those that have not logged in, oldest first.
    QHash<FtpSession*, Place> m_places;
    QHash<QString, int> m_sessionsPerPeer;
    QHash<QString, Host> m_hosts;
    QList<FtpSession*> m_loginWaits;
    // Hosts whose session has the grace now, and of them those that had not logged in of late.
    int m_graced = 0;
    int m_gracedStrangers = 0;
    // Hosts whose sessions were made to give their places up, hosts that spent their grace without a login, and
    // hosts whose login was refused for want of a place (for kLoginSeconds); hosts that logged in (for
    // kSessionIdleSeconds): unless refused, they are not taken for hosts that flood.
    Memory m_evicted;
    Memory m_graceSpent;
    Memory m_loginRefused;
    Memory m_loggedInHosts;
};
