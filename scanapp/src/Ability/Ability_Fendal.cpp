// Capability profile of the platform-7 family.
#include "Ability/Ability_Fendal.h"

#include "Ability/DefaultTemplates.h"

namespace kovrel {

// Sets up a device profile whose paper and resolution choices follow the scan source. The
// constructor fills the candidate lists, appends the templates and installs the sources, but
// leaves the current paper and resolution lists empty. updateSource fills those two from the
// candidates, so it has to run before getScanPaper and getResolution have anything to answer.
Ability_Fendal::Ability_Fendal(int templateIndex) : BaseAbility(templateIndex)
{
    m_platform = 7;
    m_baseSources = {ScanSrc::Auto, ScanSrc::Flatbed, ScanSrc::Adf, ScanSrc::AdfDuplex};
    m_mainResolutions = {DPI_200, DPI_300, DPI_600};
    m_flatbedResolutions = {DPI_75, DPI_200, DPI_300, DPI_600, DPI_1200};
    m_papers = {PaperType::A4, PaperType::A5, PaperType::A6, PaperType::JisB5, PaperType::Letter};
    m_flatbedPapers = {PaperType::Flatbed, PaperType::A4,     PaperType::A5,    PaperType::A6,
                       PaperType::JisB5,   PaperType::Letter, PaperType::Manual};
    m_feederPapers = {PaperType::A4, PaperType::A5, PaperType::A6, PaperType::JisB5, PaperType::Letter, PaperType::Legal};

    initDefTemp();
    m_source = m_baseSources;
    initValueByCurTemp();

    // Replaces the base default of 90.
    m_threshold = RangValue{0, 255, 180};
}

bool Ability_Fendal::parsePushCmd(QByteArray, ScanParams&, Format&)
{
    return true;
}

bool Ability_Fendal::updateSource(ScanSrc source, ColorMode, PaperType)
{
    // Defaults for Auto and AdfDuplex; the branches below replace them. Flatbed, for example, ends
    // with five resolutions from 75 to 1200 instead of three.
    m_resolution = m_mainResolutions;
    m_scanPaper = m_papers;
    if (source == ScanSrc::Adf) {
        m_scanPaper = m_feederPapers;
    } else if (source == ScanSrc::Flatbed) {
        m_scanPaper = m_flatbedPapers;
        m_resolution = m_flatbedResolutions;
    }
    return true;
}

void Ability_Fendal::initDefTemp()
{
    // Appends, so a second call would list the templates twice.
    m_templates += fendalTemplates();
}

void Ability_Fendal::initValueByCurTemp()
{
}

}  // namespace kovrel
