// Where a widget lies on the screen as the display server has it.
#include "widgets/ScreenPlace.h"

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>

#include <QGuiApplication>
#include <QWidget>

namespace kovrel::widgets {

namespace {

// The root position of the window's origin on the application's X display; false without an answer.
bool rootPosition(xcb_window_t window, QPoint* at)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    bool answered = false;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem > 0) {
            xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, window, screens.data->root, 0, 0), nullptr);
            if (reply != nullptr) {
                *at = QPoint(reply->dst_x, reply->dst_y);
                answered = true;
            }
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return answered;
}

}  // namespace

QPoint screenPlace(const QWidget* widget)
{
    const QWidget* window = widget->window();
    const WId native = window->internalWinId();
    QPoint origin;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || native == 0 ||
        !rootPosition(static_cast<xcb_window_t>(native), &origin))
        return widget->mapToGlobal(QPoint(0, 0));
    // The server counts device pixels; Qt's positions are scaled by the window's pixel ratio.
    const qreal ratio = window->devicePixelRatioF();
    if (ratio != 1.0)
        origin = QPoint(int(std::lround(origin.x() / ratio)), int(std::lround(origin.y() / ratio)));
    return origin + widget->mapTo(window, QPoint(0, 0));
}

}  // namespace kovrel::widgets
