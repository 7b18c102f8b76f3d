// Page record: JSON and data-stream forms.
#include "Common/ImageInfo.h"

#include "Common/JsonRead.h"

namespace kovrel {

// Converts a page record to a JSON object and back, and streams it as the text of that object.
// Both directions use the same key names, so a field that is added or renamed has to change in
// both operators. The record holds file paths and page properties, and no pixel bytes are written.
ImageInfo::operator QJsonObject() const
{
    QJsonObject json;
    json.insert(QStringLiteral("name"), name);
    json.insert(QStringLiteral("filePath"), filePath);
    json.insert(QStringLiteral("oldFilePath"), oldFilePath);
    // Enumerations are stored by number, so renumbering their values would change the meaning of
    // stored records.
    json.insert(QStringLiteral("scanSource"), static_cast<int>(scanSource));
    json.insert(QStringLiteral("colorMode"), static_cast<int>(colorMode));
    json.insert(QStringLiteral("resolution"), resolution.toJson());
    json.insert(QStringLiteral("paperType"), static_cast<int>(paperType));
    json.insert(QStringLiteral("dataFormat"), dataFormat);
    // The 64-bit cast keeps large unsigned values positive: 3000000000 would not fit in a 32-bit
    // int.
    json.insert(QStringLiteral("width"), static_cast<qint64>(width));
    json.insert(QStringLiteral("height"), static_cast<qint64>(height));
    json.insert(QStringLiteral("bytesPerLine"), static_cast<qint64>(bytesPerLine));
    json.insert(QStringLiteral("index"), index);
    json.insert(QStringLiteral("isBlankImage"), isBlankImage);
    return json;
}

ImageInfo& ImageInfo::operator=(const QJsonObject& json)
{
    name = json::readString(json, "name");
    filePath = json::readString(json, "filePath");
    oldFilePath = json::readString(json, "oldFilePath");
    scanSource = static_cast<ScanSrc>(json::readInt(json, "scanSource"));
    colorMode = static_cast<ColorMode>(json::readInt(json, "colorMode"));
    // Resolution is a nested object, written by its own toJson and restored through its own
    // assignment.
    resolution = json::readObject(json, "resolution");
    paperType = static_cast<PaperType>(json::readInt(json, "paperType"));
    dataFormat = json::readInt(json, "dataFormat");
    // The sizes are read back as the unsigned 32-bit values they were written from.
    width = json::readUInt(json, "width");
    height = json::readUInt(json, "height");
    bytesPerLine = json::readUInt(json, "bytesPerLine");
    index = json::readInt(json, "index");
    isBlankImage = json::readBool(json, "isBlankImage");
    return *this;
}

QDataStream& operator<<(QDataStream& stream, const ImageInfo& info)
{
    return json::writeText(stream, info);
}

QDataStream& operator>>(QDataStream& stream, ImageInfo& info)
{
    // Goes through the JSON assignment above, which sets each of the written fields, so their
    // earlier values in info do not survive.
    info = json::readText(stream);
    return stream;
}

}  // namespace kovrel
