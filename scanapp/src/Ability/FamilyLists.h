// Paper and option lists shared by the family capability profiles.
#pragma once

#include <QVector>

#include "Common/ScanOptions.h"
#include "Common/ScanTypes.h"

namespace kovrel {
namespace family {

// The thirteen papers of the A3 and Velmar families, in their order.
inline QVector<PaperType> thirteenPapers()
{
    return {PaperType::A3,     PaperType::A4,    PaperType::A5,    PaperType::A6,        PaperType::K8,
            PaperType::Big16K, PaperType::JisB4, PaperType::JisB5, PaperType::JisB6,     PaperType::Statement,
            PaperType::Ledger, PaperType::Legal, PaperType::Letter};
}

// The eight papers of the Tovik and Quorvane families, in their order.
inline QVector<PaperType> eightPapers()
{
    return {PaperType::A4,    PaperType::A5,    PaperType::A6,        PaperType::Big16K,
            PaperType::JisB5, PaperType::JisB6, PaperType::Statement, PaperType::Letter};
}

// Papers followed by the extra entries.
inline QVector<PaperType> withPapers(QVector<PaperType> papers, std::initializer_list<PaperType> extra)
{
    for (PaperType p : extra)
        papers.append(p);
    return papers;
}

inline QVector<ImgSplit> splitWithBooklet()
{
    return {ImgSplit::None, ImgSplit::TwoPages, ImgSplit::ThreePages, ImgSplit::Booklet};
}

inline QVector<ImgSplit> splitWithoutBooklet()
{
    return {ImgSplit::None, ImgSplit::TwoPages, ImgSplit::ThreePages};
}

inline QVector<ColorMode> allColorModes()
{
    return {ColorMode::Auto, ColorMode::BlackWhite, ColorMode::Gray, ColorMode::Color};
}

// Resolution index table of the push command: A3 and Quorvane.
constexpr Resolution PushResolutionsA3[] = {DPI_75, DPI_150, DPI_200, DPI_300, DPI_600};
// Resolution index table of the push command: Velmar and Tovik.
constexpr Resolution PushResolutionsFull[] = {DPI_75, DPI_150, DPI_200, DPI_300, DPI_600, DPI_1200};
// Format index tables of the push command.
constexpr Format PushFormatsA3[] = {Format::Tiff, Format::Jpeg, Format::Pdf, Format::Ofd, Format::Bmp, Format::Png};
constexpr Format PushFormatsVelmar[] = {Format::Tiff, Format::Jpeg, Format::Pdf,  Format::Ofd,
                                        Format::Bmp,  Format::Png,  Format::Tiff, Format::Xps};
constexpr Format PushFormatsTovik[] = {Format::Tiff, Format::Jpeg, Format::Pdf, Format::Ofd, Format::Ofd, Format::Png};

template <typename T, std::size_t N>
constexpr int countOf(const T (&)[N])
{
    return static_cast<int>(N);
}

}  // namespace family
}  // namespace kovrel
