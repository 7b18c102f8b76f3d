// Style sheets of the main window, one named constant per look.
#pragma once

// The central widget and what it holds; %1 is the corner radius in pixels (0 or 16).
static const char* const MAIN_STYLE =
    "#menuFrame QToolButton, #menuFrame QPushButton, #templateBox, #settingBtn{color: #000000;font-size: 14px;"
    "font-family: \"Noto Sans CJK SC\";font-weight: 350;}"
    "#MainWindowWidget{background-color: #ffffff;border: 2px solid #b8bfcc;border-radius: %1px;}"
    "#MainWindowWidget QWidget{color: #000000;}"
    "#titleFrame{padding: 8px 12px 8px 24px;border-top-left-radius: %1px;border-top-right-radius: %1px;"
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #fafaff, stop:0.3757 #e9efff, "
    "stop:0.7597 #fff0ee, stop:1 #f1f2f9);}"
    "#leftFrame{background-color: #f3f6ff;border-bottom-left-radius: %1px;}"
    "#leftList{border: none;background: transparent;padding-left: 24px;}"
    "#bottomFrame{padding: 12px 0px 12px 16px;}"
    "#rightFrame{padding: 8px;background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #eff0f8, stop:1 #fff);}"
    "#rightFrame QPushButton{min-width: 40px;min-height: 40px;border-radius: 8px;}"
    "#rightFrame QPushButton:hover{background-color: #dfe6f4;}"
    "#rightFrame QPushButton:pressed{background-color: #cedfff;}"
    "#pageFrame QPushButton{border-radius: 4px;}"
    "#pageFrame QPushButton:hover{background-color: #eaf1fd;}"
    "#pageFrame QPushButton:pressed{background-color: #e2ecfc;}"
    "#firstBtn{image: url(:/res/res/gotofirst_default.png);}"
    "#firstBtn:disabled{image: url(:/res/res/gotofirst_disable.png);}"
    "#previousBtn{image: url(:/res/res/previous_default.png);}"
    "#previousBtn:disabled{image: url(:/res/res/previous_disable.png);}"
    "#nextBtn{image: url(:/res/res/next_default.png);}"
    "#nextBtn:disabled{image: url(:/res/res/next_disable.png);}"
    "#lastBtn{image: url(:/res/res/gotolast_default.png);}"
    "#lastBtn:disabled{image: url(:/res/res/gotolast_disable.png);}";

// The tool bar.
static const char* const MAIN_MENU_STYLE =
    "#menuFrame{padding: 0px 16px 4px 16px;border-bottom: 1px solid #dbdee4;"
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #fafaff, stop:0.3757 #e9efff, "
    "stop:0.7597 #fff0ee, stop:1 #f1f2f9);}"
    "#menuFrame QToolButton{min-width: 64px;border: none;border-radius: 4px;background-repeat: no-repeat;"
    "background-position: top center;padding-top: 40px;padding-bottom: 4px;}"
    "#menuFrame QToolButton:hover{background-color: #ffffff;}"
    "#menuFrame QToolButton:pressed{background-color: #e2ecfc;}"
    "#menuFrame QToolButton:disabled{color: #a1a5b5;}"
    "#spliter1, #spliter2{background-color: #d1dcf5;min-width: 1px;max-width: 1px;}";

// The push button of the rotate-all menu.
static const char* const MAIN_ROTATEALL_BTN_STYLE =
    "QPushButton{qproperty-icon: url(:/res/res/more2.png) normal, url(:/res/res/spin_down_disable.png) disabled;"
    "background-image: url(:/res/res/rotate_default.png);background-repeat: no-repeat;"
    "background-position: top center;border: none;border-radius: 4px;padding: 40px 4px 4px 4px;"
    "color: #000000;font-size: 14px;font-weight: 350;}"
    "QPushButton:hover{background-color: #ffffff;}"
    "QPushButton:pressed{background-color: #e2ecfc;background-image: url(:/res/res/rotate_pressed.png);}"
    "QPushButton:disabled{color: #a1a5b5;background-image: url(:/res/res/rotate_disable.png);}";

// The pop-up lists of the rotate-all menu and of the template drop-down.
static const char* const MAIN_LISTVIEW_STYLE =
    "QListView{outline: none;background-color: #ffffff;border-radius: 4px;}"
    "QListView::item{height: 32px;font-size: 12px;padding-left: 7px;border: none;border-radius: 4px;}"
    "QListView::item:hover{background-color: #ecf1fa;color: #000000;}"
    "QListView::item:selected{background-color: #d9e4ff;color: #000000;}"
    "QListView::item:disabled{color: #a1a5b5;}"
    "QScrollBar:vertical{background: #ffffff;width: 14px;}"
    "QScrollBar::handle:vertical{background: #a1a5b5;border-radius: 3px;max-width: 6px;margin: 0px 4px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}";

// The template drop-down's button.
static const char* const MAIN_COMBOBOX_BTN_STYLE =
    "QPushButton{qproperty-icon: url(:/res/res/combobox_default.png) normal, "
    "url(:/res/res/combobox_disable.png) disabled;background-color: #ffffff;border-radius: 4px;"
    "text-align: left;font-size: 14px;padding: 5px 8px;min-width: 174px;max-width: 174px;"
    "min-height: 22px;max-height: 22px;}";

// The page list's vertical scroll bar.
static const char* const MAIN_VSCROLLBAR_STYLE =
    "QScrollBar:vertical{background: transparent;width: 24px;margin-left: 2px;padding: 0px 8px;}"
    "QScrollBar::handle:vertical{background: rgb(161, 165, 181);border-radius: 3px;max-width: 6px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{background: transparent;}";

// The preview's scroll bars.
static const char* const MAIN_PREVIEW_VSCROLLBAR_STYLE =
    "QScrollBar:vertical{background: #e4e8f3;width: 24px;margin-left: 2px;padding: 0px 8px;}"
    "QScrollBar::handle:vertical{background: rgb(161, 165, 181);border-radius: 3px;max-width: 6px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{background: #e4e8f3;}";
// The 6 px thumb is centred by margins here, where the vertical bar uses padding: 8 above, 6 for
// the handle and 8 below make up the 22 px height, so a change to one of these numbers needs a
// matching change in the others. The vertical bar reaches the same thumb from 24 px less a 2 px
// left margin and twice 8 px of padding. A radius of 3 px is half the thumb's thickness and gives
// it round ends. Zero-width line buttons remove the arrows, and the page areas repeat the track
// colour, which the corner style also uses, so bars and corner read as one surface.
static const char* const MAIN_PREVIEW_HSCROLLBAR_STYLE =
    "QScrollBar:horizontal{background: #e4e8f3;height: 22px;}"
    "QScrollBar::handle:horizontal{background: rgb(161, 165, 181);border-radius: 3px;max-height: 6px;"
    "margin: 8px 0px;}"
    "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal{width: 0px;}"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal{background: #e4e8f3;}";

// The caption above the page list.
static const char* const MAIN_SCANNED_PAGE_STYLE =
    "#scannedPage{padding: 5px 24px;font-size: 14px;min-width: 208px;min-height: 22px;"
    "border-bottom: 1px solid #dbdee4;}";

// The corner between the preview's two scroll bars.
static const char* const MAIN_PREVIEW_CORNER_STYLE = "background-color: #e4e8f3;";
