// The installed units a printer reports, decoded from the command channel's reply header and from its information blocks.
#pragma once

#include <QString>
#include <QVector>

#include <vector>

// The option settings, each a PPD keyword and "=Installed".
using InstalledOptions = QVector<QString>;

// Size of the reply header of the installable-options request 0xFF95.
constexpr int kInstalledOptionsHeaderSize = 16;

// Decodes a 16-byte reply header of 0xFF95: bytes 2-3 the command code and
// 4-5 the result (high byte first) must be 0xFF95 and 1; bytes 6-7 (low
// byte first) hold the unit bits 9 (multipurpose feeder), 13 (tray 2) and
// 12 (tray 3), tested from bit 0 up.
InstalledOptions decodeAclOptionsHeader(const unsigned char* header);

// Decodes an information block read by a method ("method_2": dynamic block,
// finisher byte 173 and tray byte 174; "method_3" and "method_4": static
// block, tray number at byte 168; "method_6": dynamic block of the second
// form, tray byte 279). The block is copied into a zero-filled record of the
// method's size, so bytes it lacks read as 0.
InstalledOptions decodeInformationBlock(const QString& method, const std::vector<unsigned char>& block);

// The record size in which a method's block is decoded; 0 for a method that reads no block.
int informationRecordSize(const QString& method);

// The address a read-out uses: "[fe80::...+nic]" becomes "[fe80::...%nic]";
// any other text is kept as it is.
QString componentAddress(const QString& address);
