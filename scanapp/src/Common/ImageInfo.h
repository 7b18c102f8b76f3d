// The page record kovrel::ImageInfo: one scanned page as a file on disk, with its JSON and data-stream forms.
#pragma once

#include <QDataStream>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>

#include "Common/ScanTypes.h"

namespace kovrel {

struct ImageInfo {
    QString name;          // the page's name in the page list
    QString filePath;      // full path of the page's image file
    QString oldFilePath;   // the file before the last whitening edit; empty when none
    ScanSrc scanSource = ScanSrc::Auto;
    ColorMode colorMode = ColorMode::Auto;
    Resolution resolution;
    PaperType paperType = PaperType::A3;
    int dataFormat = 0;              // data format code set by the driver adapter
    std::uint32_t width = 0;         // pixels
    std::uint32_t height = 0;        // pixels
    std::uint32_t bytesPerLine = 0;  // bytes per pixel row
    int index = 0;                   // page number within its scan job, from 1
    bool isBlankImage = false;

    // The JSON object of all thirteen fields; sizes are written as 64-bit integers.
    operator QJsonObject() const;
    // Overwrites every field from the object; missing or mistyped members give empty, 0 or false
    // (sizes: any whole number 0..2^32-1 is kept).
    ImageInfo& operator=(const QJsonObject& json);
};

// One QByteArray holding the JSON object as indented text.
QDataStream& operator<<(QDataStream& stream, const ImageInfo& info);
// Reads the byte array; text that is not a JSON object resets every field.
QDataStream& operator>>(QDataStream& stream, ImageInfo& info);

}  // namespace kovrel

Q_DECLARE_METATYPE(kovrel::ImageInfo)
Q_DECLARE_METATYPE(std::shared_ptr<kovrel::ImageInfo>)
