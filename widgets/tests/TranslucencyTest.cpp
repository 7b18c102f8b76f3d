// Translucent frameless windows on a private X server without a compositing manager: their corners are
// drawn opaque; once a compositing manager holds its selection, the next show leaves them transparent.
#include <xcb/xcb.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/TempDir.h"
#include "testing/Waits.h"
#include "testing/Xvfb.h"
#include "widgets/FramelessDialog.h"
#include "widgets/Translucency.h"

namespace {

kovrel_testing::Xvfb* g_xvfb = nullptr;

// A stand-in compositing manager: a window of its own that owns _NET_WM_CM_S<screen> while it lives.
class CompositorSelection {
public:
    CompositorSelection()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        xcb_set_selection_owner(m_connection, window, atom->atom, XCB_CURRENT_TIME);
        // A round trip: the selection is held before the test goes on.
        std::free(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom->atom), nullptr));
        std::free(atom);
    }
    // Its window goes with the connection, and the selection with it.
    ~CompositorSelection() { xcb_disconnect(m_connection); }

private:
    xcb_connection_t* m_connection = nullptr;
};

// The application's panel as a popup with its shadow margins: a translucent, frameless window.
class Panel : public kovrel::widgets::FramelessDialog {
public:
    Panel()
        : FramelessDialog("panel", Kind::WithButtons, nullptr)
    {
        setUpAsPopup();
        m_frame->setFixedSize(300, 200);
        setShadow();
    }
};

// The screen's pixel at (x, y), or 0 when the screen cannot be read.
QRgb screenPixel(int x, int y)
{
    kovrel_testing::TempDir dir("kovrel-translucency");
    const std::string shot = dir.path() + "/screen.png";
    std::string picture;
    if (!g_xvfb->screenshot(shot, &picture))
        return 0;
    return QImage::fromData(QByteArray::fromStdString(picture), "PNG").pixel(x, y);
}

// Shows the panel at (100, 100) and waits until the screen shows its white middle.
::testing::AssertionResult showDrawn(Panel& panel)
{
    panel.move(100, 100);
    panel.show();
    return kovrel_testing::waitForState("the panel drawn on the screen", [&panel]() {
        QCoreApplication::processEvents();
        return panel.isVisible() && screenPixel(100 + panel.width() / 2, 100 + panel.height() / 2) == qRgb(255, 255, 255);
    });
}

TEST(Translucency, CornersAreOpaqueWhileNoCompositingManagerRuns)
{
    if (g_xvfb == nullptr)
        GTEST_SKIP() << "Xvfb or import is not installed";
    EXPECT_FALSE(kovrel::widgets::compositingManagerRuns());
    Panel panel;
    ASSERT_TRUE(showDrawn(panel));
    const QRgb windowColour = panel.palette().color(QPalette::Window).rgb();
    // The window's own corners, in the shadow margin, and the panel's rounded corner inside it (the
    // shadow over the window's colour).
    EXPECT_EQ(screenPixel(100, 100), windowColour);
    EXPECT_EQ(screenPixel(100 + panel.width() - 1, 100 + panel.height() - 1), windowColour);
    EXPECT_GT(qGray(screenPixel(100 + 9, 100 + 9)), 200);
    panel.hide();

    // A compositing manager came: the next show is translucent again, which a bare X server shows black.
    CompositorSelection compositor;
    EXPECT_TRUE(kovrel::widgets::compositingManagerRuns());
    ASSERT_TRUE(showDrawn(panel));
    EXPECT_EQ(screenPixel(100, 100), qRgb(0, 0, 0));
    panel.hide();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const std::unique_ptr<kovrel_testing::Xvfb> xvfb = kovrel_testing::startXvfbForQt({"import"});
    g_xvfb = xvfb.get();
    if (g_xvfb == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
