// Fuzz target: the CUPS SNMP backend's output as the SNMP search reads it,
// in pieces of any size, and its device lines. The kept text is the same
// however the output is cut, stays within its bounds, and every record's
// address is a dotted one.
#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "snmpdiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parsers' debug lines would only slow the run down.
    static const bool quiet = (qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}), true);
    (void)quiet;
    static SNMPDiscovery* const search = new SNMPDiscovery;
    static const QRegularExpression dotted(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    if (size == 0)
        return 0;
    // The first byte picks the size of the pieces the output arrives in.
    const size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    BackendOutput whole;
    whole.feed(bytes, length);
    BackendOutput cut;
    for (size_t at = 0; at < length; at += piece)
        cut.feed(bytes + at, std::min(piece, length - at));
    const QString text = whole.text();
    if (text != cut.text() || whole.droppedLines() != cut.droppedLines())
        abort();
    // Decoding makes at most one UTF-16 unit of a byte.
    if (static_cast<size_t>(text.size()) > BackendOutput::kKeptLimit + BackendOutput::kLineLimit)
        abort();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (static_cast<size_t>(line.size()) > BackendOutput::kLineLimit)
            abort();
    }
    for (const SNMPInfo& record : search->parsePrinterInfo(text)) {
        if (!record.ipAddress.isEmpty() && !dotted.match(record.ipAddress).hasMatch())
            abort();
    }
    return 0;
}
