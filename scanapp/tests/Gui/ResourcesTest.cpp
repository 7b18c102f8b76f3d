// Every picture that a program's forms, style sheets and sources name is in that program's resource
// files and loads; the widget library's own pictures are compiled in at the sizes asked.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "Gui/CustomWidget/WidgetResources.h"
#include "testing/TestEnv.h"

namespace {

// A desktop program: the folders (or files) of every source it is built from, and the folders
// whose resource files (.qrc) it compiles in. Paths are relative to the top of the source tree.
struct Program {
    const char* name;
    std::vector<const char*> sources;
    std::vector<const char*> resources;
};

const std::vector<Program>& programs()
{
    static const std::vector<Program> list = {
        // Every desktop program links the shared widget library with its pictures.
        {"kovrel_scan", {"scanapp", "widgets"}, {"scanapp", "widgets"}},
        // The launcher links the scanner application's window library with its pictures.
        {"kovrel_navi", {"NavigationApp", "scanapp", "widgets"}, {"NavigationApp", "scanapp", "widgets"}},
        {"kv_addprinter", {"addprinter", "widgets"}, {"addprinter", "widgets"}},
        {"kovrel_scansvr", {"scansvr", "widgets"}, {"scansvr", "widgets"}},
        // The uninstaller links the installer's shared code.
        {"kv_uninstaller", {"uninstaller", "addprinter/shared", "widgets"}, {"uninstaller", "widgets"}},
        {"webwidget", {"webwidget"}, {"webwidget"}},
    };
    return list;
}

QString top()
{
    return QString::fromStdString(kovrel_testing::sourceDir());
}

// Test, benchmark and fuzz sources name pictures of their own; they are not built into a program.
bool builtIntoTheProgram(const QString& path)
{
    static const QRegularExpression notBuilt("/(tests|bench|benchmarks|fuzz)/");
    return !path.mid(top().size()).contains(notBuilt);
}

// The files under the given folders (or the given files) whose names match the filters.
QStringList filesUnder(const std::vector<const char*>& roots, const QStringList& filters)
{
    QStringList files;
    for (const char* root : roots) {
        const QString path = top() + "/" + QString::fromLatin1(root);
        if (QFileInfo(path).isFile()) {
            files << path;
            continue;
        }
        QDirIterator it(path, filters, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (builtIntoTheProgram(file))
                files << file;
        }
    }
    return files;
}

// Resource paths of pictures (":/..." or "qrc:/...") named in the sources, each with the first file
// that names it.
std::map<QString, QString> namedPictures(const Program& program)
{
    static const QRegularExpression path(
        QStringLiteral(R"((?:qrc)?:(/[^"'()\s<>,;]+\.(?:png|bmp|gif|jpe?g|svg|ico|xpm)))"),
        QRegularExpression::CaseInsensitiveOption);
    std::map<QString, QString> names;
    const QStringList sources = filesUnder(
        program.sources, {"*.cpp", "*.h", "*.ui", "*.qss", "*.css", "*.html", "*.js", "*.qml"});
    for (const QString& source : sources) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto matches = path.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString name = ":" + matches.next().captured(1);
            names.emplace(name, source.mid(top().size() + 1));
        }
    }
    return names;
}

// The resource paths that the .qrc files list (prefix and alias or file name), each with the file
// on disk behind it.
std::map<QString, QString> resourceEntries(const QStringList& qrcFiles)
{
    std::map<QString, QString> entries;
    for (const QString& qrc : qrcFiles) {
        QFile file(qrc);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qrc.toStdString();
        QXmlStreamReader xml(&file);
        QString prefix;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("qresource")) {
                prefix = xml.attributes().value("prefix").toString();
                if (!prefix.startsWith('/'))
                    prefix.prepend('/');
                if (!prefix.endsWith('/'))
                    prefix.append('/');
            } else if (xml.name() == QLatin1String("file")) {
                const QString alias = xml.attributes().value("alias").toString();
                const QString name = xml.readElementText();
                const QString onDisk = QFileInfo(qrc).absolutePath() + "/" + name;
                entries.emplace(":" + prefix + (alias.isEmpty() ? name : alias), onDisk);
            }
        }
        EXPECT_FALSE(xml.hasError()) << qrc.toStdString() << ": " << xml.errorString().toStdString();
    }
    return entries;
}

TEST(Resources, EveryPictureAProgramNamesIsInItsResourceFiles)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        const std::map<QString, QString> names = namedPictures(program);
        const std::map<QString, QString> entries = resourceEntries(filesUnder(program.resources, {"*.qrc"}));
        EXPECT_FALSE(names.empty());
        for (const auto& named : names) {
            const auto entry = entries.find(named.first);
            if (entry == entries.end()) {
                ADD_FAILURE() << named.first.toStdString() << " (named in " << named.second.toStdString()
                              << ") is in no resource file of the program";
                continue;
            }
            QImageReader reader(entry->second);
            EXPECT_FALSE(reader.read().isNull())
                << named.first.toStdString() << ": " << entry->second.toStdString() << ": "
                << reader.errorString().toStdString();
        }
    }
}

// A resource file outside every program's folders would be checked by nobody.
TEST(Resources, EveryResourceFileBelongsToAProgram)
{
    std::set<QString> claimed;
    for (const Program& program : programs())
        for (const QString& qrc : filesUnder(program.resources, {"*.qrc"}))
            claimed.insert(qrc);
    // Every folder of the source tree but build trees and hidden ones.
    const QFileInfoList folders = QDir(top()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        if (QFile::exists(folder.filePath() + "/CMakeCache.txt"))
            continue;
        QDirIterator it(folder.filePath(), {"*.qrc"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString qrc = it.next();
            if (builtIntoTheProgram(qrc)) {
                EXPECT_EQ(claimed.count(qrc), 1u) << qrc.toStdString();
            }
        }
    }
    EXPECT_GT(claimed.size(), 5u);
}

// The widget library carries the scanner application's pictures itself.
TEST(Resources, ScannerApplicationPicturesAreCompiledIn)
{
    initWidgetResources();
    const std::map<QString, QString> names = namedPictures(programs().front());
    EXPECT_GT(names.size(), 100u);
    for (const auto& named : names) {
        EXPECT_TRUE(QFile::exists(named.first)) << named.first.toStdString();
        EXPECT_FALSE(QImage(named.first).isNull()) << named.first.toStdString();
    }
}

TEST(Resources, SizesOfThePreviewPictures)
{
    initWidgetResources();
    struct Case {
        const char* path;
        QSize size;
    };
    const Case cases[] = {
        {":/res/res/preview.bmp", QSize(349, 480)},      {":/res/res/disPreview.png", QSize(128, 150)},
        {":/res/res/corner_topLeft.png", QSize(18, 18)}, {":/res/res/corner_topRight.png", QSize(18, 18)},
        {":/res/res/corner_bottomLeft.png", QSize(18, 18)}, {":/res/res/corner_bottomRight.png", QSize(18, 18)},
        {":/res/res/checkbox_default.png", QSize(16, 16)}, {":/res/res/edit_default.png", QSize(24, 24)},
        {":/res/res/confirm.png", QSize(32, 32)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QImage(c.path).size(), c.size) << c.path;
    // The flatbed picture is a 24-bit BMP.
    QImageReader reader(":/res/res/preview.bmp");
    EXPECT_EQ(reader.format(), "bmp");
    EXPECT_EQ(QImage(":/res/res/preview.bmp").depth(), 32);  // loaded as RGB32 from 24-bit data
    QFile bmp(":/res/res/preview.bmp");
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray header = bmp.read(30);
    EXPECT_EQ(static_cast<unsigned char>(header.at(28)), 24u);  // bits per pixel in the info header
}

}  // namespace
