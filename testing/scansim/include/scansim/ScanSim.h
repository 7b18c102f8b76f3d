// A scanner on 127.0.0.1 (or any local address) for tests of the driver.
//
// It speaks one of the two protocol dialects, answers every request from a
// scripted Scenario, serves scripted pages of real JPEG data after a scan
// start, records every request and every connection, and injects faults on
// request: a status, a wrong cookie, message or direction, a short reply
// followed by a closed connection, silence, a device abort or a cut stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scansim/WireFormat.h"

namespace scansim {

enum class Dialect {
    Packet32,  // 32-byte big-endian header (platforms 1, 7, 9, 10, 12, 16)
    A3,        // 12-byte little-endian header (platforms 11, 13, 14, 15)
};

// The TCP port a network scanner of the platform listens on.
uint16_t scannerPort(int platform);

// How one reply goes wrong.
struct Fault {
    enum Kind {
        None,
        WrongCookie,     // reply cookie 0x41535002
        WrongMessage,    // 32-byte dialect: reply names another message
        WrongDirection,  // A3: direction 0 instead of 0x80
        Silent,          // no reply; the connection stays open
        ShortThenClose,  // the first `bytes` bytes of the reply, then close
        Close,           // close without a reply
        Raw,             // send `raw` instead of the reply
    };
    Kind kind = None;
    size_t bytes = 0;
    Bytes raw;
};

// One scripted page.
struct Page {
    Bytes jpeg;           // the page's JPEG data
    Bytes raw;            // or raw lines (width x bytesPerPixel bytes each); used when not empty
    int dataType = -1;    // data type of its blocks; -1: the dialect's JPEG type (15, or 14 for A3)
    uint32_t width = 0;   // pixels
    uint32_t height = 0;  // lines
    uint8_t bytesPerPixel = 3;
    uint8_t duplexSide = 0;    // A3: 2 back side, 3 flatbed
    size_t blockSize = 65536;  // image bytes per data block (raw pages: whole lines of it)
    // 32-byte dialect: the back side of the same sheet, sent block by block
    // between this page's blocks with Param1 = 1 (interleaving duplex feeders).
    std::shared_ptr<Page> interleavedBack;
    bool sameSheet = false;      // 32-byte dialect: no sheet packets between this page and the one before
    int notReadyBefore = 0;      // A3: e_A3_NotReady events before the page
    int64_t endLines = -1;       // A3: lines named by the page's e_A3_ImageEnd (-1: height)
    // A hostile device: what its block headers claim instead of the truth (0: the truth).
    uint32_t claimedWidth = 0;          // pixels per line
    uint32_t claimedLinesPerBlock = 0;  // lines of each data block
};

struct Scenario {
    // Device status answered to a message (default 0).
    std::map<uint32_t, uint32_t> status;
    // Payloads of read-buffer requests (settings, device information);
    // missing ones are zeros of the request's size.
    std::map<uint32_t, Bytes> payload;
    // Faults per message, each used once, in order.
    std::map<uint32_t, std::deque<Fault>> faults;
    // Sent as soon as a connection is accepted (Raw, ShortThenClose with raw, Close, Silent).
    Fault onConnect;
    // Feeder paper value of the paper-status request (0 none, else paper).
    uint32_t adfPaper = 1;
    // Pages served after the scan start (32-byte dialect) or the image request (A3).
    std::vector<Page> pages;
    // Stream faults: abort after this many pages with this reason (-1: never).
    int abortAfterPages = -1;
    uint32_t abortStatus = 0;
    // Close the connection after this many stream bytes (0: never).
    size_t cutStreamAfterBytes = 0;
    // After this many pages send nothing more, keeping the connection (-1: never).
    int silentAfterPages = -1;
    // After this many pages the device holds before anything further: a cancel that arrives ends the job
    // with an abort; letPageGo() lets one more page go, after which it holds again (-1: never).
    int holdAfterPages = -1;
    // After this many pages the device stops for the user to turn the stack
    // (manual duplex: wait start, then wait end) (-1: never).
    int manualDuplexAfterPages = -1;
    // The stream packet (0 = first) that goes out with a wrong cookie (-1: none).
    int corruptPacketAt = -1;
    // The stream ends inside its last page: no page end and no end of the job.
    bool endInsidePage = false;
    // The first data block announces this length instead of its own (0: its own).
    uint32_t announcedBlockLength = 0;
};

// One request as it arrived.
struct Request {
    int connection = 0;
    uint32_t message = 0;
    Bytes header;   // the raw header bytes
    Bytes payload;  // the bytes its data length announced
};

class ScanSim {
public:
    ScanSim(Dialect dialect, Scenario scenario);
    ~ScanSim();
    ScanSim(const ScanSim&) = delete;
    ScanSim& operator=(const ScanSim&) = delete;

    // Listens on host:port (port 0: an ephemeral port). False when the
    // address cannot be bound.
    bool start(const std::string& host = "127.0.0.1", uint16_t port = 0);
    void stop();
    uint16_t port() const { return m_port; }
    // Serves an already connected stream socket as a new connection (for
    // example one end of a socket pair behind a fake USB device); the
    // simulator owns it from now on.
    void adopt(int fd);

    std::vector<Request> requests() const;
    std::vector<uint32_t> messages() const;
    int connections() const;
    // Waits until n requests (or, with the other form, n connections) arrived, for at most timeoutMs (scaled) of the
    // time the test could run (testing/Waits.h).
    bool waitForRequests(size_t n, int timeoutMs) const;
    bool waitForConnections(int n, int timeoutMs) const;
    // Replaces the scenario for later requests.
    void setScenario(const Scenario& scenario);
    // The settings record the device holds now (after the last set or reset).
    Bytes deviceSettings() const;
    // Stream events sent so far: packet types (32-byte) or data-header statuses (A3).
    std::vector<uint32_t> streamEvents() const;
    // When each page of the streams went out whole (the send of its last byte returned), in order, on the
    // monotonic clock (std::chrono::steady_clock): a test tells from it whether the device sent a page before
    // or after the driver had finished the one ahead of it.
    std::vector<std::chrono::steady_clock::time_point> pagesSent() const;
    // A device that holds (Scenario::holdAfterPages) sends one more page, or ends the job as it would
    // after its last page; given before the device holds, it is kept for the next hold.
    void letPageGo();

private:
    void acceptLoop();
    void serve(int fd, int connection);
    bool handle32(int fd, int connection, bool& streaming);
    bool handleA3(int fd, int connection);
    bool reply(int fd, uint32_t message, const Bytes& bytes);
    bool sendStream32(int fd, int connection);
    bool sendStreamA3(int fd, int connection);
    bool sendBytes(int fd, const Bytes& bytes);
    bool streamBytes(int fd, const Bytes& bytes, size_t& sent, bool& cut);
    // Notes a stream event (packet type or data-header status), then streams its bytes.
    bool streamEvent(int fd, uint32_t event, const Bytes& bytes, size_t& sent, bool& cut);
    // Notes that a page went out whole (pagesSent).
    void notePageSent();
    // Records the requests that arrived during the stream; true when a cancel came.
    bool takeCancel(int fd, int connection);
    // Holds until a cancel request comes (true) or the test lets a page go (false; a cancel that came
    // before that counts), or until the simulator stops.
    bool holdForCancel(int fd, int connection);
    Bytes defaultSettings() const;
    // With m_mutex held: the scenario's status for the message; a set or a
    // reset of the settings that succeeds changes the device's record.
    uint32_t answerLocked(uint32_t message, const Bytes& payloadIn);
    Fault takeFault(uint32_t message);
    void record(Request request);
    // With m_mutex held: moves the scenario's pages into m_pages.
    void keepPagesLocked();

    const Dialect m_dialect;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Scenario m_scenario;  // without its pages, which m_pages holds
    // The pages, shared with the streams that send them instead of copied
    // at every scan start.
    std::shared_ptr<const std::vector<Page>> m_pages;
    std::vector<Request> m_requests;
    Bytes m_settings;  // the device's settings record
    std::vector<uint32_t> m_events;
    std::vector<std::chrono::steady_clock::time_point> m_pagesSent;
    int m_connections = 0;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pagesLetGo{0};
    std::thread m_acceptThread;
    std::vector<std::thread> m_workers;
    std::vector<int> m_sockets;
};

// A real JPEG image of width x height pixels (3 or 1 components): a test
// pattern that a decoder can check; pages of different seeds differ.
Bytes makeTestJpeg(int width, int height, int components = 3, int quality = 90, int seed = 0);

// A hostile device's page: a JPEG of a few hundred bytes whose frame header
// claims claimedWidth x claimedHeight pixels (1 to 65535 each) while its data
// ends long before such a page would. A progressive frame makes a decoder
// that trusts it hold the coefficients of the whole claimed page.
Bytes makeClaimingJpeg(uint32_t claimedWidth, uint32_t claimedHeight, int components = 3, bool progressive = false);

}  // namespace scansim
