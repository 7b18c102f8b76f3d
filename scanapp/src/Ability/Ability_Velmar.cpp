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
    // One-sided and duplex feeding offer the same papers; the separate list exists because
    // applySourcePapers picks by source.
    m_feederDuplexPapers = m_feederPapers;
    m_splitDuplex = family::splitWithBooklet();
    m_splitOther = family::splitWithoutBooklet();
    m_colorMode = family::allColorModes();

    // Read by the test below and again by initDefTemp, so it must be set before installLists.
    m_isSupportAdf = true;
    QVector<ScanSrc> sources = m_baseSources;
    if (m_isSupportAdf)
        sources << ScanSrc::Adf << ScanSrc::AdfDuplex;
    // Ends in updateSource for the current template, which copies one of the paper lists into
    // m_scanPaper. Those lists must therefore be filled first, or an empty one would be installed.
    installLists(sources);

    m_isSupportA3 = true;
    enableImageTools();
    m_isSupportSideBySide = true;
    m_isSupportReverseImage = true;
    m_isSupportOriDirection = true;
    m_isSupportFlipDirection = true;
    m_isSupportImageScale = true;
    m_isSupportRawData = true;
}

bool Ability_Velmar::parsePushCmd(QByteArray cmd, ScanParams& params, Format& format)
{
    // Unsigned bytes without the paper check: a paper code that the map lacks does not refuse the
    // command but becomes A3.
    const PushCommandTables tables{family::PushResolutionsFull, family::countOf(family::PushResolutionsFull),
                                   family::PushFormatsVelmar,   family::countOf(family::PushFormatsVelmar),
                                   true,                        false,
                                   "src/Ability/Ability_Velmar"};
    return parsePushCommand(cmd, params, format, tables);
}

bool Ability_Velmar::updateSource(ScanSrc source, ColorMode, PaperType)
{
    // Auto gets m_papers, Flatbed its own list, and the feeder modes the lists with Auto and the
    // custom sizes.
    return applySourcePapers(source);
}

bool Ability_Velmar::updateDpi(ScanSrc, ScanArea)
{
    // Neither source nor area matters; a list set through setResolution is replaced.
    return applyMainResolutions();
}

bool Ability_Velmar::updateSplit(ScanSrc source)
{
    // Manual duplex counts as another source here and gets no booklet split.
    return applySourceSplit(source);
}

void Ability_Velmar::initDefTemp()
{
    // Appends to the list, using the long-edge A4 as the paper argument.
    m_templates += standardTemplates(m_isSupportAdf, PaperType::A4LongEdge, true);
}

void Ability_Velmar::initValueByCurTemp()
{
    applyCurTemplateSource();
}

}  // namespace kovrel
