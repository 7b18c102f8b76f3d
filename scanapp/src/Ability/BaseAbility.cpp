// Capability profile base: initial lists and ranges, template list operations and push-command parsing.
#include "Ability/BaseAbility.h"

#include "Util/Logger.h"

namespace kovrel {

// Keeps the option lists, ranges and templates of a device family, with the set-up steps and push
// parser that families share. A subclass fills its candidate lists and flags, then can call
// installLists, which builds the templates, installs sources and resolutions and adapts the lists
// to the current template. The apply methods copy a candidate list into the current list that the
// getters answer. parsePushCommand works from tables the family passes in and writes its outputs
// only once the command is accepted.
BaseAbility::BaseAbility(int templateIndex)
    : m_colorMode{ColorMode::BlackWhite, ColorMode::Gray, ColorMode::Color},
      m_colorCorrect{ColorCorrect::Image, ColorCorrect::ImageText, ColorCorrect::Text},
      m_compQuality{CompressLevel::None, CompressLevel::Draft,  CompressLevel::Good,
                    CompressLevel::Better, CompressLevel::Best, CompressLevel::Advanced},
      m_merge{ImgMerge::None, ImgMerge::TwoInOne, ImgMerge::FourInOne, ImgMerge::NineInOne},
      m_mergeSize{PaperType::A3, PaperType::A4, PaperType::Keep},
      m_split{ImgSplit::None, ImgSplit::TwoPages, ImgSplit::ThreePages},
      m_multi{MultiType::Single, MultiType::ColorBlackWhite, MultiType::ColorGray, MultiType::ColorGrayBlackWhite},
      m_originalDocSeq{OriDocSeq::RightToLeft, OriDocSeq::LeftToRight, OriDocSeq::BottomToTop,
                       OriDocSeq::TopToBottom},
      m_brightness{-100, 100, 0},
      m_contrast{-100, 100, 0},
      m_gamma{1, 99, 10},
      m_threshold{0, 255, 90},
      m_filterType{FilterType::None,  FilterType::Blur,    FilterType::MoreBlur,
                   FilterType::Sharp, FilterType::Sharper, FilterType::EdgeEmphasis},
      m_underColorRemoval{UnderColorRemoval::None, UnderColorRemoval::Main},
      m_noise{NoiseOPT::Off, NoiseOPT::On},
      m_adjust{AdjustMode::Auto, AdjustMode::Manual},
      m_isSupportSkipBlankPage(true),
      m_templateIndex(templateIndex),
      m_platform(254)
{
    // The position in PushScanPaperSizes is the paper code itself, so reordering that array would
    // change what a push command selects.
    for (int code = 0; code < PushScanPaperCount; ++code)
        m_pushPaperMap.insert(static_cast<PushScanPaper>(code), static_cast<PaperType>(PushScanPaperSizes[code]));
}

BaseAbility::~BaseAbility() = default;

bool BaseAbility::updateSource(ScanSrc, ColorMode, PaperType)
{
    return false;
}

bool BaseAbility::updateColorMode(ColorMode colorMode, ScanSrc, ScanArea)
{
    // Black-and-white matches neither branch: after Color the four entries stay, after Gray the
    // two.
    if (colorMode == ColorMode::Color)
        m_multi = {MultiType::Single, MultiType::ColorBlackWhite, MultiType::ColorGray,
                   MultiType::ColorGrayBlackWhite};
    else if (colorMode == ColorMode::Gray)
        m_multi = {MultiType::Single, MultiType::GrayBlackWhite};
    return true;
}

bool BaseAbility::updatePaper(ScanArea, ScanSrc, ColorMode)
{
    return false;
}

bool BaseAbility::updateDpi(ScanSrc, ScanArea)
{
    return false;
}

bool BaseAbility::updateSplit(ScanSrc)
{
    return false;
}

ScanArea BaseAbility::getMaxPreviewArea(ScanSrc)
{
    return ScanArea(0, 0, 0, 0, PaperUnit::Millimetre, PaperType::Flatbed, Resolution(0, 0));
}

void BaseAbility::initDefTemp()
{
}

void BaseAbility::initValueByCurTemp()
{
}

bool BaseAbility::applySourcePapers(ScanSrc source)
{
    switch (source) {
    case ScanSrc::Flatbed:
        m_scanPaper = m_flatbedPapers;
        break;
    case ScanSrc::Adf:
        m_scanPaper = m_feederPapers;
        break;
    case ScanSrc::AdfDuplex:
        m_scanPaper = m_feederDuplexPapers;
        break;
    case ScanSrc::AdfManualDuplex:
        break;
    // Auto ends here, as does a source without a list of its own.
    default:
        m_scanPaper = m_papers;
        break;
    }
    return true;
}

bool BaseAbility::applyMainResolutions()
{
    m_resolution = m_mainResolutions;
    return true;
}

bool BaseAbility::applySourceSplit(ScanSrc source)
{
    // Manual duplex falls under the other sources.
    m_split = (source == ScanSrc::AdfDuplex) ? m_splitDuplex : m_splitOther;
    return true;
}

void BaseAbility::applyCurTemplateSource()
{
    // If the current index is outside the list, these are the parameters of an empty default
    // template, and updateSource still runs with them.
    const ScanParams& cur = getCurTemplate().params;
    updateSource(cur.source, cur.colorMode, cur.paper);
}

void BaseAbility::installLists(const QVector<ScanSrc>& sources)
{
    // Templates come first because initValueByCurTemp may read the current one. When this runs
    // from a subclass constructor, the virtual calls reach that class's overrides, not those of a
    // class derived further.
    initDefTemp();
    m_source = sources;
    m_resolution = m_mainResolutions;
    // Last, so that an override which picks its own resolutions is not overwritten by the main
    // list.
    initValueByCurTemp();
}

void BaseAbility::enableImageTools()
{
    m_isSupportWhitening = true;
    m_isSupportIdScan = true;
    m_isSupportAutoCorrect = true;
    m_isSupportAutoCrop = true;
    // Replaces the constructor's default of 90; a family that wants another value must set it
    // after this call.
    m_threshold = RangValue{0, 255, 127};
}

const ScanTemplate& BaseAbility::getTemplate(int index) const
{
    if (!hasTemplate(index)) {
        // Static, so the returned reference stays valid after the call.
        static const ScanTemplate none;
        KLOG_ERROR("template index %d outside the list of %d templates", index, m_templates.size());
        return none;
    }
    // Refers into the list itself; adding or removing templates can leave the reference dangling.
    return m_templates.at(index);
}

const ScanTemplate& BaseAbility::getCurTemplate() const
{
    return getTemplate(m_templateIndex);
}

QStringList BaseAbility::getTemplatesName() const
{
    QStringList names;
    // Keeps list order, so a name's position is its template index.
    for (const ScanTemplate& tpl : m_templates)
        names << tpl.name;
    return names;
}

void BaseAbility::appendTemplate(ScanTemplate tpl)
{
    m_templates.append(std::move(tpl));
}

void BaseAbility::setTemplate(ScanTemplate tpl, int index)
{
    replaceTemplate(index, std::move(tpl));
}

void BaseAbility::replaceTemplate(int index, ScanTemplate tpl)
{
    if (!hasTemplate(index)) {
        KLOG_ERROR("cannot replace template %d of %d", index, m_templates.size());
        return;
    }
    m_templates[index] = std::move(tpl);
}

void BaseAbility::removeTemplate(int index)
{
    if (!hasTemplate(index)) {
        KLOG_ERROR("cannot remove template %d of %d", index, m_templates.size());
        return;
    }
    // Later templates move down by one: removing 1 from 0, 1, 2 makes the old 2 the new 1, so a
    // stored index may then name a different template.
    m_templates.remove(index);
}

void BaseAbility::setTemplates(const QVector<ScanTemplate>& templates)
{
    // m_templateIndex stays as it is; with a shorter list it can fall outside, and getCurTemplate
    // then answers the empty default.
    m_templates = templates;
}

void BaseAbility::setTemplates(QVector<ScanTemplate>&& templates)
{
    m_templates = std::move(templates);
}

namespace {

// Source table of the push command, shared by every family.
constexpr ScanSrc PushSources[] = {
    ScanSrc::Auto,      ScanSrc::Flatbed,   ScanSrc::Adf,       ScanSrc::AdfManualDuplex,
    ScanSrc::AdfDuplex, ScanSrc::AdfDuplex, ScanSrc::AdfDuplex, ScanSrc::AdfDuplex,
};
// The position is the command's colour code: 0, 1 and 2.
constexpr ColorMode PushColorModes[] = {ColorMode::BlackWhite, ColorMode::Gray, ColorMode::Color};

// Deduces the length from an array; a bare pointer does not compile, which is why
// PushCommandTables carries explicit counts.
template <typename T, std::size_t N>
constexpr int countOf(const T (&)[N])
{
    return static_cast<int>(N);
}

}  // namespace

// Records of the push parsing name the family's source file and the function parsePushCmd.
#define PUSH_LOG(level, fmt, ...) KLOG_WRITE_FUNC(level, tables.logSource, "parsePushCmd", fmt, ##__VA_ARGS__)
// The do-while makes the macro a single statement, so it can follow an if without braces. The
// arguments are evaluated only when the logger's level lets the record through.
#define KLOG_WRITE_FUNC(level, source, function, fmt, ...)                                        \
    do {                                                                                           \
        Logger* pushLogger_ = Logger::getLogger();                                                 \
        if (pushLogger_->getLevel() >= (level))                                                    \
            pushLogger_->logv((level), (source), __LINE__, (function), fmt, ##__VA_ARGS__);        \
    } while (0)

bool BaseAbility::parsePushCommand(const QByteArray& cmd, ScanParams& params, Format& format,
                                   const PushCommandTables& tables) const
{
    // Two size tests follow: a 7-byte command is logged as an error yet still parsed, and a 6-byte
    // one is refused.
    PUSH_LOG(Logger::LevelInfo, "Parsing Push_Command Start.");
    if (cmd.size() < 8)
        PUSH_LOG(Logger::LevelInfo, "pushScanCmd error: %d", cmd.size());
    // Bytes 1 to 6 are read; a shorter command cannot be parsed.
    if (cmd.size() < 7) {
        PUSH_LOG(Logger::LevelInfo, "push command of %d bytes refused", cmd.size());
        return false;
    }
    // The explicit casts are needed because the signedness of plain char depends on the platform.
    // Byte 0xFF becomes 255 or -1, and either value fails the index tests below.
    auto byteAt = [&](int i) -> int {
        return tables.unsignedBytes ? static_cast<int>(static_cast<unsigned char>(cmd.at(i)))
                                    : static_cast<int>(static_cast<signed char>(cmd.at(i)));
    };
    // Byte 0 is not examined.
    const int resIndex = byteAt(1);
    const int colorIndex = byteAt(2);
    const int paperCode = byteAt(3);
    const int formatIndex = byteAt(4);
    const int sourceIndex = byteAt(5);

    // The index goes straight into a plain array below, so this test is what prevents a read past
    // its end.
    if (resIndex < 0 || resIndex >= tables.resolutionCount) {
        PUSH_LOG(Logger::LevelInfo, "resolution error: %d", resIndex);
        return false;
    }
    if (tables.checkPaperCode && (paperCode < 0 || paperCode > m_pushPaperMap.size())) {
        PUSH_LOG(Logger::LevelInfo, "paper error: %d", paperCode);
        return false;
    }
    if (colorIndex < 0 || colorIndex >= countOf(PushColorModes)) {
        PUSH_LOG(Logger::LevelInfo, "color mode error: %d", colorIndex);
        return false;
    }
    if (formatIndex < 0 || formatIndex >= tables.formatCount) {
        PUSH_LOG(Logger::LevelInfo, "format error: %d", formatIndex);
        return false;
    }
    if (sourceIndex < 0 || sourceIndex >= countOf(PushSources)) {
        PUSH_LOG(Logger::LevelInfo, "source error: %d", sourceIndex);
        return false;
    }

    const Resolution resolution = tables.resolutions[resIndex];
    // The paper code is a map key, not an array index, so a family may leave it unchecked; an
    // unknown code gives A3.
    const PaperType paper = m_pushPaperMap.value(static_cast<PushScanPaper>(paperCode), PaperType::A3);
    // Computed for the flatbed even when the command names a feeder source.
    QSizeF size = getPixel(resolution, paper, true, ScanSrc::Flatbed);
    if (paper == PaperType::Manual)
        size = QSizeF(0, 0);

    // Starts from defaults, so fields not set below carry nothing over from the caller's earlier
    // parameters.
    ScanParams fresh;
    fresh.mixedSize = (paper == PaperType::Auto);
    fresh.pushScan = true;
    // The seventh byte, hence the minimum length of 7; values other than 1 mean no merge.
    fresh.pushMerge = (byteAt(6) == 1);
    // Codes 4 to 7 all give AdfDuplex, while 3 is manual duplex.
    fresh.source = PushSources[sourceIndex];
    fresh.colorMode = PushColorModes[colorIndex];
    fresh.resolution = resolution;
    fresh.paper = paper;
    fresh.unit = PaperUnit::Pixel;
    fresh.x = 0;
    fresh.y = 0;
    fresh.width = size.width();
    fresh.height = size.height();
    // A gamma of 1.0 in tenths. These values are fixed here and do not follow the profile's
    // m_gamma and m_threshold.
    fresh.imgProc.gamma = 10;
    fresh.imgProc.threshold = 127;
    fresh.imgProc.whiteningData = WhiteningData{2.5, 2.5, 2.5, 2.5};

    // Every refusal has returned by now, so both outputs change together or not at all.
    params = fresh;
    format = tables.formats[formatIndex];
    PUSH_LOG(Logger::LevelInfo, "Parsing Push_Command End.");
    return true;
}

}  // namespace kovrel
