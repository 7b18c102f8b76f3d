// The installed package against what its programs need from other packages: the Debian package of
// every outside program of the program table, and of every file the package links to, is one the
// package depends on; in a root that holds no program and no font but those of the Depends closure (and
// the Essential packages) the scan receiver converts an uploaded PDF and draws its Chinese texts, which
// a root without a font for Chinese shows as boxes; every menu entry shows an icon of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QString>

#include "PackageTest.h"
#include "RootTools.h"
#include "ThrowAwayRoot.h"
#include "common/ProgramPaths.h"
#include "testing/TestEnv.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;

// The alternatives of one entry of a relationship field ("a (>= 1) | b").
using Alternatives = std::vector<std::string>;

std::string trim(const std::string& text)
{
    const size_t from = text.find_first_not_of(" \t\n");
    if (from == std::string::npos)
        return std::string();
    return text.substr(from, text.find_last_not_of(" \t\n") - from + 1);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(trim(part));
    return parts;
}

// A package name without its architecture ("libtesseract5:amd64", "python3:any").
std::string bareName(const std::string& name)
{
    return name.substr(0, name.find(':'));
}

// The package names of a relationship field, without versions or architectures.
std::vector<Alternatives> relations(const std::string& field)
{
    std::vector<Alternatives> entries;
    for (const std::string& entry : split(field, ',')) {
        Alternatives names;
        for (const std::string& alternative : split(entry, '|')) {
            const std::string name = bareName(trim(alternative.substr(0, alternative.find_first_of(" (["))));
            if (!name.empty())
                names.push_back(name);
        }
        if (!names.empty())
            entries.push_back(names);
    }
    return entries;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// An installed package as dpkg's database has it.
struct Installed {
    bool essential = false;
    std::vector<std::string> provides;
    std::vector<Alternatives> depends;  // Pre-Depends and Depends
};

std::map<std::string, Installed> installedPackages()
{
    std::map<std::string, Installed> packages;
    const Result r = run({"dpkg-query", "-W",
                          "-f=${db:Status-Abbrev}\\t${Package}\\t${Essential}\\t${Provides}\\t${Pre-Depends}"
                          "\\t${Depends}\\n"});
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        fields.resize(6);
        if (fields[0].rfind("ii", 0) != 0)
            continue;
        Installed& package = packages[fields[1]];
        package.essential = fields[2] == "yes";
        for (const Alternatives& provided : relations(fields[3]))
            package.provides.push_back(provided.front());
        package.depends = relations(fields[4]);
        const std::vector<Alternatives> depends = relations(fields[5]);
        package.depends.insert(package.depends.end(), depends.begin(), depends.end());
    }
    return packages;
}

// The packages whose dpkg file lists hold exactly this path.
std::vector<std::string> ownersOf(const std::string& path)
{
    std::vector<std::string> owners;
    const Result r = run({"dpkg-query", "-S", path});
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const std::string suffix = ": " + path;
        if (line.rfind("diversion by ", 0) == 0 || line.size() <= suffix.size() ||
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        for (const std::string& name : split(line.substr(0, line.size() - suffix.size()), ','))
            owners.push_back(bareName(name));
    }
    return owners;
}

// The packages that own the file at path: asked for the path, for its other name on a merged /usr
// (/bin/ps for /usr/bin/ps), and for a hard link that a maintainer script made beside a file of its
// package (the CUPS backends in backend/ are links to backend-available/), for that file.
std::vector<std::string> fileOwners(const std::string& path)
{
    std::vector<std::string> owners = ownersOf(path);
    if (owners.empty())
        owners = ownersOf(path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path);
    struct stat st;
    if (!owners.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2)
        return owners;
    const fs::path file(path);
    std::error_code ec;
    for (const fs::directory_entry& sibling : fs::directory_iterator(file.parent_path().parent_path(), ec)) {
        const fs::path other = sibling.path() / file.filename();
        struct stat ost;
        if (other != file && stat(other.c_str(), &ost) == 0 && ost.st_dev == st.st_dev && ost.st_ino == st.st_ino) {
            const std::vector<std::string> found = ownersOf(other.string());
            owners.insert(owners.end(), found.begin(), found.end());
        }
    }
    return owners;
}

// The symbolic links of the package that point outside it: link -> target (absolute).
std::map<std::string, std::string> linksOutOfThePackage()
{
    const std::vector<std::string> files = packageFiles();
    const std::set<std::string> own(files.begin(), files.end());
    std::map<std::string, std::string> links;
    for (const std::string& file : files) {
        std::error_code ec;
        if (!fs::is_symlink(file, ec))
            continue;
        fs::path target = fs::read_symlink(file, ec);
        if (target.is_relative())
            target = fs::path(file).parent_path() / target;
        target = target.lexically_normal();
        if (own.count(target.string()) == 0)
            links[file] = target.string();
    }
    return links;
}

// The packages a root holds when it was made from the package's Depends alone: the package, the
// Essential packages, and what their Pre-Depends and Depends pull in, recursively. Of the
// alternatives of an entry the first one installed here (by name or as a provided name) is taken.
std::set<std::string> dependsClosure(const std::map<std::string, Installed>& installed, const std::string& package)
{
    std::map<std::string, std::string> providers;
    for (const auto& [name, info] : installed) {
        for (const std::string& provided : info.provides)
            providers.emplace(provided, name);
    }
    std::vector<std::string> queue{package};
    for (const auto& [name, info] : installed) {
        if (info.essential)
            queue.push_back(name);
    }
    std::set<std::string> closure;
    while (!queue.empty()) {
        const std::string name = queue.back();
        queue.pop_back();
        const auto found = installed.find(name);
        if (found == installed.end() || !closure.insert(name).second)
            continue;
        for (const Alternatives& entry : found->second.depends) {
            for (const std::string& alternative : entry) {
                if (installed.count(alternative) != 0) {
                    queue.push_back(alternative);
                    break;
                }
                const auto provider = providers.find(alternative);
                if (provider != providers.end()) {
                    queue.push_back(provider->second);
                    break;
                }
            }
        }
    }
    return closure;
}

// A path with its folder made canonical (/bin/ps is /usr/bin/ps on a merged /usr).
std::string canonicalFolderOf(const std::string& path, std::map<std::string, std::string>& cache)
{
    const fs::path file(path);
    const std::string folder = file.parent_path().string();
    auto known = cache.find(folder);
    if (known == cache.end()) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(folder, ec);
        known = cache.emplace(folder, ec ? folder : canonical.string()).first;
    }
    return known->second + "/" + file.filename().string();
}

// Every file of the packages as dpkg lists it, by its canonical path.
std::set<std::string> filesOf(const std::set<std::string>& packages)
{
    std::set<std::string> files;
    std::map<std::string, std::string> folders;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/var/lib/dpkg/info", ec)) {
        if (entry.path().extension() != ".list" || packages.count(bareName(entry.path().stem().string())) == 0)
            continue;
        std::istringstream lines(readText(entry.path().string()));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] == '/')
                files.insert(canonicalFolderOf(line, folders));
        }
    }
    return files;
}

// The folders whose programs a root made from the Depends would hold only from its packages, and the
// folders (with their subfolders) whose fonts it would hold only from them: those fontconfig reads.
const std::vector<std::string> kProgramFolders = {"/usr/local/bin", "/usr/local/sbin", "/usr/bin", "/usr/sbin",
                                                  "/bin", "/sbin", "/usr/lib/cups/filter", "/usr/lib/cups/backend"};
const std::vector<std::string> kFontFolders = {"/usr/share/fonts", "/usr/local/share/fonts"};

std::set<std::string> canonicalFolders(const std::vector<std::string>& folders)
{
    std::set<std::string> found;
    for (const std::string& folder : folders) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(folder, ec);
        if (!ec)
            found.insert(canonical.string());
    }
    return found;
}

// Removes every program of the program folders and every file of the font folders that no file of
// kept is: not listed by a kept package, nor a link to such a file (the links of update-alternatives),
// nor a hard link of one that a maintainer script made. Returns the paths removed.
std::vector<std::string> pruneTo(const std::set<std::string>& kept)
{
    std::set<std::pair<dev_t, ino_t>> keptFiles;
    for (const std::string& file : kept) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            keptFiles.emplace(st.st_dev, st.st_ino);
    }
    std::vector<std::string> doomed;
    auto consider = [&](const fs::path& file, bool programsOnly) {
        const std::string path = file.string();
        struct stat st;
        if (kept.count(path) == 0 && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            (!programsOnly || (st.st_mode & 0111) != 0) && keptFiles.count({st.st_dev, st.st_ino}) == 0)
            doomed.push_back(path);
    };
    std::error_code ec;
    for (const std::string& folder : canonicalFolders(kProgramFolders)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
            consider(entry.path(), true);
    }
    for (const std::string& folder : canonicalFolders(kFontFolders)) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ec))
            consider(entry.path(), false);
    }
    std::vector<std::string> removed;
    for (const std::string& path : doomed) {
        // In the overlay a removal is a whiteout: the machine's file stays.
        if (unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    return removed;
}

// The 32-bit number at data[at], big- or little-endian.
uint32_t number32(const std::string& data, size_t at, bool bigEndian)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (bigEndian ? 24 - 8 * i : 8 * i);
    return value;
}

// Width and height of a PNG file from its header, (0, 0) when it is none.
std::pair<uint32_t, uint32_t> pngSize(const std::string& path)
{
    const std::string data = readText(path);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    return {number32(data, 16, true), number32(data, 20, true)};
}

const std::string kOptBin = std::string(kOptDir) + "/bin";

class InstalledPackage : public InstalledForUser {
protected:
    // The package's own Depends and Pre-Depends, every alternative by name.
    static std::set<std::string> dependedOn()
    {
        std::set<std::string> names;
        const Result r = run({"dpkg-query", "-W", "-f=${Pre-Depends}, ${Depends}", kPackage});
        for (const Alternatives& entry : relations(r.output))
            names.insert(entry.begin(), entry.end());
        return names;
    }

    // The root made to hold what a machine with the package's Depends alone holds: no program and no
    // font of any other package, also none on the user's PATH. Done once for the program: what it
    // removes stays removed. The test's own tools (screenshots, windows, the font list) are copied
    // first to a folder on the test's PATH, where no user's PATH and no program of the package looks;
    // the X server and the window manager keep running from before. Returns the paths removed.
    static const std::vector<std::string>& prunedToTheDepends()
    {
        static std::vector<std::string> removed;
        static bool done = false;
        if (done)
            return removed;
        done = true;
        const std::string tools = "/tmp/test-tools";
        std::error_code ec;
        fs::create_directories(tools, ec);
        for (const char* tool : {"import", "xdotool", "xwininfo", "fc-list"})
            fs::copy_file(fs::canonical(std::string("/usr/bin/") + tool, ec), tools + "/" + tool, ec);
        setenv("PATH", (std::string(getenv("PATH")) + ":" + tools).c_str(), 1);
        const std::set<std::string> closure = dependsClosure(installedPackages(), kPackage);
        EXPECT_EQ(closure.count(kPackage), 1u);
        removed = pruneTo(filesOf(closure));
        return removed;
    }
};

TEST_F(InstalledPackage, DependsNameThePackageOfEveryProgramItRunsAndEveryFileItLinksTo)
{
    const std::map<std::string, Installed> installed = installedPackages();
    const std::set<std::string> depends = dependedOn();
    ASSERT_FALSE(depends.empty());
    // Whether one of the owners is depended on or is Essential (on every Debian system).
    auto covered = [&](const std::vector<std::string>& owners) {
        return std::any_of(owners.begin(), owners.end(), [&](const std::string& owner) {
            const auto found = installed.find(owner);
            return depends.count(owner) != 0 || (found != installed.end() && found->second.essential);
        });
    };
    for (const kovrel::ProgramEntry& entry : kovrel::programTable()) {
        const std::vector<std::string> owners = fileOwners(entry.path);
        EXPECT_FALSE(owners.empty()) << entry.path << ": no installed package has it";
        EXPECT_TRUE(covered(owners)) << entry.path << " comes from " << joined(owners)
                                     << ", which the package does not depend on";
    }
    const std::map<std::string, std::string> links = linksOutOfThePackage();
    EXPECT_FALSE(links.empty()) << "the package links to files of other packages (the OCR program)";
    for (const auto& [link, target] : links) {
        const std::vector<std::string> owners = fileOwners(target);
        EXPECT_FALSE(owners.empty()) << link << " -> " << target << ": no installed package has it";
        EXPECT_TRUE(covered(owners)) << link << " -> " << target << " comes from " << joined(owners)
                                     << ", which the package does not depend on";
    }
}

TEST_F(InstalledPackage, EveryMenuEntryHasAnIconOfItsOwnWhereTheEntryNamesIt)
{
    const std::vector<std::string> files = packageFiles();
    const std::set<std::string> own(files.begin(), files.end());
    // Icon content -> the entry that shows it.
    std::map<std::string, std::string> pictures;
    int entries = 0;
    for (const fs::directory_entry& desktop : fs::directory_iterator("/usr/share/applications")) {
        const std::string entry = desktop.path().filename().string();
        if (entry.rfind(std::string(kPackage) + ".", 0) != 0 || desktop.path().extension() != ".desktop")
            continue;
        ++entries;
        const std::string text = readText(desktop.path().string());
        const size_t at = text.find("\nIcon=");
        ASSERT_NE(at, std::string::npos) << entry;
        const std::string icon = text.substr(at + 6, text.find('\n', at + 6) - at - 6);
        // A theme icon by name: the hicolor theme's file of that name, of the size its folder says.
        std::vector<std::string> found;
        for (const fs::directory_entry& size : fs::directory_iterator("/usr/share/icons/hicolor")) {
            const std::string file = size.path().string() + "/apps/" + icon + ".png";
            if (!fs::exists(file))
                continue;
            found.push_back(file);
            EXPECT_EQ(own.count(file), 1u) << file << " is not the package's";
            const auto [width, height] = pngSize(file);
            EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), size.path().filename().string()) << file;
            const auto [other, added] = pictures.emplace(readText(file), entry);
            EXPECT_TRUE(added) << entry << " shows the same icon as " << other->second;
        }
        EXPECT_EQ(found.size(), 1u) << entry << ": icon " << icon << " at " << joined(found);
    }
    EXPECT_GE(entries, 4);
}

// The receiver on a machine that has only what the package depends on. Declared after the tests that
// look at the whole machine: what the pruning removes stays removed for the rest of this program's root.
TEST_F(InstalledPackage, ReceiverConvertsAnUploadedPdfWithOnlyTheDependsInstalled)
{
    needDesktop();
    // A PDF of two pages as a device would upload it, by Ghostscript (of the Depends); the FTP client is
    // the test tools' own, run from the build tree.
    fs::create_directories("/tmp/uploads");
    const std::string ps = "/tmp/uploads/pages.ps";
    std::ofstream(ps) << "%!PS\n/Helvetica findfont 48 scalefont setfont\n"
                         "72 700 moveto (Page one) show showpage\n72 700 moveto (Page two) show showpage\n";
    ASSERT_EQ(run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4", "-o",
                   "/tmp/uploads/scan.pdf", ps}).status, 0);
    const std::vector<std::string> removed = prunedToTheDepends();
    ASSERT_FALSE(removed.empty()) << "the machine has no program beyond the package's Depends";
    std::vector<std::string> missing;
    for (const kovrel::ProgramEntry& entry : kovrel::programTable()) {
        if (access(entry.path, X_OK) != 0)
            missing.push_back(entry.path);
    }
    const std::string gone = missing.empty() ? "none" : joined(missing);
    std::cout << removed.size() << " programs and fonts of other packages removed; of the program table: " << gone
              << "\n";

    const std::string runtime = makeRuntimeFolder();
    const Env display{{"DISPLAY", desktop().display()}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", runtime}};
    Background receiver(asUser(*s_user, {kOptBin + "/kovrel_scansvr"}, display), "/tmp/scansvr-pdf.out");
    const std::string folder = std::string(kDataRoot) + "/" + s_user->name;
    const std::string debugLog = folder + "/KovrelScanServerLog.txt";
    ASSERT_TRUE(waitFor("the receiver listening", [&] { return contains(readText(debugLog), "Listening at"); }))
        << receiver.output();

    const Result upload = run({kovrel_testing::programPath("kovrel_ftphostile"), "same-name", "1",
                               "/tmp/uploads/scan.pdf", "scan.pdf"});
    ASSERT_TRUE(contains(upload.output, "stored 1 of 1")) << upload.output;
    // Once the file has been handled, its batch is recorded in the scan record log: the count of
    // records heads the file, and a record ends with its page count, a folder flag and the count of
    // files that were prepared (and got their rows), as big-endian numbers.
    const std::string work = folder + "/KovrelScanServerWork";
    const std::string recordLog = folder + "/kzScanServerLog.log";
    ASSERT_TRUE(waitFor("the upload's batch in the scan record log", [&] {
        const std::string data = readText(recordLog);
        return data.size() >= 4 && number32(data, 0, false) == 1;
    }, 60000)) << readText(debugLog);
    const std::string record = readText(recordLog);
    ASSERT_GE(record.size(), 29u);
    EXPECT_EQ(number32(record, record.size() - 4, true), 1u)
        << "files prepared; programs of the table missing: " << gone << "\n" << readText(debugLog);
    EXPECT_EQ(number32(record, record.size() - 21, true), 2u) << "pages";
    // The document's page images are named by their kind and a stamp, and end with the page number.
    for (const char* page : {"_1.png", "_2.png"}) {
        const auto [width, height] = pngSize(work + "/" + fileNamed(work, "pdf_", page));
        EXPECT_EQ(width, 1400u) << page;
        EXPECT_EQ(height, 1920u) << page;
    }
    desktop().screenshot("receiver_pdf_depends_only");
    const std::string log = readText(debugLog);
    EXPECT_TRUE(contains(log, kovrel::programPath(kovrel::Program::Qpdf) + " --show-npages ")) << log;
    EXPECT_TRUE(contains(log, kovrel::programPath(kovrel::Program::Ghostscript) + " -q ")) << log;
    receiver.stop();
}

// The font files fontconfig offers for simplified Chinese.
std::vector<std::string> chineseFonts()
{
    std::vector<std::string> fonts;
    std::istringstream lines(run({"fc-list", ":lang=zh-cn", "file"}).output);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.rfind(':');
        if (colon != std::string::npos)
            fonts.push_back(line.substr(0, colon));
    }
    std::sort(fonts.begin(), fonts.end());
    fonts.erase(std::unique(fonts.begin(), fonts.end()), fonts.end());
    return fonts;
}

// The runs of columns of a strip of screen that hold ink (pixels far from the strip's commonest
// colour, its background), a run ending where at least 8 columns without ink follow; each cut to
// the rows with ink.
std::vector<QImage> inkRuns(const QImage& strip)
{
    std::map<QRgb, int> colours;
    for (int y = 0; y < strip.height(); ++y) {
        for (int x = 0; x < strip.width(); ++x)
            ++colours[strip.pixel(x, y)];
    }
    const QRgb ground = std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    auto ink = [&](int x, int y) {
        const QRgb p = strip.pixel(x, y);
        return std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) +
                   std::abs(qBlue(p) - qBlue(ground)) > 96;
    };
    std::vector<QImage> runs;
    int from = -1, last = -1, top = strip.height(), bottom = -1;
    for (int x = 0; x <= strip.width(); ++x) {
        bool inked = false;
        for (int y = 0; x < strip.width() && y < strip.height(); ++y) {
            if (ink(x, y)) {
                inked = true;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (inked) {
            from = from < 0 ? x : from;
            last = x;
        } else if (from >= 0 && (x - last > 8 || x == strip.width())) {
            runs.push_back(strip.copy(from, top, last - from + 1, bottom - top + 1));
            from = -1;
            top = strip.height();
            bottom = -1;
        }
    }
    return runs;
}

// The three titles of the receiver's menu bar (文件, 图片, 帮助) as the user sees them: the window
// started as the user, and screenshots of it until the strip at the top of its client area shows
// three runs of ink. What the last screenshot showed when it never did.
std::vector<QImage> receiverMenuTitles(Desktop& desktop, const Env& session, const User& user, const std::string& name)
{
    Background receiver(asUser(user, {kOptBin + "/kovrel_scansvr"}, session), "/tmp/" + name + ".out");
    std::pair<int, int> origin{-1, -1};
    if (!waitFor("the receiver's window shown",
                 [&] { return (origin = desktop.windowOf(receiver.pid())).first >= 0; }, 60000))
        return {};
    std::vector<QImage> titles;
    // Where the window stands is read again with each look: a dialog of its start may have been the window seen.
    waitFor("three menu titles drawn in the receiver's window", [&] {
        origin = desktop.windowOf(receiver.pid());
        if (origin.first < 0)
            return false;
        std::string picture;
        desktop.screenshot(name, &picture);
        const QImage strip =
            QImage::fromData(QByteArray::fromStdString(picture), "PNG").copy(origin.first, origin.second, 300, 22);
        titles = inkRuns(strip.convertToFormat(QImage::Format_RGB32));
        return titles.size() == 3;
    }, 30000);
    return titles;
}

// The receiver's window on a machine with only the Depends: its Chinese texts are drawn with a font of
// a package the Depends name, where a machine without a font for Chinese shows boxes.
TEST_F(InstalledPackage, ReceiverTextsAreDrawnWithOnlyTheDependsInstalled)
{
    needDesktop();
    ASSERT_FALSE(prunedToTheDepends().empty());
    const std::vector<std::string> fonts = chineseFonts();
    EXPECT_FALSE(fonts.empty()) << "no font for Chinese is left with the Depends";
    const std::set<std::string> depends = dependedOn();
    for (const std::string& font : fonts) {
        const std::vector<std::string> owners = fileOwners(font);
        EXPECT_TRUE(std::any_of(owners.begin(), owners.end(), [&](const std::string& o) { return depends.count(o); }))
            << font << " comes from " << joined(owners) << ", which the package does not depend on";
    }
    const Env session{{"DISPLAY", desktop().display()}, {"QT_QPA_PLATFORM", "xcb"},
                      {"XDG_RUNTIME_DIR", makeRuntimeFolder()}};
    const std::vector<QImage> drawn = receiverMenuTitles(desktop(), session, *s_user, "receiver_texts_depends_only");

    // The same window once the fonts for Chinese are moved aside (out of every font folder, on the same
    // file system).
    const std::string aside = "/fonts-aside";
    fs::create_directories(aside);
    for (size_t i = 0; i < fonts.size(); ++i)
        fs::rename(fonts[i], aside + "/" + std::to_string(i));
    EXPECT_TRUE(chineseFonts().empty());
    const std::vector<QImage> boxes =
        receiverMenuTitles(desktop(), session, *s_user, "receiver_texts_without_a_chinese_font");
    for (size_t i = 0; i < fonts.size(); ++i)
        fs::rename(aside + "/" + std::to_string(i), fonts[i]);

    // Without a font every character is the same box, and the three titles of two characters look
    // alike; with the Depends each title has glyphs of its own.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0] == boxes[1] && boxes[1] == boxes[2]);
    ASSERT_EQ(drawn.size(), 3u);
    for (size_t i = 0; i < drawn.size(); ++i) {
        for (size_t j = i + 1; j < drawn.size(); ++j)
            EXPECT_NE(drawn[i], drawn[j]) << "titles " << i << " and " << j;
    }
}

}  // namespace
}  // namespace package_test
