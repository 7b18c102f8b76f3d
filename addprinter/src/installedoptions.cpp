// The installed units a printer reports, decoded from the command channel's reply header and from its information blocks.
#include "installedoptions.h"

#include <algorithm>

#include "address_check.h"
#include "discovery_log.h"

namespace {

constexpr unsigned kInstalledOptionsCode = 0xFF95;

// Field offsets of the information blocks.
constexpr int kFinisherInstallOffset = 173;  // byFinisherInstallConfig, dynamic block
constexpr int kTrayInSetOffset = 174;        // byTrayInSetConfig, dynamic block
constexpr int kTrayNumberOffset = 168;       // TrayNumber, static block
constexpr int kTrayInstallOffset = 279;      // byTrayInstall, dynamic block of the second form

const QString kInstalled = QStringLiteral("=Installed");

void add(InstalledOptions& options, const char* keyword)
{
    const QString setting = QString::fromLatin1(keyword) + kInstalled;
    // A setting is kept once, at the place where it was first found.
    if (!options.contains(setting))
        options.append(setting);
}

}  // namespace

InstalledOptions decodeAclOptionsHeader(const unsigned char* header)
{
    InstalledOptions options;
    const unsigned code = (header[2] << 8) | header[3];
    const unsigned result = (header[4] << 8) | header[5];
    DLOG << "*****" << code << result;
    // Any other code or result gives an empty list, the same answer as a printer that reports no
    // units.
    if (code != kInstalledOptionsCode || result != 1)
        return options;
    // Unlike the code and the result, the low byte comes first here: header[6] = 0x00 and
    // header[7] = 0x22 give 0x2200, bits 9 and 13, hence MultipurposeFeeder and OptTray2.
    const unsigned bits = header[6] | (header[7] << 8);
    for (int i = 0; i < 16; ++i) {
        const unsigned bit = (bits >> i) & 1u;
        DLOG << "i:" << i << "cmdData:" << bit;
        if (!bit)
            continue;
        // The numbering runs against the bits: with 12 and 13 both set, OptTray3 is listed before
        // OptTray2.
        if (i == 9)
            add(options, "MultipurposeFeeder");
        else if (i == 12)
            add(options, "OptTray3");
        else if (i == 13)
            add(options, "OptTray2");
    }
    return options;
}

// Each size must stay above the offsets decodeInformationBlock reads for that method, for example
// 188 against 174 for method_2 and 172 against 168 for method_4, since the record is indexed
// without a range check.
int informationRecordSize(const QString& method)
{
    if (method == QLatin1String("method_2"))
        return 188;
    if (method == QLatin1String("method_3"))
        return 196;
    if (method == QLatin1String("method_4"))
        return 172;
    if (method == QLatin1String("method_6"))
        return 396;
    return 0;
}

InstalledOptions decodeInformationBlock(const QString& method, const std::vector<unsigned char>& block)
{
    InstalledOptions options;
    const int size = informationRecordSize(method);
    // An unknown method has to leave here; otherwise it would reach the last branch below and
    // index an empty record.
    if (size == 0)
        return options;
    std::vector<unsigned char> record(static_cast<size_t>(size), 0);
    // The shorter length bounds the copy: a short block leaves zeros at the end, and surplus bytes
    // of a long one are dropped.
    std::copy_n(block.begin(), std::min(block.size(), record.size()), record.begin());
    if (method == QLatin1String("method_2")) {
        const unsigned finisher = record[kFinisherInstallOffset];
        const unsigned trays = record[kTrayInSetOffset];
        DLOG << "dynamicData->byFinisherInstallConfig" << finisher;
        DLOG << "dynamicData->byTrayInSetConfig" << trays;
        if (finisher == 1 || finisher == 2 || finisher == 4)
            add(options, "OutputFinisher");
        // The tray byte is a bit set: 0x14 has bits 2 and 4, which add OptTray3 and Externallctin.
        // Bits 0, 1, 6 and 7 are only logged.
        for (int i = 0; i < 8; ++i) {
            const unsigned bit = (trays >> i) & 1u;
            DLOG << "i:" << i << bit;
            if (!bit)
                continue;
            if (i == 2)
                add(options, "OptTray3");
            else if (i == 3)
                add(options, "OptTray4");
            else if (i == 4)
                add(options, "Externallctin");
            else if (i == 5)
                add(options, "Externallctout");
        }
    } else if (method == QLatin1String("method_6")) {
        const unsigned trays = record[kTrayInstallOffset];
        DLOG << "byTrayInstall:" << trays;
        // The whole byte is compared, not its bits, so 0x60 adds nothing.
        if (trays == 0x20 || trays == 0x40)
            add(options, "OptTray1");
    } else {
        const unsigned trays = record[kTrayNumberOffset];
        DLOG << (method == QLatin1String("method_3") ? "TrayNumber" : "staticLp6384_b TrayNumber") << trays;
        // This byte is a number, not a bit set: 3 adds OptTray1, 4 adds OptTray1 and OptTray2, and
        // other values add nothing.
        if (trays == 3 || trays == 4)
            add(options, "OptTray1");
        if (trays == 4)
            add(options, "OptTray2");
    }
    return options;
}

QString componentAddress(const QString& address)
{
    if (!address.startsWith(QLatin1Char('[')))
        return address;
    // Drops the first and the last character, so the text must end with its closing bracket.
    QString inner = address.mid(1, address.size() - 2);
    DLOG << "check ip is " << inner;
    if (interface_check_ipv6_localaddress(inner.toStdString()) && inner.contains(QLatin1Char('+'))) {
        DLOG << "local ipv6 address";
        inner.replace(QLatin1Char('+'), QLatin1Char('%'));
        const QString zoned = QStringLiteral("[") + inner + QStringLiteral("]");
        DLOG << "new_ip is " << zoned;
        return zoned;
    }
    return address;
}
