// The scanner simulator: accepts connections, answers requests, streams pages, injects faults.
#include "scansim/ScanSim.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "testing/Waits.h"

namespace scansim {

namespace {

// Plays a scanner over TCP or an adopted socket: one thread accepts connections, and a worker per
// connection records requests, answers them from the scenario and streams its pages. Each worker
// runs serve(), which calls handle32() or handleA3() per request until one returns false. A scan
// start or image request stays inside its stream method until the stream ends, reading further
// requests only between blocks and during holds. m_mutex guards the scenario, the settings and the
// records, while m_stop ends the polling loops. stop() shuts the sockets down, joins the threads
// and only then closes the sockets.
constexpr uint32_t kSettingsSize32 = 100;
constexpr uint32_t kSettingsSizeA3 = 128;
constexpr uint32_t kDataTypeJpeg32 = 15;
constexpr uint8_t kDataTypeJpegA3 = 14;
// 16777216 bytes. The length comes from the peer's header and sizes a buffer, so it is bounded
// before the allocation.
constexpr size_t kMaxPayload = 16u << 20;

// Reads exactly n bytes unless the peer closes or the simulator stops.
bool recvAll(int fd, uint8_t* out, size_t n, const std::atomic<bool>& stop)
{
    size_t got = 0;
    while (got < n) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 100 ms limit lets the loop notice stop even when the peer sends nothing. A timeout
        // or an interrupted poll just tries again.
        int ready = poll(&p, 1, 100);
        if (stop.load())
            return false;
        if (ready <= 0)
            continue;
        ssize_t r = recv(fd, out + got, n - got, 0);
        // 0 means the peer closed. Bytes already read are then given up, since callers can use
        // only whole headers and payloads.
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Looks without waiting. A connection the peer has closed also counts as readable, and the read
// that follows then fails.
bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Reads one request header of the dialect and takes its message type.
bool readRequestHeader(int fd, int connection, Dialect dialect, const std::atomic<bool>& stop, Request& r)
{
    const size_t size = dialect == Dialect::A3 ? kHeaderA3 : kHeader32;
    r.connection = connection;
    r.header.resize(size);
    if (!recvAll(fd, r.header.data(), size, stop))
        return false;
    // The A3 message is a 16-bit little-endian field at offset 6, the other dialect's a 32-bit
    // big-endian word at offset 4. Both end up in the same 32-bit member, so the scenario's maps
    // work for either dialect.
    r.message = dialect == Dialect::A3 ? getLE16(r.header, 6) : getBE32(r.header, 4);
    return true;
}

// Reads the payload the request's header announces; false past kMaxPayload.
bool readRequestPayload(int fd, Dialect dialect, const std::atomic<bool>& stop, Request& r)
{
    const uint32_t length = dialect == Dialect::A3 ? getLE32(r.header, 8) : getBE32(r.header, 20);
    if (length > kMaxPayload)
        return false;
    r.payload.resize(length);
    // A length of 0 must not reach poll(), because a request without payload may be followed by
    // silence.
    return length == 0 || recvAll(fd, r.payload.data(), length, stop);
}

}  // namespace

// Platform numbers outside the listed ranges are no error; they get the second port.
uint16_t scannerPort(int platform)
{
    return (platform == 1 || (platform >= 7 && platform <= 16)) ? 9200 : 23010;
}

ScanSim::ScanSim(Dialect dialect, Scenario scenario) : m_dialect(dialect), m_scenario(std::move(scenario))
{
    // No lock is needed here, as no other thread knows the object yet. The settings come
    // afterwards because they are built from the stored scenario.
    keepPagesLocked();
    m_settings = defaultSettings();
}

void ScanSim::keepPagesLocked()
{
    // A new vector replaces the old one instead of changing it, so a stream that holds the
    // previous pointer goes on sending its own pages after setScenario(). Without its pages,
    // m_scenario is cheap to copy at each stream start.
    m_pages = std::make_shared<const std::vector<Page>>(std::move(m_scenario.pages));
    m_scenario.pages.clear();
}

ScanSim::~ScanSim()
{
    stop();
}

bool ScanSim::start(const std::string& host, uint16_t port)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // The host must be a numeric address, so no name lookup takes place.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* ai = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &ai) != 0)
        return false;
    m_listen = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Has to precede bind(), so that a fixed port can be bound again while old connections on it
    // are still in TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool ok = m_listen >= 0 && bind(m_listen, ai->ai_addr, ai->ai_addrlen) == 0 && listen(m_listen, 8) == 0;
    freeaddrinfo(ai);
    if (!ok) {
        if (m_listen >= 0)
            close(m_listen);
        m_listen = -1;
        return false;
    }
    sockaddr_storage bound;
    socklen_t len = sizeof bound;
    // With port 0 the kernel picks the port, so the real number is read back from the socket. It
    // sits in a different structure for IPv6 than for IPv4.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &len);
    m_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Cleared before the thread starts; a flag left over from an earlier stop() would end
    // acceptLoop() at once.
    m_stop.store(false);
    m_acceptThread = std::thread(&ScanSim::acceptLoop, this);
    return true;
}

void ScanSim::adopt(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Connection numbers start at 1 and are shared with acceptLoop(). The new worker needs m_mutex
    // for its first step, so it does not get past that until the socket and the thread are both
    // registered.
    int id = ++m_connections;
    m_sockets.push_back(fd);
    m_workers.emplace_back(&ScanSim::serve, this, fd, id);
    m_changed.notify_all();
}

void ScanSim::stop()
{
    m_stop.store(true);
    // The accept thread goes first, because it adds to m_workers and m_sockets. Once it has ended,
    // it can start no worker that the loops below would miss.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Wakes workers blocked in send() or recv(). The descriptors stay open until the workers
        // are joined, so that their numbers cannot be reused while a worker still holds them.
        for (int fd : m_sockets)
            shutdown(fd, SHUT_RDWR);
    }
    // Joined without m_mutex, since a worker may need that lock to finish and would otherwise wait
    // for this thread forever.
    for (std::thread& t : m_workers) {
        if (t.joinable())
            t.join();
    }
    m_workers.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_sockets)
        close(fd);
    m_sockets.clear();
    if (m_listen >= 0)
        close(m_listen);
    m_listen = -1;
}

std::vector<Request> ScanSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<uint32_t> ScanSim::messages() const
{
    std::vector<uint32_t> out;
    // requests() takes the lock and returns a copy, so the loop itself runs unlocked.
    for (const Request& r : requests())
        out.push_back(r.message);
    return out;
}

int ScanSim::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool ScanSim::waitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is read under m_mutex, and record() notifies m_changed after each new request,
    // including those that arrive during a stream.
    return kovrel_testing::waitOn(std::to_string(n) + " requests at the simulator", m_changed, lock,
                                  [&] { return m_requests.size() >= n; }, timeoutMs);
}

bool ScanSim::waitForConnections(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return kovrel_testing::waitOn(std::to_string(n) + " connections at the simulator", m_changed, lock,
                                  [&] { return m_connections >= n; }, timeoutMs);
}

void ScanSim::setScenario(const Scenario& scenario)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scenario = scenario;
    keepPagesLocked();
    // Settings the driver had stored are lost here: the device starts again from the new
    // scenario's record.
    m_settings = defaultSettings();
}

void ScanSim::record(Request request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
    m_changed.notify_all();
}

Fault ScanSim::takeFault(uint32_t message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scenario.faults.find(message);
    if (it == m_scenario.faults.end() || it->second.empty())
        return Fault();
    // Taken off the queue so that a retry of the same message gets the next fault or, when none is
    // left, a normal reply.
    Fault f = it->second.front();
    it->second.pop_front();
    return f;
}

void ScanSim::acceptLoop()
{
    while (!m_stop.load()) {
        struct pollfd p = {m_listen, POLLIN, 0};
        // Wakes every 100 ms to check m_stop, as nothing else interrupts the wait for a
        // connection.
        if (poll(&p, 1, 100) <= 0)
            continue;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        int id = ++m_connections;
        m_sockets.push_back(fd);
        m_workers.emplace_back(&ScanSim::serve, this, fd, id);
        m_changed.notify_all();
    }
}

bool ScanSim::sendBytes(int fd, const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test program.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Sends a reply with the message's fault applied; false closes the connection.
bool ScanSim::reply(int fd, uint32_t message, const Bytes& bytes)
{
    Fault fault = takeFault(message);
    Bytes out = bytes;
    switch (fault.kind) {
    case Fault::None:
        break;
    case Fault::WrongCookie:
        // The wrong value is written in the dialect's own byte order, so that only the cookie's
        // value is off, not its layout.
        if (m_dialect == Dialect::Packet32)
            putBE32(out, 0, kCookie + 1);
        else
            putLE32(out, 0, kCookie + 1);
        break;
    case Fault::WrongMessage:
        // The A3 header has no message in its replies, so there this fault leaves the reply
        // unchanged, as WrongDirection does in the 32-byte dialect.
        if (m_dialect == Dialect::Packet32)
            putBE32(out, 4, message + 1);
        break;
    case Fault::WrongDirection:
        if (m_dialect == Dialect::A3)
            putLE16(out, 4, 0);
        break;
    case Fault::Silent:
        // Returning true without sending keeps the connection open.
        return true;
    case Fault::Close:
        return false;
    case Fault::ShortThenClose:
        // A count beyond the reply's length sends the whole reply before the close.
        out.resize(std::min(fault.bytes, out.size()));
        sendBytes(fd, out);
        return false;
    case Fault::Raw:
        out = fault.raw;
        break;
    }
    return sendBytes(fd, out);
}

void ScanSim::serve(int fd, int connection)
{
    Fault greeting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock, so that sending the greeting does not hold up other threads and
        // setScenario() cannot change it midway.
        greeting = m_scenario.onConnect;
    }
    bool silent = greeting.kind == Fault::Silent;
    switch (greeting.kind) {
    case Fault::Close:
        shutdown(fd, SHUT_RDWR);
        return;
    case Fault::ShortThenClose: {
        Bytes part(greeting.raw.begin(), greeting.raw.begin() + static_cast<long>(std::min(greeting.bytes, greeting.raw.size())));
        sendBytes(fd, part);
        shutdown(fd, SHUT_RDWR);
        return;
    }
    case Fault::Raw:
        sendBytes(fd, greeting.raw);
        break;
    default:
        break;
    }
    bool streaming = false;
    for (;;) {
        if (silent) {
            // Record what arrives; answer nothing.
            Request r;
            if (!readRequestHeader(fd, connection, m_dialect, m_stop, r))
                break;
            record(std::move(r));
            continue;
        }
        bool keep = m_dialect == Dialect::A3 ? handleA3(fd, connection) : handle32(fd, connection, streaming);
        if (!keep)
            break;
    }
    // Only shut down here, not closed: the descriptor is still in m_sockets and stop() closes it.
    // Closing it twice could hit an unrelated descriptor that got the same number.
    shutdown(fd, SHUT_RDWR);
}

Bytes ScanSim::defaultSettings() const
{
    // What the device holds after a reset: the scenario's record, or a
    // record of its own with the scannable area of a letter-wide, 14-inch
    // flatbed (hundredths of an inch) and JPEG data.
    auto it = m_scenario.payload.find(m_dialect == Dialect::A3 ? uint32_t(e_A3_GetScanJobSettings)
                                                               : uint32_t(e_GetScanJobSettings));
    // A scripted record of another length is cut or filled with zeros, so the device's record has
    // the dialect's size in every case.
    if (it != m_scenario.payload.end()) {
        Bytes b = it->second;
        b.resize(m_dialect == Dialect::A3 ? kSettingsSizeA3 : kSettingsSize32, 0);
        return b;
    }
    if (m_dialect == Dialect::A3)
        return Bytes(kSettingsSizeA3, 0);
    Bytes b(kSettingsSize32, 0);
    putBE32(b, 12, 300);
    putBE32(b, 60, kDataTypeJpeg32);
    putBE32(b, 64 + 8, 1400);
    putBE32(b, 64 + 12, 853);
    putBE32(b, 80 + 8, 1400);
    putBE32(b, 80 + 12, 853);
    putBE32(b, 96, 1);
    return b;
}

Bytes ScanSim::deviceSettings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

std::vector<uint32_t> ScanSim::streamEvents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::chrono::steady_clock::time_point> ScanSim::pagesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pagesSent;
}

void ScanSim::notePageSent()
{
    // Taken before the lock, so that waiting for m_mutex does not shift the time.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pagesSent.push_back(now);
}

uint32_t ScanSim::answerLocked(uint32_t message, const Bytes& payloadIn)
{
    const bool a3 = m_dialect == Dialect::A3;
    auto found = m_scenario.status.find(message);
    uint32_t status = found != m_scenario.status.end() ? found->second : 0;
    // Cut down before the comparisons with 0 below, so that they judge the value that is sent:
    // 0x10002 becomes 2, and 0x10000 becomes 0 and counts as success.
    if (a3)
        status = static_cast<uint16_t>(status);  // the A3 status field is 16 bits wide
    const uint32_t set = a3 ? uint32_t(e_A3_SetScanJobSettings) : uint32_t(e_SetScanJobSettings);
    const uint32_t reset = a3 ? uint32_t(e_A3_ResetScanJobSettings) : uint32_t(e_ResetScanJobSettings);
    const size_t settingsSize = a3 ? kSettingsSizeA3 : kSettingsSize32;
    // A payload of any other size leaves the record as it was, though the request still gets its
    // scripted status.
    if (message == set && status == 0 && payloadIn.size() == settingsSize)
        m_settings = payloadIn;
    if (message == reset && status == 0)
        m_settings = defaultSettings();
    return status;
}

bool ScanSim::handle32(int fd, int connection, bool& /*streaming*/)
{
    Request r;
    if (!readRequestHeader(fd, connection, Dialect::Packet32, m_stop, r)
        || !readRequestPayload(fd, Dialect::Packet32, m_stop, r))
        return false;
    const uint32_t message = r.message;
    const Bytes payloadIn = r.payload;
    // Recorded before any reply goes out, so a test that has seen the reply also finds the
    // request. Message and payload are copied first because the request is moved away.
    record(std::move(r));

    uint32_t status = 0;
    uint32_t paper = 0;
    Bytes settings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Status and settings are taken under one lock, so the reply shows the record as this very
        // request left it.
        status = answerLocked(message, payloadIn);
        paper = m_scenario.adfPaper;
        settings = m_settings;
    }
    switch (message) {
    case e_CancelScanJob:
        return true;  // answered only through the scan stream
    case e_GetScanJobSettings: {
        Bytes out = header32(message, status, kSettingsSize32);
        out.insert(out.end(), settings.begin(), settings.end());
        return reply(fd, message, out);
    }
    case e_GetADFPaperStatus:
        // The paper value travels in param1 of the header, without a payload.
        return reply(fd, message, header32(message, status, 0, paper));
    case e_StartScanJob:
        if (!reply(fd, message, header32(message, status, 0)))
            return false;
        // A scan start with a status other than 0 is answered but followed by no stream, and the
        // connection goes on with the next request.
        return status != 0 || sendStream32(fd, connection);
    default:
        return reply(fd, message, header32(message, status, 0));
    }
}

bool ScanSim::streamBytes(int fd, const Bytes& bytes, size_t& sent, bool& cut)
{
    size_t limit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        limit = m_scenario.cutStreamAfterBytes;
    }
    // sent counts the stream's bytes so far. With a limit of 200 and the 32-byte dialect, the job
    // start (32 + 100), sheet start and page start bring it to 132, 164 and 196, so the next
    // packet is cut after 4 bytes. Setting cut tells the stream methods to close the connection.
    if (limit > 0 && sent + bytes.size() >= limit) {
        Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(limit - sent));
        sendBytes(fd, part);
        sent = limit;
        cut = true;
        return false;
    }
    sent += bytes.size();
    return sendBytes(fd, bytes);
}

bool ScanSim::takeCancel(int fd, int connection)
{
    bool cancelled = false;
    // Takes everything that is waiting, so a cancel is found behind other requests too, and all of
    // them appear in requests().
    while (readable(fd)) {
        Request r;
        if (!readRequestHeader(fd, connection, m_dialect, m_stop, r))
            return cancelled;
        const uint32_t cancel = m_dialect == Dialect::A3 ? uint32_t(e_A3_CancelScanJob) : uint32_t(e_CancelScanJob);
        cancelled = cancelled || r.message == cancel;
        record(std::move(r));
    }
    return cancelled;
}

bool ScanSim::holdForCancel(int fd, int connection)
{
    while (!m_stop.load()) {
        struct pollfd p = {fd, POLLIN, 0};
        // Sleeps for at most 20 ms at a time, because letPageGo() changes only a counter and
        // cannot wake the poll.
        if (poll(&p, 1, 20) > 0 && takeCancel(fd, connection))
            return true;
        int letGo = m_pagesLetGo.load();
        // Takes exactly one permit. A failed exchange reloads letGo, so the loop ends with either
        // one permit taken or none left.
        while (letGo > 0 && !m_pagesLetGo.compare_exchange_weak(letGo, letGo - 1)) {
        }
        // Looks once more, since a cancel may have come between the poll and the permit and has to
        // win over it.
        if (letGo > 0)
            return takeCancel(fd, connection);
    }
    return false;
}

void ScanSim::letPageGo()
{
    m_pagesLetGo.fetch_add(1);
}

namespace {

// The blocks of one page: JPEG data cut in blockSize pieces, or raw lines
// in blocks of whole lines. Each block knows its first line and its lines.
struct Block {
    Bytes data;
    uint32_t firstLine;
    uint32_t lines;
};

std::vector<Block> pageBlocks(const Page& page)
{
    std::vector<Block> blocks;
    if (page.raw.empty()) {
        for (size_t off = 0; off < page.jpeg.size(); off += page.blockSize) {
            size_t n = std::min(page.blockSize, page.jpeg.size() - off);
            blocks.push_back(Block{Bytes(page.jpeg.begin() + static_cast<long>(off),
                                         page.jpeg.begin() + static_cast<long>(off + n)),
                                   0, page.height});
        }
        return blocks;
    }
    const size_t lineBytes = static_cast<size_t>(page.width) * page.bytesPerPixel;
    const size_t linesPerBlock = std::max<size_t>(1, page.blockSize / std::max<size_t>(1, lineBytes));
    const size_t lines = lineBytes > 0 ? page.raw.size() / lineBytes : 0;
    for (size_t line = 0; line < lines; line += linesPerBlock) {
        size_t n = std::min(linesPerBlock, lines - line);
        blocks.push_back(Block{Bytes(page.raw.begin() + static_cast<long>(line * lineBytes),
                                     page.raw.begin() + static_cast<long>((line + n) * lineBytes)),
                               static_cast<uint32_t>(line), static_cast<uint32_t>(n)});
    }
    return blocks;
}

// What a block header names: the truth, or what a hostile page claims.
uint32_t widthNamed(const Page& page)
{
    return page.claimedWidth != 0 ? page.claimedWidth : page.width;
}

uint32_t linesNamed(const Page& page, const Block& block)
{
    return page.claimedLinesPerBlock != 0 ? page.claimedLinesPerBlock : block.lines;
}

}  // namespace

bool ScanSim::streamEvent(int fd, uint32_t event, const Bytes& bytes, size_t& sent, bool& cut)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Noted before the send, so the list also holds a packet that was cut or could not be
        // sent.
        m_events.push_back(event);
    }
    return streamBytes(fd, bytes, sent, cut);
}

bool ScanSim::sendStream32(int fd, int connection)
{
    Scenario s;
    Bytes settings;
    std::shared_ptr<const std::vector<Page>> pages;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stream works on its own copy, so the order of pages and the stop conditions stay the
        // same when a test sets a new scenario meanwhile.
        s = m_scenario;
        pages = m_pages;
        settings = m_settings;
    }
    size_t sent = 0;
    bool cut = false;
    int packets = 0;
    auto packet = [&](uint32_t message, uint32_t status, const Bytes& body, uint32_t param1 = 0) {
        // Counts from 0: job start, sheet start and page start are packets 0 to 2, and the first
        // data block is 3. The value -1 never matches.
        uint32_t cookie = packets++ == s.corruptPacketAt ? kCookie + 1 : kCookie;
        Bytes out = header32(message, status, static_cast<uint32_t>(body.size()), param1, cookie);
        out.insert(out.end(), body.begin(), body.end());
        return streamEvent(fd, message, out, sent, cut);
    };
    uint32_t announce = s.announcedBlockLength;
    auto dataPacket = [&](const Page& page, const Block& block, uint32_t param1) {
        uint32_t type = page.dataType >= 0 ? static_cast<uint32_t>(page.dataType) : kDataTypeJpeg32;
        Bytes body =
            dataHeader32(type, block.firstLine, linesNamed(page, block), page.bytesPerPixel, widthNamed(page));
        body.insert(body.end(), block.data.begin(), block.data.end());
        // Only the header's length is false; the body goes out in full. Clearing announce limits
        // this to the first data block, and packets still advances so that later packets keep
        // their numbers.
        if (announce != 0) {
            Bytes out = header32(e_ScanImageData, 0, announce, param1);
            announce = 0;
            out.insert(out.end(), body.begin(), body.end());
            packets++;
            return streamBytes(fd, out, sent, cut);
        }
        return packet(e_ScanImageData, 0, body, param1);
    };
    // A cancel that came in between ends the stream as the device does: with an abort.
    auto cancelled = [&]() { return takeCancel(fd, connection); };

    // After a failed send, !cut closes the connection only when the cut was scripted. Otherwise
    // serve() carries on and meets the broken connection at its next read.
    if (!packet(e_StartJob, 0, settings) || !packet(e_StartSheet, 0, {}))
        return !cut;
    for (size_t i = 0; i < pages->size(); ++i) {
        const Page& page = (*pages)[i];
        // Compared with the index of the page about to go out, so a value of 1 puts the wait
        // before the second page.
        if (static_cast<int>(i) == s.manualDuplexAfterPages) {
            if (!packet(e_StartMannalDuplexWait, 0, {}) || !packet(e_EndMannalDuplexWait, 0, {}))
                return !cut;
        }
        // The first page uses the sheet opened before the loop. Later pages close the sheet and
        // open another unless they share it.
        if (i > 0 && !page.sameSheet && (!packet(e_EndSheet, 0, {}) || !packet(e_StartSheet, 0, {})))
            return !cut;
        if (!packet(e_StartPage, 0, {}))
            return !cut;
        std::vector<Block> front = pageBlocks(page);
        std::vector<Block> back = page.interleavedBack ? pageBlocks(*page.interleavedBack) : std::vector<Block>();
        // Front and back blocks alternate until both run out: three front blocks and one back
        // block go out as front, back, front, front. A cancel is looked for before each pair.
        for (size_t b = 0; b < std::max(front.size(), back.size()); ++b) {
            if (cancelled())
                return packet(e_AbortScanJob, 0, {});
            if (b < front.size() && !dataPacket(page, front[b], 0))
                return !cut;
            if (b < back.size() && !dataPacket(*page.interleavedBack, back[b], 1))
                return !cut;
        }
        // Leaves out the page end and the sheet end, and the page is not noted in pagesSent().
        if (s.endInsidePage && i + 1 == pages->size())
            return packet(e_EndJob, 0, {}) || !cut;
        if (!packet(e_EndPage, 0, {}))
            return !cut;
        notePageSent();
        const int done = static_cast<int>(i + 1);
        // The order decides when several conditions name the same page: an abort comes before
        // silence, and silence before a hold.
        if (done == s.abortAfterPages)
            return packet(e_EndSheet, 0, {}) && packet(e_AbortScanJob, s.abortStatus, {});
        // The stream method returns but the connection stays open, so later requests are still
        // read and answered.
        if (done == s.silentAfterPages)
            return true;
        if (s.holdAfterPages >= 0 && done >= s.holdAfterPages && holdForCancel(fd, connection))
            return packet(e_AbortScanJob, 0, {});
    }
    // done starts at 1, so 0 never matches inside the loop. With an empty page list the abort
    // follows the first sheet start directly.
    if (s.abortAfterPages == 0)
        return packet(e_AbortScanJob, s.abortStatus, {});
    if (s.silentAfterPages == 0)
        return true;
    return (packet(e_EndSheet, 0, {}) && packet(e_EndJob, 0, {})) || !cut;
}

bool ScanSim::handleA3(int fd, int connection)
{
    Request r;
    if (!readRequestHeader(fd, connection, Dialect::A3, m_stop, r) || !readRequestPayload(fd, Dialect::A3, m_stop, r))
        return false;
    const uint16_t message = static_cast<uint16_t>(r.message);
    const Bytes payloadIn = r.payload;
    record(std::move(r));

    uint16_t status = 0;
    uint32_t paper = 0;
    Bytes payload;
    bool hasPayload = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        status = static_cast<uint16_t>(answerLocked(message, payloadIn));
        paper = m_scenario.adfPaper;
        auto p = m_scenario.payload.find(message);
        // The settings come from the device's record, not from the scenario's payload, so a set or
        // reset that succeeded shows in the next read.
        if (message == e_A3_GetScanJobSettings) {
            payload = m_settings;
            hasPayload = true;
        } else if (p != m_scenario.payload.end()) {
            payload = p->second;
            hasPayload = true;
        }
    }
    if (message == e_A3_CancelScanJob)
        return true;
    // The stream itself is the answer: no reply header goes out first, so a status or fault
    // scripted for this message has no effect.
    if (message == e_A3_RequestImageData)
        return sendStreamA3(fd, connection);
    size_t size = replyPayloadSizeA3(message);
    if (message == e_A3_GetADFPaperStatus && !hasPayload) {
        payload.assign(4, 0);
        putLE32(payload, 0, paper);
    }
    // The payload is cut or filled with zeros to the request's size, so the length in the header
    // matches the bytes that follow.
    payload.resize(size, 0);
    Bytes out = headerA3(0x80, status, static_cast<uint32_t>(size));
    out.insert(out.end(), payload.begin(), payload.end());
    return reply(fd, message, out);
}

bool ScanSim::sendStreamA3(int fd, int connection)
{
    Scenario s;
    std::shared_ptr<const std::vector<Page>> pages;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        s = m_scenario;
        pages = m_pages;
    }
    size_t sent = 0;
    bool cut = false;
    int packets = 0;
    // The header is taken by value, so a wrong cookie stays in this one packet. The event is read
    // back from the header's status field at offset 6.
    auto block = [&](Bytes header, const Bytes& data) {
        if (packets++ == s.corruptPacketAt)
            putLE32(header, 0, kCookie + 1);
        Bytes out = header;
        out.insert(out.end(), data.begin(), data.end());
        return streamEvent(fd, getLE16(header, 6), out, sent, cut);
    };
    auto event = [&](uint16_t status) { return block(dataHeaderA3(status, 0, 0, 0, 0, 0, 0, 0), {}); };
    uint32_t announce = s.announcedBlockLength;
    auto abortHeader = [&](uint32_t reason) {
        Bytes h = dataHeaderA3(e_A3_AbortJob, 0, 0, 0, 0, 0, 0, 0);
        // The reason fills the four bytes from offset 12, where a data block has its type, side
        // and pixel bytes.
        putLE32(h, 12, reason);
        return h;
    };
    auto cancelled = [&]() { return takeCancel(fd, connection); };

    for (size_t i = 0; i < pages->size(); ++i) {
        const Page& page = (*pages)[i];
        const uint8_t type = page.dataType >= 0 ? static_cast<uint8_t>(page.dataType) : kDataTypeJpegA3;
        if (static_cast<int>(i) == s.manualDuplexAfterPages) {
            if (!event(e_A3_MunualDuplexWaitStart) || !event(e_A3_MunualDuplexWaitEnd))
                return !cut;
        }
        for (int n = 0; n < page.notReadyBefore; ++n) {
            if (!event(e_A3_NotReady))
                return !cut;
        }
        if (!block(dataHeaderA3(e_A3_ImageStart, 0, type, page.duplexSide, page.bytesPerPixel, 0, page.height,
                                widthNamed(page)),
                   {}))
            return !cut;
        for (const Block& b : pageBlocks(page)) {
            if (cancelled())
                return block(abortHeader(0), {});
            Bytes header = dataHeaderA3(e_A3_Success, static_cast<uint32_t>(b.data.size()), type, page.duplexSide,
                                        page.bytesPerPixel, b.firstLine, linesNamed(page, b), widthNamed(page));
            if (announce != 0) {
                // Replaces the true length, which is 20 plus the image bytes: 65556 for a block of
                // 65536. The bytes sent stay the same.
                putLE32(header, 8, announce);
                announce = 0;
            }
            if (!block(header, b.data))
                return !cut;
        }
        if (s.endInsidePage && i + 1 == pages->size())
            return event(e_A3_ScanEnd) || !cut;
        // Only a negative value stands for the page height; 0 is sent as 0 lines.
        const uint32_t endLines = page.endLines >= 0 ? static_cast<uint32_t>(page.endLines) : page.height;
        if (!block(dataHeaderA3(e_A3_ImageEnd, 0, type, page.duplexSide, page.bytesPerPixel, 0, endLines,
                                widthNamed(page)),
                   {}))
            return !cut;
        notePageSent();
        const int done = static_cast<int>(i + 1);
        if (done == s.abortAfterPages)
            return block(abortHeader(s.abortStatus), {});
        if (done == s.silentAfterPages)
            return true;
        // Uses >= so that the device holds again after each further page, and also after the last
        // one before it reports the end of the scan.
        if (s.holdAfterPages >= 0 && done >= s.holdAfterPages && holdForCancel(fd, connection))
            return block(abortHeader(0), {});
    }
    if (s.abortAfterPages == 0)
        return block(abortHeader(s.abortStatus), {});
    if (s.silentAfterPages == 0)
        return true;
    return event(e_A3_ScanEnd) || !cut;
}

}  // namespace scansim
