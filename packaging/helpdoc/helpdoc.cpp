// Help document writer: lays out an HTML text on A4 pages and writes it as PDF,
// with a font that has the Chinese glyphs, so that the document shows the same
// on every machine.
//   kovrel_helpdoc <source.html> <output.pdf> <title>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

namespace {

// Families with Simplified Chinese glyphs, the preferred ones first.
QString chineseFamily()
{
    const QStringList families = QFontDatabase().families(QFontDatabase::SimplifiedChinese);
    for (const char* preferred : {"Noto Sans CJK SC", "Source Han Sans CN", "Noto Sans SC"}) {
        if (families.contains(QLatin1String(preferred)))
            return QLatin1String(preferred);
    }
    return families.isEmpty() ? QString() : families.first();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kovrel_helpdoc SOURCE.html OUTPUT.pdf TITLE\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kovrel_helpdoc: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString html = QString::fromUtf8(source.readAll());
    const QString family = chineseFamily();
    if (family.isEmpty()) {
        std::fprintf(stderr, "kovrel_helpdoc: no installed font has Chinese glyphs (install fonts-noto-cjk)\n");
        return 1;
    }

    const QString output = QString::fromLocal8Bit(argv[2]);
    QPdfWriter writer(output);
    writer.setTitle(QString::fromUtf8(argv[3]));
    writer.setCreator(QStringLiteral("kovrel_helpdoc"));
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                     QPageLayout::Millimeter));

    QTextDocument document;
    QFont font(family);
    font.setPointSizeF(11);
    document.setDefaultFont(font);
    document.setHtml(html);
    // Without a page size of its own the document is laid out on the writer's pages, with page numbers.
    document.print(&writer);
    if (QFile(output).size() == 0) {
        std::fprintf(stderr, "kovrel_helpdoc: nothing was written to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
