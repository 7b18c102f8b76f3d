// Style sheets of the shared widgets, one named constant per look. The global ones are the scanner
// application's look, which the frameless dialogs, the drop-down and the device chooser share with the
// launcher; the flat frames of the installer and the uninstaller have their own below.
#pragma once

// Texts and titles.
static const char* const DEFAULT_FONT_STYLE = "color: black; font-size: 14px;";
static const char* const MINOR_FONT_STYLE = "font-size: 12px;";
static const char* const TITLE_FONT_STYLE = "font-weight:bold; font-size: 16px;";

// Buttons of the dialog frame and its button bar.
static const char* const CLOSE_BTN_STYLE =
    "QPushButton {border: none;font-size: 14px;background-color: #FFF;image: url(:/res/res/close.png);"
    "border-radius:4px;}QPushButton:hover{background-color: #F6F9FF}QPushButton:pressed{background-color: #ECF1FA}";
static const char* const NORM_BTN_STYLE =
    "QPushButton{border: none;border-radius:4px;background-color:#ecf1fa; color:#000000;font-size: 14px;}"
    "QPushButton:hover{background-color:#f4f8ff;}QPushButton:pressed{background-color:#d1dcf5;}"
    "QPushButton:disabled{background-color:#ecf1fa; color:#a1a5b5;}";
static const char* const MINOR_BTN_STYLE =
    "QPushButton{border: none;border-radius:4px;  background-color:#ffd1d1; color:#d2212b; font-size: 14px;}"
    "QPushButton:hover{background-color:#ffdbdb;}QPushButton:pressed{background-color:#f9b8b8;;}"
    "QPushButton:disabled{background-color:#ecf1fa; color:#a1a5b5;}";
static const char* const PRIME_BTN_STYLE =
    "QPushButton{border: none;color:#ffffff;font-size: 14px;background-color:#d2212b;border-radius:4px;}"
    "QPushButton:hover{background-color:#ff5862;}QPushButton:pressed{background-color:#b11d29;}"
    "QPushButton:disabled{background-color:#ecf1fa; color:#a1a5b5;}";

// The drop-down: the control, its button and its pop-up list.
static const char* const COMBOBOX_STYLE_ = "        background:#ecf1fa;border-radius: 4px;        font-size: 14px;";
static const char* const COMBOBOX_BTN_STYLE =
    "QPushButton{qproperty-icon: url(:/res/res/combobox_default.png) normal,"
    "                                  url(:/res/res/combobox_disable.png) disabled;"
    "            background-color:#ecf1fa; margin-right:8px;background-clip:margin;"
    "            border-radius: 4px;text-align:left; padding-left:8px;}";
static const char* const COMBOBOX_LV_STYLE =
    "QListView{outline:none;border-radius: 4px;background:#ffffff;}"
    "QListView::item::hover{background:#ecf1fa;color:#000000;}"
    "QListView::item::selected{background:#d9e4ff;color:#000000;}"
    "QListView::item::disabled{color:#a1a5b5;}"
    "QListView::item{border-style:none;padding-left: 7px;line-height: 20px;border-radius: 4px;height: 32px;}"
    "QScrollBar::vertical{background: #ffffff; width: 17px;border-top-right-radius: 4px;"
    "border-bottom-right-radius: 4px;}"
    "QScrollBar::handle:vertical {background: #a1a5b5;border: 0px; border-radius: 3px;min-height:20px;"
    "max-width: 6px;margin: 0 5px 0 6px;}"
    "QScrollBar::sub-line:vertical{height: 0px;}QScrollBar::add-line:vertical {height: 0px;}";

// Radio buttons and item lists.
static const char* const RADIO_BTN_INDICATOR_STYLE =
    "QRadioButton{spacing: 4px;}"
    "QRadioButton::indicator{width: 16px; height: 16px;}"
    "QRadioButton::indicator:checked{image: url(:/res/res/radio_active.png);}"
    "QRadioButton::indicator:unchecked{image: url(:/res/res/radio_default.png);}"
    "QRadioButton::indicator:checked:disabled{image: url(:/res/res/radio_disable.png);}"
    "QRadioButton::indicator:unchecked:disabled{image: url(:/res/res/radio_disable2.png);}";
// The list itself as a rule body that the caller puts after its selector ("#devList" + LISTVIEW_STYLE),
// then complete rules for the items and their check indicators.
static const char* const LISTVIEW_STYLE =
    "{background-color:#ffffff;border-radius:4px;outline:none;}"
    "QListView::item{border-bottom:0.5px solid #dbdee4;}"
    "QListView::item:hover{background-color:#ecf1fa;}"
    "QListView::item:selected{background-color:#d9e4ff;color:#000000;}"
    "QListView::item:disabled{color:#a1a5b5;}"
    "QListView::indicator{width:16px;height:16px;}"
    "QListView::indicator:checked{image: url(:/res/res/checkbox_active.png);}"
    "QListView::indicator:unchecked{image: url(:/res/res/checkbox_default.png);}"
    "QListView::indicator:disabled{image: url(:/res/res/checkbox_disable.png);}";
// %1: the bar's width in pixels; %2: the handle's right margin.
static const char* const SCROLLBAR_V_STYLE =
    "QScrollBar:vertical{background:transparent;width:%1px;border-radius:4px;}"
    "QScrollBar::handle:vertical{background:#a1a5b5;border-radius:3px;min-height:133px;max-width:6px;"
    "margin:0px %2px 0px 8px;}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}";

namespace kovrel::widgets {

// The flat frames' title-bar buttons (close, minimise): transparent, tinted under the mouse and when pressed.
inline const char* const kFlatTitleButtonStyle =
    "QPushButton{background:transparent;border:none;}"
    "QPushButton:hover{background-color:#F6F9FF;}"
    "QPushButton:pressed{background-color:#ECF1FA;}";

}  // namespace kovrel::widgets
