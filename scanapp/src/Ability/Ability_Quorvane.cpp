// A second capability profile of the platform-11 family.
#include "Ability/Ability_Quorvane.h"

#include "Ability/DefaultTemplates.h"
#include "Ability/FamilyLists.h"

namespace kovrel {

// The model name is not used; the profile logs nothing.
Ability_Quorvane::Ability_Quorvane(QString /*modelName*/, int templateIndex) : BaseAbility(templateIndex)
{
    m_platform = 11;
    m_mainResolutions = {DPI_75, DPI_150, DPI_300, DPI_600, DPI_1200};
    m_secondResolutions = m_mainResolutions;
    m_papers = family::eightPapers();
    m_flatbedPapers = family::withPapers(m_papers, {PaperType::Flatbed, PaperType::Manual});
    m_splitDuplex = family::splitWithoutBooklet();
    m_splitOther = family::splitWithoutBooklet();
    m_colorMode = family::allColorModes();

    // Has to precede installLists, which runs initDefTemp, and that passes this flag to
    // standardTemplates.
    m_isSupportAdf = true;
    // The sources are the feeder's two modes alone, without Auto or Flatbed. installLists also
    // copies m_mainResolutions, so that list must be filled by now.
    installLists({ScanSrc::Adf, ScanSrc::AdfDuplex});

    m_isSupportA3 = true;
    enableImageTools();
}

bool Ability_Quorvane::parsePushCmd(QByteArray cmd, ScanParams& params, Format& format)
{
    // Signed bytes with the paper check on: a paper byte of 0xFF reads as -1 and the command is
    // refused. Each count must belong to the table beside it, because it bounds the index.
    const PushCommandTables tables{family::PushResolutionsA3, family::countOf(family::PushResolutionsA3),
                                   family::PushFormatsA3,     family::countOf(family::PushFormatsA3),
                                   false,                     true,
                                   "src/Ability/Ability_Quorvane"};
    return parsePushCommand(cmd, params, format, tables);
}

void Ability_Quorvane::initDefTemp()
{
    m_templates += standardTemplates(m_isSupportAdf, PaperType::A4, false);
}

}  // namespace kovrel
