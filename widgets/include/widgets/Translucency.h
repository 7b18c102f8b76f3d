// Translucent frameless windows: their rounded corners and shadow margins stay transparent where a
// compositing manager blends windows over the desktop, and are drawn opaque where none runs (the X
// server would show every transparent pixel as black).
#pragma once

class QWidget;

namespace kovrel::widgets {

// Gives the top-level window a translucent background. Each time it is shown, whether a compositing
// manager runs is asked again; while none does, its background is filled with its palette's window colour.
void setTranslucentBackground(QWidget* window);

// Whether a compositing manager runs on the application's X display (the owner of the selection
// _NET_WM_CM_S<screen>). On other platforms (offscreen, Wayland) windows are always blended: true.
bool compositingManagerRuns();

}  // namespace kovrel::widgets
