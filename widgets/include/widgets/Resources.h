// Registration of the widget library's pictures (res/widgets.qrc), which live in this static library.
#pragma once

namespace kovrel::widgets {

// Makes the library's pictures available (":/res/res/..." of the base look, ":/icon/icon/..." of the
// flat frames). Every widget of the library that shows one calls it first; safe to call more than once.
void initResources();

}  // namespace kovrel::widgets
