// Translucent frameless windows, opaque where no compositing manager runs.
#include "widgets/Translucency.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace kovrel::widgets {

namespace {

// The window's answer of its last show: no compositing manager, so its background is drawn opaque.
constexpr const char* kOpaqueProperty = "kovrelOpaqueBackground";

// Decides at every show, and fills the background of a window shown without a compositing manager
// before the window paints itself.
class OpaqueWithoutCompositor : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show) {
            window->setProperty(kOpaqueProperty, window->isWindow() && !compositingManagerRuns());
        } else if (event->type() == QEvent::Paint && window->property(kOpaqueProperty).toBool()) {
            QColor colour = window->palette().color(QPalette::Window);
            colour.setAlpha(255);
            QPainter painter(window);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(static_cast<QPaintEvent*>(event)->rect(), colour);
        }
        return false;
    }
};

// The one filter of the application.
QObject* opaqueFilter()
{
    static QObject* filter = new OpaqueWithoutCompositor(QCoreApplication::instance());
    return filter;
}

// Whether the selection that a compositing manager of the screen holds has an owner.
bool selectionOwned(xcb_connection_t* connection, int screen)
{
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    bool owned = false;
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
}

}  // namespace

bool compositingManagerRuns()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    // Without an answer the window keeps the look it asked for.
    const bool runs = xcb_connection_has_error(connection) != 0 || selectionOwned(connection, screen);
    xcb_disconnect(connection);
    return runs;
}

void setTranslucentBackground(QWidget* window)
{
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->installEventFilter(opaqueFilter());
}

}  // namespace kovrel::widgets
