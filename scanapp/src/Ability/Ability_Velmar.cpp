// Capability profile of the platform-13 family.
#include "Ability/Ability_Velmar.h"

#include "Ability/DefaultTemplates.h"
#include "Ability/FamilyLists.h"
#include "Util/Logger.h"

namespace kovrel {

// The model name is not used: every model of the family has a feeder.
Ability_Velmar::Ability_Velmar(QString /*modelName*/, int templateIndex) : BaseAbility(templateIndex)
{
    KLOG_INFO("Ability_Velmar");
    m_platform = 13;
    m_baseSources = {ScanSrc::Auto, ScanSrc::Flatbed};
    m_mainResolutions = {DPI_150, DPI_200, DPI_300, DPI_600};
    m_secondResolutions = {DPI_150, DPI_200, DPI_300};
    m_papers = family::thirteenPapers();
    m_flatbedPapers = family::withPapers(m_papers, {PaperType::Flatbed, PaperType::Manual});
    m_feederPapers = family::withPapers(m_papers, {PaperType::Auto, PaperType::Custom1, PaperType::Custom2});
    m_feederDuplexPapers = m_feederPapers;
    m_splitDuplex = family::splitWithBooklet();
    m_splitOther = family::splitWithoutBooklet();
    m_colorMode = family::allColorModes();

    m_isSupportAdf = true;
    initDefTemp();
    m_source = m_baseSources;
    if (m_isSupportAdf)
        m_source << ScanSrc::Adf << ScanSrc::AdfDuplex;
    m_resolution = m_mainResolutions;
    initValueByCurTemp();

    m_isSupportA3 = true;
    m_isSupportWhitening = true;
    m_isSupportIdScan = true;
    m_isSupportAutoCorrect = true;
    m_isSupportAutoCrop = true;
    m_isSupportSideBySide = true;
    m_isSupportReverseImage = true;
    m_isSupportOriDirection = true;
    m_isSupportFlipDirection = true;
    m_isSupportImageScale = true;
    m_isSupportRawData = true;
    m_threshold = RangValue{0, 255, 127};
}

bool Ability_Velmar::parsePushCmd(QByteArray cmd, ScanParams& params, Format& format)
{
    const PushCommandTables tables{family::PushResolutionsFull, family::countOf(family::PushResolutionsFull),
                                   family::PushFormatsVelmar,   family::countOf(family::PushFormatsVelmar),
                                   true,                        false,
                                   "src/Ability/Ability_Velmar"};
    return parsePushCommand(cmd, params, format, tables);
}

bool Ability_Velmar::updateSource(ScanSrc source, ColorMode, PaperType)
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
    default:
        m_scanPaper = m_papers;
        break;
    }
    return true;
}

bool Ability_Velmar::updateDpi(ScanSrc, ScanArea)
{
    m_resolution = m_mainResolutions;
    return true;
}

bool Ability_Velmar::updateSplit(ScanSrc source)
{
    m_split = (source == ScanSrc::AdfDuplex) ? m_splitDuplex : m_splitOther;
    return true;
}

void Ability_Velmar::initDefTemp()
{
    m_templates += standardTemplates(m_isSupportAdf, PaperType::A4LongEdge, true);
}

void Ability_Velmar::initValueByCurTemp()
{
    const ScanParams& cur = getCurTemplate().params;
    updateSource(cur.source, cur.colorMode, cur.paper);
}

}  // namespace kovrel
