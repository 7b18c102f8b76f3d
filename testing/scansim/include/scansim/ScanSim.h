// A scanner on 127.0.0.1 (or any local address) for tests of the driver.
//
// It speaks one of the two protocol dialects, answers every request from a
// scripted Scenario, serves scripted pages of real JPEG data after a scan
// start, records every request and every connection, and injects faults on
// request: a status, a wrong cookie, message or direction, a short reply
// followed by a closed connection, silence, a device abort or a cut stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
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
    Bytes jpeg;          // the page's JPEG data
    uint32_t width = 0;  // pixels
    uint32_t height = 0;  // lines
    uint8_t bytesPerPixel = 3;
    uint8_t duplexSide = 0;  // A3: 2 back side, 3 flatbed
    size_t blockSize = 65536;  // image bytes per data block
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
    // Send nothing at all after the scan start.
    bool silentStream = false;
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

    std::vector<Request> requests() const;
    std::vector<uint32_t> messages() const;
    int connections() const;
    // Waits until n requests (or, with the other form, n connections) arrived.
    bool waitForRequests(size_t n, int timeoutMs) const;
    bool waitForConnections(int n, int timeoutMs) const;
    // Replaces the scenario for later requests.
    void setScenario(const Scenario& scenario);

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
    Fault takeFault(uint32_t message);
    void record(Request request);

    const Dialect m_dialect;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Scenario m_scenario;
    std::vector<Request> m_requests;
    int m_connections = 0;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    std::vector<std::thread> m_workers;
    std::vector<int> m_sockets;
};

// A real JPEG image of width x height pixels (3 or 1 components): a test
// pattern that a decoder can check.
Bytes makeTestJpeg(int width, int height, int components = 3, int quality = 90);

}  // namespace scansim
