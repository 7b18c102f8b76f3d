// Resolution ordering, whitening margins and their JSON forms.
#include "Common/ScanTypes.h"

#include <cmath>

#include "Common/TextKeys.h"

namespace kovrel {

// Converts resolutions and whitening margins to and from JSON, and compares them. Both readers
// overwrite every field, so a missing key gives 0 instead of keeping the old value. operator<
// ranks resolutions by diagonal length, and dpiTextKeyOf relies on that ranking, not on
// operator==, to pick a text key.
Resolution& Resolution::operator=(const QJsonObject& json)
{
    // Integers with default 0; values above 65535 keep their low 16 bits.
    x = static_cast<unsigned short>(json.value(QStringLiteral("XRes")).toInt(0) & 0xFFFF);
    y = static_cast<unsigned short>(json.value(QStringLiteral("YRes")).toInt(0) & 0xFFFF);
    return *this;
}

QJsonObject Resolution::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("XRes"), static_cast<int>(x));
    json.insert(QStringLiteral("YRes"), static_cast<int>(y));
    return json;
}

bool operator<(const Resolution& a, const Resolution& b)
{
    // Widening to double before multiplying matters: unsigned short operands promote to int, and
    // 65535 * 65535 would overflow it.
    const double la = std::sqrt(double(a.x) * a.x + double(a.y) * a.y);
    const double lb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y);
    return la < lb;
}

WhiteningData& WhiteningData::operator*=(double factor)
{
    topMargin *= factor;
    bottomMargin *= factor;
    leftMargin *= factor;
    rightMargin *= factor;
    return *this;
}

WhiteningData& WhiteningData::operator=(const QJsonObject& json)
{
    // A missing margin reads as 0, not as the 2.5 that ImgProcParams starts with.
    topMargin = json.value(QStringLiteral("topMargin")).toDouble(0);
    rightMargin = json.value(QStringLiteral("rightMargin")).toDouble(0);
    bottomMargin = json.value(QStringLiteral("bottomMargin")).toDouble(0);
    leftMargin = json.value(QStringLiteral("leftMargin")).toDouble(0);
    return *this;
}

QJsonObject WhiteningData::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("topMargin"), topMargin);
    json.insert(QStringLiteral("rightMargin"), rightMargin);
    json.insert(QStringLiteral("bottomMargin"), bottomMargin);
    json.insert(QStringLiteral("leftMargin"), leftMargin);
    return json;
}

bool operator==(const WhiteningData& a, const WhiteningData& b)
{
    return a.topMargin == b.topMargin && a.bottomMargin == b.bottomMargin &&
           a.leftMargin == b.leftMargin && a.rightMargin == b.rightMargin;
}

int dpiTextKeyOf(const Resolution& value)
{
    for (const ResolutionTextKey& row : DpiTextKeys) {
        // Neither being less than the other means equal length. The rows have distinct lengths, so
        // at most one can match; 300x600 (about 671) falls between 400x400 (566) and 600x600 (849)
        // and gives -1.
        if (!(row.value < value) && !(value < row.value))
            return row.key;
    }
    return -1;
}

}  // namespace kovrel
