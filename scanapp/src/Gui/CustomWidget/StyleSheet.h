// Style sheets of the scanner application's dialogs and controls, one named constant per look; those
// of the widgets it shares with the other programs are in widgets/Styles.h.
#pragma once

#include "widgets/Styles.h"

// Check boxes.
static const char* const CHECKBOX_STYLE =
    "QCheckBox{spacing: 4px;}QCheckBox:disabled{color:#a1a5b5;}"
    "QCheckBox::indicator{width: 16px; height: 16px;}"
    "QCheckBox::indicator:checked{image: url(:/res/res/checkbox_active.png);}"
    "QCheckBox::indicator:unchecked{image: url(:/res/res/checkbox_default.png);}"
    "QCheckBox::indicator:disabled{image: url(:/res/res/checkbox_disable.png);}";
// The panel of a scan-area number box.
static const char* const ScanAreaWidgetStyle =
    "QWidget{background-color: rgb(236, 241, 250);color: black;border-radius: 4px; }"
    "QWidget:enabled{color: black;}QWidget:disabled{color: #A1A5B5;}";

// The picture and text shown by the scan log while it has no entry.
static const char* const empty_log_label_style =
    "QLabel{font-size: 14px;color: #827e7e;font-weight: 350;line-height:22px;padding-top:62px;"
    "background-image: url(:/res/res/empty.png);background-repeat: no-repeat;background-position:top;}";
