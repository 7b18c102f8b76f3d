// The viewer against an HTTP(S) server of our own: URL and cookie, title, downloads, certificates; and the program under Xvfb.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "MainWindow.h"
#include "TestHttpServer.h"
#include "UrlRules.h"
#include "WebView.h"
#include "testing/QtWaits.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/WindowWaits.h"
#include "testing/Xvfb.h"

using kovrel_testing::TempDir;

// Sizes in failure messages as width x height.
void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

namespace {

TempDir* g_home = nullptr;

// Handles events until pred holds, at most timeoutMs (scaled); a failure names `what`, the state waited for.
::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& pred, int timeoutMs = 30000)
{
    return kovrel_testing::waitForQtState(what, pred, timeoutMs);
}

std::string hostOf(const TestHttpServer& server)
{
    return "127.0.0.1:" + std::to_string(server.port());
}

// Leaves the other Response fields at their defaults: status 200, a length header and no hold. The
// title goes into the markup unescaped, so callers pass plain words.
TestHttpServer::Response page(const std::string& title)
{
    TestHttpServer::Response r;
    r.body = "<html><head><title>" + title + "</title></head><body><p>device page</p></body></html>";
    return r;
}

// The PDF type together with the attachment disposition makes the web engine download the body
// instead of showing it. The name goes between quotes as it is, so it must not contain a quote.
TestHttpServer::Response download(const std::string& name, const std::string& body, bool withLength)
{
    TestHttpServer::Response r;
    r.contentType = "application/pdf";
    r.body = body;
    r.withLength = withLength;
    // The bar can only be examined while the transfer is stuck, so a body has to be longer than
    // 1000 bytes for the hold to take effect.
    r.holdAfter = 1000;
    r.headers = {{"Content-Disposition", "attachment; filename=\"" + name + "\""}};
    return r;
}

// Records what the desktop would be asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls its handler by method name through the meta-object, so this has to
    // stay a slot named "open" taking one QUrl.
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

TEST(UrlRules, HostsAndBrackets)
{
    // The value appears only in the page URL; the cookie URL ends after the host. With all three
    // parts empty the fixed separators remain: "://" for the cookie, and one more slash for the
    // page.
    struct Case {
        const char* scheme;
        const char* host;
        const char* value;
        const char* page;
        const char* cookie;
    } cases[] = {
        {"s", "10.0.0.5", "abc", "s://10.0.0.5/abc", "s://10.0.0.5"},
        {"s", "fe80::1", "x", "s://[fe80::1]/x", "s://[fe80::1]"},
        {"http", "::1", "v", "http://[::1]/v", "http://[::1]"},  // an IPv6 address even at the start
        {"http", "2001:db8:0:0:0:0:0:1", "v", "http://[2001:db8:0:0:0:0:0:1]/v", "http://[2001:db8:0:0:0:0:0:1]"},
        {"http", "[fe80::1]:8080", "v", "http://[fe80::1]:8080/v", "http://[fe80::1]:8080"},
        {"http", "127.0.0.1:8080", "v", "http://127.0.0.1:8080/v", "http://127.0.0.1:8080"},
        {"http", "printer.local", "", "http://printer.local/", "http://printer.local"},
        {"", "", "", ":///", "://"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pageUrlText(c.scheme, c.host, c.value).toStdString(), c.page);
        EXPECT_EQ(cookieUrlText(c.scheme, c.host).toStdString(), c.cookie);
    }
    // Two colons alone do not make an address: "x::y" is refused because x is no hexadecimal
    // digit.
    EXPECT_TRUE(MainWindow::IsIPV6("::1"));
    EXPECT_FALSE(MainWindow::IsIPV6(""));
    EXPECT_FALSE(MainWindow::IsIPV6("x::y"));
    // Every bracketed form parses as a URL.
    EXPECT_TRUE(QUrl(pageUrlText("http", "::1", "v")).isValid());
    // QUrl::host() gives an IPv6 host without its brackets, hence "::1" and not "[::1]".
    EXPECT_EQ(QUrl(pageUrlText("http", "::1", "v")).host(), "::1");
}

// The window opens at the page size, made smaller only on a screen that cannot hold it.
TEST(ViewerWindow, OpensAtThePageSizeWithinTheScreen)
{
    // Width and height are limited separately: 1920 x 700 available gives 1024 x 700. An empty or
    // negative available size sets no limit, so the full 1024 x 768 comes back.
    struct Case {
        QSize available;
        QSize opened;
    };
    const Case cases[] = {
        {{1280, 1024}, {1024, 768}}, {{1024, 768}, {1024, 768}}, {{800, 600}, {800, 600}},
        {{1920, 700}, {1024, 700}}, {{0, 0}, {1024, 768}}, {{-1, -1}, {1024, 768}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::initialSize(c.available), c.opened) << ::testing::PrintToString(c.available);

    // Shown as the program shows it (the private screen is 1280 x 1024): no longer the widgets' small hint.
    MainWindow window;
    window.show();
    ASSERT_TRUE(kovrel_testing::waitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(1024, 768));
    // Lower bounds rather than exact sizes: of the 1024 x 768 window, up to 24 pixels of width and
    // 68 of height may go to whatever surrounds the view.
    EXPECT_GE(window.view()->width(), 1000);
    EXPECT_GE(window.view()->height(), 700);
}

// Gives each test its own server and a shown 900 x 600 window, so routes, recorded requests and
// titles do not carry over from one test to the next.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<TestHttpServer>();
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, where
        // resetting the window pointer that was never filled does nothing.
        ASSERT_TRUE(server->ok());
        window = std::make_unique<MainWindow>();
        window->resize(900, 600);
        window->show();
    }
    void TearDown() override
    {
        // The window goes first, so that its view is gone before the server it may still be
        // loading from.
        window.reset();
        server.reset();
    }

    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Viewer, LoadsThePageWithTheCookieAndShowsProgressInTheTitle)
{
    server->route("/abc", page("Status"));
    // The spy has to exist before the load starts, as it records only signals emitted after its
    // construction.
    QSignalSpy finished(window->view(), &QWebEngineView::loadFinished);
    window->setUrlAndCookie("http", QString::fromStdString(hostOf(*server)), "abc");
    EXPECT_EQ(window->locationEdit()->text().toStdString(), "http://" + hostOf(*server) + "/abc");
    EXPECT_TRUE(window->locationEdit()->isReadOnly());

    ASSERT_TRUE(waitUntil("the page loaded", [&]() { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished[0][0].toBool());
    TestHttpServer::Request request;
    // The page has already loaded, so a short wait is enough; the call is mainly there to fetch
    // the recorded request.
    ASSERT_TRUE(server->waitForRequest("/abc", 1000, &request));
    // The third argument of setUrlAndCookie serves twice: as the path "/abc" and as the value of
    // the "info" cookie.
    EXPECT_EQ(request.cookie, "info=abc");
    // The title is waited for separately, since loadFinished does not promise that the title has
    // already reached the window.
    ASSERT_TRUE(waitUntil("the page's title shown", [&]() { return window->windowTitle() == "Status"; }));

    // Only 1 to 99 add a percentage; 0 and 100 show the bare title. The order matters: 0 straight
    // after 42 shows that the old suffix is dropped, and 99 straight after 1 that it is replaced,
    // not appended to.
    struct Case {
        int progress;
        const char* title;
    } cases[] = {{42, "Status (42%)"}, {0, "Status"}, {100, "Status"}, {50, "Status (50%)"}, {1, "Status (1%)"},
                 {99, "Status (99%)"}};
    for (const Case& c : cases) {
        window->setProgress(c.progress);
        EXPECT_EQ(window->windowTitle().toStdString(), c.title);
    }
    // The loop ended at 99, so the title still reads "Status (99%)" here and finishing has to
    // remove the suffix.
    window->finishLoading(true);
    EXPECT_EQ(window->windowTitle(), "Status");
    EXPECT_EQ(window->view()->page()->profile()->persistentCookiesPolicy(),
              QWebEngineProfile::AllowPersistentCookies);
}

TEST_F(Viewer, DownloadShowsTheBarThenTheFolderButton)
{
    struct Case {
        const char* name;
        bool withLength;
    } cases[] = {{"a.pdf", true}, {"b.pdf", false}};
    server->route("/abc", page("Status"));
    QSignalSpy finished(window->view(), &QWebEngineView::loadFinished);
    window->setUrlAndCookie("http", QString::fromStdString(hostOf(*server)), "abc");
    ASSERT_TRUE(waitUntil("the page loaded", [&]() { return !finished.isEmpty(); }));

    // Well past the 1000-byte hold: 199000 bytes are still to come while the bar is checked. The
    // size is also the maximum expected on the bar.
    const std::string body(200000, 'p');
    for (const Case& c : cases) {
        // Nothing in the class takes a release() back, so a used server would not hold again. The
        // new server is built before the old one is destroyed, and the URL below therefore asks
        // hostOf for the port afresh.
        server = std::make_unique<TestHttpServer>();  // a fresh hold for each download
        server->route(std::string("/") + c.name, download(c.name, body, c.withLength));
        window->view()->load(QUrl(QString::fromStdString("http://" + hostOf(*server) + "/" + c.name)));
        ASSERT_TRUE(waitUntil("the download bar shown", [&]() { return window->downloadBarShown(); })) << c.name;
        // In the second round this also checks that starting b.pdf hid the button left over from
        // a.pdf.
        EXPECT_FALSE(window->folderButtonShown());
        // A known length becomes the bar's maximum in bytes. Without one the maximum is 0, which
        // QProgressBar shows as a busy indicator with no percentage.
        if (c.withLength)
            EXPECT_TRUE(waitUntil("the download's length on the bar", [&]() {
                return window->downloadBar()->maximum() == 200000;
            })) << c.name;
        else
            EXPECT_TRUE(waitUntil("the bar without a length", [&]() { return window->downloadBar()->maximum() == 0; }))
                << c.name;
        server->release();
        ASSERT_TRUE(waitUntil("the download's end, its folder button shown", [&]() {
            return window->folderButtonShown();
        })) << c.name;
        EXPECT_FALSE(window->downloadBarShown());
        EXPECT_EQ(window->folderButton()->text(), QString("打开/") + c.name);
        // main points HOME at a temporary folder, so this path lies in there and not in the user's
        // own downloads.
        QFile saved(QDir::homePath() + "/Downloads/" + c.name);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
        // Comparing the whole body matters most for b.pdf, where only the closing connection marks
        // the end and a cut-off file could pass for a complete one.
        EXPECT_EQ(saved.readAll().toStdString(), body);
    }

    UrlRecorder recorder;
    // Catches file URLs inside this process, so the click starts no file manager. The handler is
    // removed again before the recorder goes out of scope.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    window->folderButton()->click();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_FALSE(window->folderButtonShown());
    ASSERT_EQ(recorder.urls.size(), 1);
    // The button opens the folder that holds the download, not the file itself.
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(QDir::homePath() + "/Downloads"));
}

// A self-signed certificate for 127.0.0.1, as a device would have.
bool makeCertificate(const TempDir& dir)
{
    // The address is given as a subjectAltName because the web engine matches hosts against that
    // and not the common name. The key is left unencrypted (-nodes), so loading it needs no
    // passphrase.
    return kovrel_testing::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                       "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")}) == 0;
}

TEST(ViewerTls, DevicesSelfSignedCertificateLoadsAnotherHostsDoesNot)
{
    TempDir dir;
    ASSERT_TRUE(makeCertificate(dir));
    TestHttpServer server(dir.file("cert.pem"), dir.file("key.pem"));
    ASSERT_TRUE(server.ok());
    server.route("/abc", page("Device"));
    server.route("/other", page("Other"));
    MainWindow window;
    window.show();
    QSignalSpy finished(window.view(), &QWebEngineView::loadFinished);
    window.setUrlAndCookie("https", QString::fromStdString(hostOf(server)), "abc");
    ASSERT_TRUE(waitUntil("the page loaded over https", [&]() { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished[0][0].toBool());
    TestHttpServer::Request request;
    ASSERT_TRUE(server.waitForRequest("/abc", 1000, &request));
    EXPECT_EQ(request.cookie, "info=abc");

    // The same server under another host name: its certificate is not accepted.
    finished.clear();
    // localhost leads to the same listener, but the certificate names only 127.0.0.1. The spy was
    // cleared first, so that finished[0] is the outcome of this load and not of the earlier one.
    window.view()->load(QUrl(QString("https://localhost:%1/other").arg(server.port())));
    ASSERT_TRUE(waitUntil("the load under another host name ended", [&]() { return !finished.isEmpty(); }));
    EXPECT_FALSE(finished[0][0].toBool());
    // This wait is expected to run out: the client gives up during the handshake, before it sends
    // any HTTP request.
    EXPECT_FALSE(server.waitForRequest("/other", 500));
    EXPECT_GE(server.failedHandshakes(), 1);
}

TEST(ViewerProgram, OpensThePageUnderX)
{
    if (!kovrel_testing::Xvfb::available())
        GTEST_SKIP() << "Xvfb is not installed";
    kovrel_testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    server.route("/abc", page("Device status"));
    TempDir home;
    const std::string program = kovrel_testing::programPath("webwidget");
    const std::string host = hostOf(server);
    // The program path and host text are built before the fork, which leaves the child little to
    // do but set its environment and start the viewer.
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        // The arguments follow the order of setUrlAndCookie: scheme, host, value. The closing null
        // needs its cast because execl is variadic and expects a pointer there.
        execl(program.c_str(), "webwidget", "http", host.c_str(), "abc", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process; 127 is the shell's code for a command that was not found.
        _exit(127);
    }
    // A failed fork gives -1, and kill(-1, ...) further down would signal every process this user
    // may signal.
    ASSERT_GT(pid, 0);
    TestHttpServer::Request request;
    // The result is kept and asserted only at the end, because a fatal assertion here would leave
    // the test with the viewer still running.
    const bool seen = server.waitForRequest("/abc", 60000, &request);
    if (seen && getenv("KOVREL_SCREENSHOT_DIR") != nullptr) {
        EXPECT_TRUE(x.waitForWindowsReady());
        x.screenshot(std::string(getenv("KOVREL_SCREENSHOT_DIR")) + "/webwidget.png");
    }
    kill(pid, SIGTERM);
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, so the wait ends as soon as the
    // viewer has exited, after 5000 ms (scaled) at the latest.
    kovrel_testing::waitForState("the viewer ended", [&] { return waitpid(pid, &status, WNOHANG) != 0; }, 5000, 10);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(request.cookie, "info=abc");
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The web engine keeps its profile, cookies and downloads under the home folder: a private one.
    TempDir home("kovrel-webwidget-home");
    g_home = &home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    unsetenv("XDG_DOWNLOAD_DIR");
    // Where set, these variables take precedence over the defaults under HOME and would lead the
    // engine back to the user's real folders.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    // The web view needs OpenGL, which the offscreen platform lacks: the
    // windows of this program go to a private X server.
    if (!kovrel_testing::Xvfb::available()) {
        std::printf("Xvfb is not installed: the viewer cannot be tested\n");
        // Counts as a pass, so a machine without Xvfb does not fail the run; an Xvfb that is
        // installed but does not start gives 1.
        return 0;
    }
    kovrel_testing::Xvfb x;
    if (!x.ok()) {
        std::fprintf(stderr, "the private X server did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt WebEngine needs shared OpenGL contexts, and the attribute only takes effect when set
    // before the application object exists. DISPLAY and the platform name are likewise read during
    // its construction.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Declared after the home folder and the X server, so it is destroyed before them and does not
    // lose its display or profile folder while shutting down.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "ViewerTest.moc"
