// Scan parameters and templates: JSON forms, data-stream forms, template equality and the parameter log line.
#include "Common/ScanParams.h"

#include "Common/JsonRead.h"
#include "Common/StreamList.h"
#include "Util/Logger.h"

namespace kovrel {

// Converts scan parameters and templates to and from their stored forms, compares templates and
// logs a parameter set. Image-processing options become a JSON object nested in that of the scan
// parameters, and the data stream carries that JSON as one text. A template adds its name and role
// in front of the text, and a template list puts a count before its templates. Member names tie
// each JSON writer to its reader, while field order ties each stream writer to its reader, so both
// sides of a pair must change together.
ImgProcParams::operator QJsonObject() const
{
    QJsonObject json;
    json.insert(QStringLiteral("autoFillWhite"), autoFillWhite);
    json.insert(QStringLiteral("recogTextDirect"), recogTextDirect);
    json.insert(QStringLiteral("autoCut"), autoCut);
    json.insert(QStringLiteral("autoDeskew"), autoDeskew);
    json.insert(QStringLiteral("descreen"), descreen);
    json.insert(QStringLiteral("detectBlankPage"), detectBlankPage);
    json.insert(QStringLiteral("whitening"), whitening);
    json.insert(QStringLiteral("fillHoles"), fillHoles);
    json.insert(QStringLiteral("halftone"), halftone);
    json.insert(QStringLiteral("manualAdj"), manualAdj);
    json.insert(QStringLiteral("mirror"), mirror);
    json.insert(QStringLiteral("reverseColor"), reverseColor);
    json.insert(QStringLiteral("sideBySide"), sideBySide);
    json.insert(QStringLiteral("rotateAngle"), static_cast<int>(rotateAngle));
    json.insert(QStringLiteral("gamma"), gamma);
    json.insert(QStringLiteral("threshold"), threshold);
    json.insert(QStringLiteral("brightness"), brightness);
    json.insert(QStringLiteral("contrast"), contrast);
    json.insert(QStringLiteral("noiseSize"), noiseSize);
    json.insert(QStringLiteral("colorCorrection"), colorCorrection);
    json.insert(QStringLiteral("wipeColorType"), wipeColorType);
    json.insert(QStringLiteral("imageScale"), imageScale);
    json.insert(QStringLiteral("imgMerge"), imgMerge);
    json.insert(QStringLiteral("imgMergeSize"), imgMergeSize);
    json.insert(QStringLiteral("imgSplit"), imgSplit);
    json.insert(QStringLiteral("imgSplitOrient"), imgSplitOrient);
    json.insert(QStringLiteral("multiOutput"), multiOutput);
    json.insert(QStringLiteral("whiteningData"), whiteningData.toJson());
    return json;
}

// Overwrites each field, so a missing member does not keep the old value: an object without
// "gamma" sets gamma to 0, and an empty object clears all switches and numbers.
ImgProcParams& ImgProcParams::operator=(const QJsonObject& json)
{
    autoFillWhite = json::readBool(json, "autoFillWhite");
    recogTextDirect = json::readBool(json, "recogTextDirect");
    autoCut = json::readBool(json, "autoCut");
    autoDeskew = json::readBool(json, "autoDeskew");
    descreen = json::readBool(json, "descreen");
    detectBlankPage = json::readBool(json, "detectBlankPage");
    whitening = json::readBool(json, "whitening");
    fillHoles = json::readBool(json, "fillHoles");
    halftone = json::readBool(json, "halftone");
    // Read as a number although it sits among switches; a stored JSON true is not a number and
    // would give 0.
    manualAdj = json::readInt(json, "manualAdj");
    mirror = json::readBool(json, "mirror");
    reverseColor = json::readBool(json, "reverseColor");
    sideBySide = json::readBool(json, "sideBySide");
    // For example, 65446 becomes -90, while angles within the range of short stay unchanged.
    rotateAngle = static_cast<short>(json::readInt(json, "rotateAngle"));  // low 16 bits
    gamma = json::readInt(json, "gamma");
    threshold = json::readInt(json, "threshold");
    brightness = json::readInt(json, "brightness");
    contrast = json::readInt(json, "contrast");
    noiseSize = json::readInt(json, "noiseSize");
    colorCorrection = json::readInt(json, "colorCorrection");
    wipeColorType = json::readInt(json, "wipeColorType");
    imageScale = json::readInt(json, "imageScale");
    imgMerge = json::readInt(json, "imgMerge");
    imgMergeSize = json::readInt(json, "imgMergeSize");
    imgSplit = json::readInt(json, "imgSplit");
    imgSplitOrient = json::readInt(json, "imgSplitOrient");
    multiOutput = json::readInt(json, "multiOutput");
    // A missing or mistyped member arrives as an empty object, so the assignment runs in that case
    // too.
    whiteningData = json::readObject(json, "whiteningData");
    return *this;
}

// Enumerations are stored by their number, so renumbering an enumerator changes the meaning of
// records already saved. The preview flag that printPara logs is not written.
ScanParams::operator QJsonObject() const
{
    QJsonObject json;
    json.insert(QStringLiteral("idScan"), idScan);
    json.insert(QStringLiteral("rawData"), rawData);
    json.insert(QStringLiteral("multiFeed"), multiFeed);
    json.insert(QStringLiteral("powerOff"), powerOff);
    json.insert(QStringLiteral("mixedSize"), mixedSize);
    json.insert(QStringLiteral("source"), static_cast<int>(source));
    json.insert(QStringLiteral("colorMode"), static_cast<int>(colorMode));
    json.insert(QStringLiteral("resolution"), resolution.toJson());
    json.insert(QStringLiteral("paper"), static_cast<int>(paper));
    json.insert(QStringLiteral("oriDirec"), static_cast<int>(oriDirec));
    json.insert(QStringLiteral("flipDirec"), static_cast<int>(flipDirec));
    json.insert(QStringLiteral("unit"), static_cast<int>(unit));
    json.insert(QStringLiteral("x"), x);
    json.insert(QStringLiteral("y"), y);
    json.insert(QStringLiteral("width"), width);
    json.insert(QStringLiteral("height"), height);
    json.insert(QStringLiteral("comprLevel"), static_cast<int>(comprLevel));
    // The explicit cast is needed because going from ImgProcParams to QJsonObject and on to
    // QJsonValue takes two user-defined conversions, and C++ applies only one implicitly.
    json.insert(QStringLiteral("imgProc"), static_cast<QJsonObject>(imgProc));
    return json;
}

ScanParams& ScanParams::operator=(const QJsonObject& json)
{
    idScan = json::readBool(json, "idScan");
    multiFeed = json::readBool(json, "multiFeed");
    powerOff = json::readBool(json, "powerOff");
    // readUInt turns a missing, negative or fractional value into 0, so each enumeration falls
    // back to whatever its value 0 stands for.
    source = static_cast<ScanSrc>(json::readUInt(json, "source"));
    colorMode = static_cast<ColorMode>(json::readUInt(json, "colorMode"));
    paper = static_cast<PaperType>(json::readUInt(json, "paper"));
    oriDirec = static_cast<OriDirection>(json::readUInt(json, "oriDirec"));
    flipDirec = static_cast<FlipDirection>(json::readUInt(json, "flipDirec"));
    // A number that matches no enumerator is kept as it is; getSize, for one, answers such a unit
    // with (-1, -1).
    unit = static_cast<PaperUnit>(json::readUInt(json, "unit"));
    comprLevel = static_cast<CompressLevel>(json::readUInt(json, "comprLevel"));
    resolution = json::readObject(json, "resolution");
    x = json::readDouble(json, "x");
    y = json::readDouble(json, "y");
    width = json::readDouble(json, "width");
    height = json::readDouble(json, "height");
    imgProc = json::readObject(json, "imgProc");
    // rawData and mixedSize are not read: they keep the values the record had.
    return *this;
}

// Name and role are left out, so two templates with different names but the same settings are
// equal. Positions and sizes are compared exactly, without tolerance: widths of 210 and
// 210.0000001 differ. A new parameter has to be added to this chain by hand, or templates that
// differ only in it count as equal.
bool operator==(const ScanTemplate& a, const ScanTemplate& b)
{
    const ScanParams& p = a.params;
    const ScanParams& q = b.params;
    const ImgProcParams& i = p.imgProc;
    const ImgProcParams& j = q.imgProc;
    return p.idScan == q.idScan && p.rawData == q.rawData && p.multiFeed == q.multiFeed &&
           p.powerOff == q.powerOff && p.source == q.source && p.colorMode == q.colorMode &&
           p.resolution.x == q.resolution.x && p.resolution.y == q.resolution.y && p.paper == q.paper &&
           p.oriDirec == q.oriDirec && p.flipDirec == q.flipDirec && p.x == q.x && p.y == q.y &&
           p.width == q.width && p.height == q.height && p.comprLevel == q.comprLevel &&
           i.autoFillWhite == j.autoFillWhite && i.recogTextDirect == j.recogTextDirect &&
           i.autoCut == j.autoCut && i.autoDeskew == j.autoDeskew && i.descreen == j.descreen &&
           i.detectBlankPage == j.detectBlankPage && i.whitening == j.whitening && i.fillHoles == j.fillHoles &&
           i.halftone == j.halftone && i.manualAdj == j.manualAdj && i.mirror == j.mirror &&
           i.reverseColor == j.reverseColor && i.sideBySide == j.sideBySide && i.rotateAngle == j.rotateAngle &&
           i.gamma == j.gamma && i.threshold == j.threshold && i.brightness == j.brightness &&
           i.contrast == j.contrast && i.noiseSize == j.noiseSize && i.colorCorrection == j.colorCorrection &&
           i.wipeColorType == j.wipeColorType && i.imageScale == j.imageScale && i.imgMerge == j.imgMerge &&
           i.imgMergeSize == j.imgMergeSize && i.imgSplit == j.imgSplit && i.imgSplitOrient == j.imgSplitOrient &&
           i.multiOutput == j.multiOutput && i.whiteningData == j.whiteningData;
}

QDataStream& operator<<(QDataStream& stream, const ScanParams& params)
{
    // The record converts itself to a QJsonObject here. Because members are stored by name, text
    // saved before a member existed still loads and gives that member its default.
    return json::writeText(stream, params);
}

// Damaged text arrives as an empty object, which resets the fields the assignment reads to 0 or
// false instead of leaving the old ones. The stream status is left for the caller to check.
QDataStream& operator>>(QDataStream& stream, ScanParams& params)
{
    params = json::readText(stream);
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const ScanTemplate& tpl)
{
    // The role goes out as exactly 32 bits whatever type underlies the enumeration, and the
    // parameters follow as a length and their JSON text.
    stream << tpl.name << static_cast<qint32>(tpl.role) << tpl.params;
    return stream;
}

// Reads the 32 bits written for the role and converts them. A stream that has already ended leaves
// value at 0, so the role becomes the one numbered 0.
QDataStream& operator>>(QDataStream& stream, ScanTemplate::Role& role)
{
    qint32 value = 0;
    stream >> value;
    role = static_cast<ScanTemplate::Role>(value);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ScanTemplate& tpl)
{
    // Must follow the writing order of name, role and parameters. Nothing in the stream marks the
    // fields, so a swapped read would take the bytes of one for another.
    stream >> tpl.name >> tpl.role >> tpl.params;
    return stream;
}

// As a non-template function it is preferred over Qt's generic operator for QVector, so the list
// format is set here: a 32-bit count, then the templates in order. An empty list is just the count
// 0.
QDataStream& operator<<(QDataStream& stream, const QVector<ScanTemplate>& list)
{
    stream << static_cast<qint32>(list.size());
    for (const ScanTemplate& tpl : list)
        stream << tpl;
    return stream;
}

// Smallest stream form of one template: name length, role and parameter length (4 bytes each).
static constexpr qint64 MinTemplateBytes = 12;

QDataStream& operator>>(QDataStream& stream, QVector<ScanTemplate>& list)
{
    // An empty name, the role and an empty parameter text take 4 bytes each, so two templates need
    // at least 4 + 2 x 12 = 28 bytes including the count. A field added to a template's stream
    // form raises this minimum, so the constant has to change with it.
    readCountedList<ScanTemplate>(stream, list, MinTemplateBytes, "template");
    return stream;
}

// Writes one parameter set as a single log line and changes nothing in it. Only the horizontal
// resolution is shown, and enumerations appear as their numbers.
void printPara(ScanParams& p)
{
    const ImgProcParams& i = p.imgProc;
    // Placeholders and arguments are matched by position only, 37 of each. An added value needs
    // both its placeholder and its argument at the same place, with %f for floating-point values
    // and %d for integers and switches; otherwise the values after it are printed wrongly.
    KLOG_INFO("ID: %d, 预览:%d, 混合:%d, 来源:%d, 色彩:%d, 分辨率:%d, 纸张:%d, x:%f, y:%f, 宽:%f, 高:%f, "
              "裁剪:%d, 纠偏:%d, 去空白:%d, 反相:%d, 边对边:%d, 伽马:%d, 阈值:%d, 亮度:%d, 对比度:%d, "
              "噪点:%d, 色彩校正:%d, 去背景:%d,合并:%d, 合并尺寸:%d, 拆分:%d, 拆分顺序:%d,多流:%d, "
              "去装订孔: %d, 边缘抹白:%f, %f, %f, %f, 原稿方向: %d, 翻页方向: %d, 图像缩放: %d,高质量原稿:%d",
              p.idScan, p.preview, p.mixedSize, static_cast<int>(p.source), static_cast<int>(p.colorMode),
              p.resolution.x, static_cast<int>(p.paper), p.x, p.y, p.width, p.height, i.autoCut, i.autoDeskew,
              i.detectBlankPage, i.reverseColor, i.sideBySide, i.gamma, i.threshold, i.brightness, i.contrast,
              i.noiseSize, i.colorCorrection, i.wipeColorType, i.imgMerge, i.imgMergeSize, i.imgSplit,
              i.imgSplitOrient, i.multiOutput, i.fillHoles, i.whiteningData.topMargin,
              i.whiteningData.bottomMargin, i.whiteningData.leftMargin, i.whiteningData.rightMargin,
              static_cast<int>(p.oriDirec), static_cast<int>(p.flipDirec), i.imageScale, p.rawData);
}

}  // namespace kovrel
