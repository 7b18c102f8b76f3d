// The FTP server's limits in one place: far beyond what a scanning device does, they bound what a hostile or broken client can take.
#pragma once

namespace ftplimits {

// One command line, without its CR LF.
constexpr int kMaxLineBytes = 8192;
// Control bytes that may wait to be taken up (during a transfer, while replies
// wait or a failed login is slowed); a client that sends more is told so and
// its control connection closed.
constexpr int kMaxPendingInputBytes = 64 * 1024;
// Replies the client has not taken yet; above this, commands wait for it to read.
constexpr int kMaxPendingReplyBytes = 64 * 1024;

// Sessions at the same time from one address, and in all.
constexpr int kMaxSessionsPerPeer = 16;
constexpr int kMaxSessions = 128;
// Sessions that have not logged in yet, from one host and in all: they
// never take the places of sessions that have. A host is an IPv4 address,
// an IPv6 /64 (the block one IPv6 host may hold), or, for link-local IPv6
// addresses, the link. When the server is full, a client from a host that
// holds fewer of them than another takes the place of one of the host that
// holds the most.
constexpr int kMaxLoginWaitsPerHost = 8;
constexpr int kMaxLoginWaits = 64;
// Seconds from a session's first USER during which it is never made to
// give its place up: a device sends its password right after. One session
// of a host at a time has them, at most half of the waiting places at once
// (a quarter for hosts that have not logged in of late); a host whose
// session let them pass (or ended) without logging in has no more until one
// of its sessions logs in or kLoginSeconds have passed, and a host whose
// login was refused for want of a place none for kLoginSeconds.
constexpr int kLoginGraceSeconds = 5;
// Sessions that have logged in, from one host: a handful of hosts that know
// the login leave room for other devices (the next is told 421 at its PASS).
constexpr int kMaxLoggedInPerHost = 8;
// Sessions that have logged in, from all hosts together: the other 16 places
// stay for sessions waiting for their login, where a device that comes to
// upload finds one. When they are all taken, a login takes the place of the
// idlest logged-in session of the host that holds the most, if that host
// would still hold more than the newcomer's (which is told 421 otherwise).
constexpr int kMaxLoggedIn = kMaxSessions - 16;

// Seconds from the connection by which the client must have logged in
// (commands before the login do not extend it), and seconds a session that
// has logged in may stay without a command.
constexpr int kLoginSeconds = 60;
constexpr int kSessionIdleSeconds = 300;
// Seconds a transfer waits for its data connection, and a data connection may go without moving a byte.
constexpr int kDataConnectSeconds = 30;
constexpr int kDataIdleSeconds = 120;
// Seconds a closing connection may take to deliver its last reply before it is cut.
constexpr int kCloseLingerSeconds = 10;

// Milliseconds of one second of the waits above: 1000, unless the
// environment variable KOVREL_FTP_SECOND_MS (1-1000, read once) says
// otherwise. Tests shorten it; nothing else does.
int secondMs();
// seconds of the waits above in milliseconds.
int inMs(int seconds);

// A failed login is answered this much later, whatever the length of a
// second above (commands wait meanwhile); the session ends at the
// kMaxLoginFailures-th failure.
constexpr int kFailedLoginDelayMs = 1000;
constexpr int kMaxLoginFailures = 3;

}  // namespace ftplimits
