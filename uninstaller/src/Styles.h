// Style sheets of the uninstaller's window, pages and message box.
#pragma once

namespace uninstall_style {

// Red filled button (continue, complete).
inline const char* const kRedFilledButton =
    "QPushButton{background-color:rgba(210,35,42,1);border:none;border-radius:4px;font-size:16px;color:#FFFFFF;"
    "font-family:\"思源黑体 CN\";}"
    "QPushButton:hover{background-color:rgba(255,88,98,1);}"
    "QPushButton:pressed{background-color:rgba(174,27,35,1);}";

// Red outline button (uninstall, enabled).
inline const char* const kRedOutlineButton =
    "QPushButton{background-color:#FFFFFF;border:1px solid rgba(210,35,42,1);border-radius:4px;font-size:16px;"
    "color:rgba(210,35,42,1);font-family:\"思源黑体 CN\";}"
    "QPushButton:hover{border-color:rgba(255,88,98,1);color:rgba(255,88,98,1);}"
    "QPushButton:pressed{border-color:rgba(174,27,35,1);color:rgba(174,27,35,1);}";

// The uninstall button while no queue is chosen.
inline const char* const kRedOutlineButtonDisabled =
    "QPushButton{background-color:#FFFFFF;border:1px solid rgba(210,35,42,50%);border-radius:4px;font-size:16px;"
    "color:rgba(210,35,42,50%);font-family:\"思源黑体 CN\";}";

// Confirm button of the message box.
inline const char* const kConfirmButton =
    "QPushButton{background-color:rgba(210,33,43,1);border:none;border-radius:2px;font-size:12px;color:#FFFFFF;"
    "font-family:\"思源黑体 CN\";}"
    "QPushButton:hover{background-color:rgba(255,88,98,1);}"
    "QPushButton:pressed{background-color:rgba(174,27,35,1);}";

inline const char* const kTable =
    "QTableWidget{border:1px solid rgb(232,234,236);border-radius:2px;font-size:12px;background-color:#FCFDFF;"
    "font-family:\"思源黑体 CN\";}"
    "QTableWidget::item{border-bottom:1px solid #E8EAEC;}"
    "QTableWidget::item:selected{background-color:rgba(226,238,255,1);color:rgba(51,51,51,1);}";

inline const char* const kTableHeader =
    "QHeaderView::section{font-size:14px;font-weight:300;background-color:#E2EEFF;border:none;height:32px;"
    "font-family:\"思源黑体 CN\";}";

inline const char* const kScrollBar =
    "QScrollBar:vertical{background:transparent;width:22px;}"
    "QScrollBar::handle:vertical{background:#A1A5B5;min-height:160px;border-radius:3px;margin:8px;}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;border:none;background:none;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}";

// Check boxes of the queue table, with our own pictures.
inline const char* const kCheckBox =
    "QCheckBox::indicator{width:16px;height:16px;}"
    "QCheckBox::indicator:checked{image:url(:/icon/icon/icon_choosed_win.png);}"
    "QCheckBox::indicator:unchecked{image:url(:/icon/icon/icon_unchoosed_win.png);}";

inline const char* const kTipText = "font-family:\"思源黑体 CN\";font-size:14px;color:rgba(51,51,51,1);";
inline const char* const kStatusText = "font-family:\"思源黑体 CN\";font-size:14px;color:rgba(51,51,51,1);";
inline const char* const kSuccessText =
    "font-family:\"思源黑体 CN\";font-size:20px;font-weight:400;color:rgba(39,39,39,1);";
inline const char* const kMessageText = "font-family:\"思源黑体 CN\";font-size:12px;color:rgba(51,51,51,1);";
inline const char* const kTitleText = "font-family:\"思源黑体 CN\";color:rgba(51,51,51,1);";

// Dimming layer over the main window while a message box is open.
inline const char* const kLayer = "background-color: rgba(0, 0, 0, 25%);border-radius: 0px;";

// Progress bar of the run page, and the blue frame around it.
inline const char* const kProgressBar =
    "QProgressBar{background-color:#FFFFFF;border:none;}"
    "QProgressBar::chunk{background-color:#69A2EE;width:12px;}";
inline const char* const kProgressFrame = "border:1px solid rgba(105,162,238,1);";

inline const char* const kWindowBackground = "QMainWindow{background-color:rgba(225,225,225,255);}";
// White areas: the page stack and the two areas of the message box (not their children).
inline const char* const kWhitePages = "QStackedWidget#stackedWidget{background-color:#FFFFFF;}";
inline const char* const kWhiteBoxAreas = "QWidget#widget,QWidget#widget_2{background-color:#FFFFFF;}";
inline const char* const kTitleBarBackground = "background-color:#FFFFFF;border-bottom:1px solid #EDEDED;";
inline const char* const kMessageBoxBackground = "QDialog{background-color:#EDEDED;border:1px solid #EDEDED;}";

}  // namespace uninstall_style
