// Names as devices send them, and how the receiver shows them to a person: the same text in the rows, the
// thumbnails, the logs and its own file dialog.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace scansvr_test {

// "扫描件_财务部_2026.jpg" and "扫描件_多页.tif" in GBK, as older devices name their scans.
inline const QByteArray kGbkJpeg = QByteArray::fromHex("c9a8c3e8bcfe5fb2c6cef1b2bf5f323032362e6a7067");
inline const QByteArray kGbkTiff = QByteArray::fromHex("c9a8c3e8bcfe5fb6e0d2b32e746966");
inline const QString kGbkJpegShown = QStringLiteral("扫描件_财务部_2026.jpg");
inline const QString kGbkTiffShown = QStringLiteral("扫描件_多页.tif");

// What the receiver shows for a character a person cannot see or that turns the text around it.
inline const QString kStandIn = QStringLiteral("\uFFFD");

struct ShownName {
    const char* what;
    QByteArray bytes;  // the name on the file system, ".jpg" at its end
    QString shown;     // how every view and log shows it
};

// Names whose decoding gives a control, a direction override or a line separator, and a GBK one beside them.
inline std::vector<ShownName> namesWithHiddenCharacters()
{
    return {
        {"GBK", kGbkJpeg, kGbkJpegShown},
        // Latin-1, its 0x85 a C1 control (next line) there.
        {"Latin-1 with 0x85", "Rechnung\x85" "2026.jpg", "Rechnung" + kStandIn + "2026.jpg"},
        // GB18030 four-byte codes: U+202E (right-to-left override) would show "r<RLO>gpj.jpg" as "rgpj.jpg" reversed,
        // U+2028 (line separator) breaks a line.
        {"GB18030 giving U+202E", "r\x81\x36\xa7\x31gpj.jpg", "r" + kStandIn + "gpj.jpg"},
        {"GB18030 giving U+2028", QByteArray::fromHex("c9a8c3e8") + "\x81\x36\xa6\x35" "2026.jpg",
         QStringLiteral("扫描") + kStandIn + "2026.jpg"},
        // UTF-8 with U+202E: "invoice<RLO>fdp.jpg" would read as "invoicegpj.pdf".
        {"UTF-8 with U+202E", "invoice\xe2\x80\xae" "fdp.jpg", "invoice" + kStandIn + "fdp.jpg"},
    };
}

}  // namespace scansvr_test
