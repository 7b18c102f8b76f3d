// Benchmark host of the receiver's document code (not a test): image-only PDF of many JPEG pages, one OCR text run.
//
//   scansvr_doc_bench pdf <out.pdf> <dpi> <page.jpg>...
//   scansvr_doc_bench ocr <work folder> <page.bmp> <out.txt>   (tesseract and tessdata from $KOVREL_ROOT)
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Document/SaveImageThread.h"
#include "Writers/ImagePdf.h"

namespace {

int writePdf(int argc, char** argv)
{
    const unsigned long dpi = std::strtoul(argv[3], nullptr, 10);
    _ST_PDF* doc = PDF_BeginDocument(0, 0);
    for (int i = 4; i < argc; ++i) {
        QImageReader reader(QString::fromLocal8Bit(argv[i]));
        const QSize size = reader.size();
        const bool grey = reader.imageFormat() == QImage::Format_Grayscale8;
        const long long length = QFileInfo(QString::fromLocal8Bit(argv[i])).size();
        if (!size.isValid() || PDF_AddJpeg(doc, size.width(), size.height(), dpi, static_cast<unsigned long>(length),
                                           argv[i], grey ? PDF_GRAY : PDF_COLOR) != PDF_OK) {
            std::fprintf(stderr, "cannot add %s\n", argv[i]);
            PDF_Free(doc);
            return 1;
        }
    }
    unsigned long length = 0;
    if (PDF_EndDocument(doc, &length) != PDF_OK) {
        PDF_Free(doc);
        return 1;
    }
    return PDF_ToFile(doc, length, argv[2]) == PDF_OK ? 0 : 1;
}

int ocr(char** argv)
{
    ConfigurePath();
    g_strDataPath = QString::fromLocal8Bit(argv[2]);
    g_strWorkPath = g_strDataPath;
    tagTImageInfo page;
    page.strImagePath = QString::fromLocal8Bit(argv[3]);
    page.nDpi = 300;
    tagSaveImagePara para;
    para.nPageCount = 1;
    para.strOutPath = QString::fromLocal8Bit(argv[4]);
    para.strFormat = "txt";
    para.ocrPage = page;
    para.listImages = {page};
    SaveImageThread job;
    job.SetSaveInfo(para);
    return job.saveAsText(para.strOutPath, kOcrLanguage) == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    installFileNameCodec();
    QCoreApplication app(argc, argv);
    if (argc >= 5 && std::strcmp(argv[1], "pdf") == 0)
        return writePdf(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "ocr") == 0)
        return ocr(argv);
    std::fprintf(stderr, "usage: %s pdf <out.pdf> <dpi> <page.jpg>... | ocr <work> <page.bmp> <out.txt>\n", argv[0]);
    return 2;
}
