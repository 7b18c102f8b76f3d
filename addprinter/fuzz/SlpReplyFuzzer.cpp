// Fuzz target: SLP reply texts as the SLP search takes them apart. Every
// record's address is empty or a literal one that may stand in a device URI.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "address_check.h"
#include "srvlocdiscovery.h"

namespace {

// What a device URI's host may hold: no user, port, path, query or fragment part.
bool plainHost(const std::string& text)
{
    if (text.find_first_of("/?#@ \\%") != std::string::npos)
        return false;
    if (text.empty() || text.front() != '[')
        return text.find_first_not_of("0123456789.") == std::string::npos;
    return text.back() == ']' && text.find(']') == text.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parsers' debug lines would only slow the run down.
    static const bool quiet = (qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}), true);
    (void)quiet;
    static SrvlocDiscovery* const search = new SrvlocDiscovery;
    // A reply datagram's text: UTF-8 up to a NUL byte, one reply per line.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const SrvlocInfo& record : search->parsePrinterInfo(text)) {
        const std::string address = record.ipAddress.toStdString();
        if (!address.empty() && (!is_literal_uri_host(address) || !plainHost(address)))
            abort();
    }
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (is_literal_uri_host(raw) && !plainHost(raw))
        abort();
    return 0;
}
