// Small readers of JSON members with the defaults that stored records rely on, and the
// data-stream form of the JSON records.
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace kovrel {
namespace json {

// An integral number that fits in int; anything else (missing, text, 3.5, > 2^31-1) gives 0.
inline int readInt(const QJsonObject& obj, const char* key)
{
    return obj.value(QLatin1String(key)).toInt(0);
}

// A whole number in 0..2^32-1; anything else (missing, text, negative, 3.5, too large) gives 0.
inline unsigned int readUInt(const QJsonObject& obj, const char* key)
{
    const QJsonValue v = obj.value(QLatin1String(key));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!(d >= 0.0 && d < 4294967296.0) || d != static_cast<double>(static_cast<unsigned long long>(d)))
        return 0;
    return static_cast<unsigned int>(d);
}

inline double readDouble(const QJsonObject& obj, const char* key)
{
    return obj.value(QLatin1String(key)).toDouble(0);
}

inline bool readBool(const QJsonObject& obj, const char* key)
{
    return obj.value(QLatin1String(key)).toBool(false);
}

inline QString readString(const QJsonObject& obj, const char* key)
{
    return obj.value(QLatin1String(key)).toString();
}

inline QJsonObject readObject(const QJsonObject& obj, const char* key)
{
    return obj.value(QLatin1String(key)).toObject();
}

// The indented JSON text of an object, as stored inside the data-stream forms.
inline QByteArray toText(const QJsonObject& obj)
{
    return QJsonDocument(obj).toJson(QJsonDocument::Indented);
}

// The object of a JSON text; text that does not parse, or is not an object, gives an empty object.
inline QJsonObject fromText(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject();
    return doc.object();
}

// Writes an object into a data stream as its JSON text (a byte array).
inline QDataStream& writeText(QDataStream& stream, const QJsonObject& obj)
{
    stream << toText(obj);
    return stream;
}

// Reads a JSON text written by writeText; damaged text gives an empty object.
inline QJsonObject readText(QDataStream& stream)
{
    QByteArray text;
    stream >> text;
    return fromText(text);
}

}  // namespace json
}  // namespace kovrel
