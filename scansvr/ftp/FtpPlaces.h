// The FTP server's places: sessions counted per client address and per host, those waiting for their login apart
// from those that have logged in, the grace a host's login has, and which waiting session gives its place up when
// the server is full.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

class FtpSession;

class FtpPlaces {
public:
    FtpPlaces();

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
    // The session sent its first USER: it has its host's grace when the host has it to give.
    void userGiven(FtpSession* session);
    // Whether the session may log in: its host holds fewer logged-in sessions than one host may.
    bool mayLogIn(FtpSession* session) const;
    void loggedIn(FtpSession* session);
    // Forgets the session; false when it held no place. *wasLoggedIn: whether it had logged in.
    bool remove(FtpSession* session, bool* wasLoggedIn);
    // Sessions that have logged in.
    int loggedInCount() const { return static_cast<int>(m_places.size()) - m_loginWaits.size(); }

private:
    // A session's place: its client's address, the host it counts for, whether it has logged in, and whether its
    // host had a session made to give its place up shortly before.
    struct Place {
        QString peer;
        QString host;
        bool loggedIn = false;
        bool cameBack = false;
    };
    // What the sessions of a host hold: places waiting for their login, places logged in, and the one session
    // whose login the host's grace covers.
    struct Host {
        int waits = 0;
        int loggedIn = 0;
        FtpSession* graced = nullptr;
    };
    // Hosts remembered for a while (kLoginSeconds), at most kMaxRemembered of them: when each was last noted.
    class Memory {
    public:
        void note(const QString& host, qint64 now);
        void forget(const QString& host) { m_noted.remove(host); }
        bool has(const QString& host, qint64 now) const;

    private:
        QHash<QString, qint64> m_noted;
    };

    // Whether the session has its host's grace now; a grace that ran out without a login spends the host's.
    bool inGrace(FtpSession* session);
    // The session leaves its host's grace without having logged in.
    void graceSpent(Host& host, const QString& name);
    void dropHost(const QString& name);

    // Sessions running, and of them those that have not logged in, oldest first.
    QHash<FtpSession*, Place> m_places;
    QHash<QString, int> m_sessionsPerPeer;
    QHash<QString, Host> m_hosts;
    QList<FtpSession*> m_loginWaits;
    // Hosts whose sessions were made to give their places up, and hosts that spent their grace without a login.
    Memory m_evicted;
    Memory m_graceSpent;
    QElapsedTimer m_clock;
};
