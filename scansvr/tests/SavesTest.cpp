// Saves write what their names say: a table of names saved in every kind, read back by independent readers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

#include "Common/WorkNames.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "TestSupport.h"

using scansvr_test::makeJpeg;
using scansvr_test::makeTiff;
using scansvr_test::run;
using scansvr_test::str;

namespace {

// The kind of the file at path as independent readers find it: "PDF" (qpdf), "OFD" (a zip package holding
// OFD.xml), else ImageMagick's name of its image format ("JPEG", "TIFF", "BMP", "PNG"); "" when none reads it.
std::string kindRead(const QString& path)
{
    std::string out;
    if (run({"qpdf", "--check", str(path)}, &out) == 0)
        return "PDF";
    if (run({"unzip", "-l", str(path)}, &out) == 0)
        return out.find("OFD.xml") != std::string::npos ? "OFD" : "zip";
    if (run({"identify", "-format", "%m\n", str(path)}, &out) != 0)
        return "";
    const std::string first = out.substr(0, out.find('\n'));
    return first == "BMP3" ? "BMP" : first;
}

// A name of 255 bytes with a capital suffix: a suffix added must not take it past the file system's limit.
const QString kLongName = QString(251, QLatin1Char('n')) + ".JPG";

TEST(SavedNames, EveryFileEndsInTheSuffixOfItsKindAndIsOfThatKind)
{
    scansvr_test::DocFolders folders;
    ASSERT_TRUE(makeJpeg(folders.in("one.jpg"), 60, 40, false, 100));
    ASSERT_TRUE(makeTiff(folders.in("two.tif"), 2, 50, 30));
    ImageProcess one;
    ImageProcess two;
    ASSERT_EQ(one.OpenExistFile(folders.in("one.jpg"), "JPG", false), 1);
    ASSERT_EQ(two.OpenExistFile(folders.in("two.tif"), "TIF", false), 2);
    struct Kind {
        const char* format;
        const char* read;      // as kindRead finds it
        QStringList suffixes;  // the suffixes of the kind, in lower case
        bool pageFiles;        // several pages give a file each
    };
    const Kind kinds[] = {
        {"PDF", "PDF", {"pdf"}, false},          {"OFD", "OFD", {"ofd"}, false},
        {"JPG", "JPEG", {"jpg", "jpeg"}, true},  {"TIF", "TIFF", {"tif", "tiff"}, false},
        {"TIFF", "TIFF", {"tif", "tiff"}, false}, {"BMP", "BMP", {"bmp"}, true},
        {"PNG", "PNG", {"png"}, true},
    };
    const QStringList names = {"A.JPG", "B.PDF", "C.Tiff", "a.pdf.jpg", "scan.pdfx", "noext", kLongName};
    const QString out = folders.in("out");
    // The files each save wrote, by pages, name and kind.
    std::map<std::tuple<int, QString, QString>, QStringList> written;
    for (ImageProcess* doc : {&one, &two}) {
        const int pages = doc->GetPageNumber();
        for (const QString& name : names) {
            for (const Kind& kind : kinds) {
                SCOPED_TRACE(str(QString("%1 page(s) saved as %2 under %3").arg(pages).arg(kind.format).arg(name)));
                QDir(out).removeRecursively();
                ASSERT_TRUE(QDir().mkpath(out));
                ASSERT_TRUE(doc->saveFile(out + "/" + name, kind.format));
                const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
                EXPECT_EQ(files.size(), kind.pageFiles ? pages : 1) << files.join(' ');
                for (const QString& file : files) {
                    EXPECT_TRUE(kind.suffixes.contains(fileSuffix(file).toLower())) << file;
                    EXPECT_LE(QFile::encodeName(file).size(), 255) << file;
                    EXPECT_EQ(kindRead(out + "/" + file), kind.read) << file;
                }
                written[{pages, name, kind.format}] = files;
            }
        }
    }
    // A suffix of the kind stays, in any case; any other gets the kind's added; several pages are numbered.
    struct Named {
        int pages;
        QString name;
        QString format;
        QStringList files;
    };
    const Named named[] = {
        {1, "A.JPG", "JPG", {"A.JPG"}},
        {2, "A.JPG", "JPG", {"A_0.jpg", "A_1.jpg"}},
        {1, "A.JPG", "PDF", {"A.JPG.pdf"}},
        {2, "B.PDF", "JPG", {"B.PDF_0.jpg", "B.PDF_1.jpg"}},
        {2, "B.PDF", "PDF", {"B.PDF"}},
        {1, "C.Tiff", "TIF", {"C.Tiff"}},
        {2, "C.Tiff", "PNG", {"C.Tiff_0.png", "C.Tiff_1.png"}},
        {1, "a.pdf.jpg", "PDF", {"a.pdf.jpg.pdf"}},
        {1, "a.pdf.jpg", "JPG", {"a.pdf.jpg"}},
        {2, "scan.pdfx", "BMP", {"scan.pdfx_0.bmp", "scan.pdfx_1.bmp"}},
        {1, "scan.pdfx", "TIFF", {"scan.pdfx.tiff"}},
        {1, "noext", "OFD", {"noext.ofd"}},
        {2, "noext", "JPG", {"noext_0.jpg", "noext_1.jpg"}},
        // The name gives way at its end.
        {1, kLongName, "PDF", {QString(251, QLatin1Char('n')) + ".pdf"}},
    };
    for (const Named& n : named)
        EXPECT_EQ(written[std::make_tuple(n.pages, n.name, n.format)], n.files) << n.name << " as " << n.format;
}

}  // namespace
