// Style sheets of the scan-settings panel, one named constant per look.
#pragma once

// The four adjustment sliders.
static const char* const SliderStyle =
    "QSlider::groove:horizontal{background:#FFFFFF;height:8px;border-radius:4px;}"
    "QSlider::handle:horizontal{background:rgb(89, 136, 255);width:16px;height:8px;margin-top:-4px;"
    "margin-bottom:-4px;border-radius:8px;}"
    "QSlider::handle:horizontal:disabled{background:#A1A5B5;}"
    "QSlider::sub-page:horizontal{background:rgb(165, 190, 255);border-radius:3px;}"
    "QSlider::add-page:horizontal{background:rgb(236, 241, 250);border-radius:3px;}"
    "QSlider::sub-page:horizontal:disabled{background:#DBDEE4;}"
    "QSlider::add-page:horizontal:disabled{background:rgb(236, 241, 250);}"
    "QWidget:disabled{color:#827E7E;}";

// Every check box of the panel.
static const char* const CheckBoxStyle =
    "QCheckBox{font-size:14px;}"
    "QCheckBox:disabled{color:#A1A5B5;}"
    "QCheckBox::indicator{width:14px;height:14px;border:1px solid #DBDEE4;border-radius:4px;}"
    "QCheckBox::indicator:disabled{width:16px;height:16px;border:none;image:url(:/res/res/checkbox_disable.png);}"
    "QCheckBox::indicator:checked{width:16px;height:16px;border:none;image:url(:/res/res/checkbox_active.png);}";

// The OK button.
static const char* const CorrectBtnStyle =
    "QPushButton{border:none;color:#FFFFFF;font-size:14px;background-color:#D2212B;border-radius:4px;}"
    "QPushButton:hover{background-color:#FF5862;}"
    "QPushButton:pressed{background-color:#B11D29;}";

// Restore defaults, preview, delete template and the whitening settings button.
static const char* const DefPushBtnStyle =
    "QPushButton{border:none;color:#000000;background-color:#ECF1FA;border-radius:4px;height:32px;font-size:14px;}"
    "QPushButton:hover{background-color:#F4F8FF;}"
    "QPushButton:disabled{color:#A1A5B5;background-color:#ECF1FA;}"
    "QPushButton:pressed{background-color:#D1DCF5;}";

// Scan and save-as.
static const char* const SaveTempBtnStyle =
    "QPushButton{border:none;color:#D2212B;background-color:#FFD1D1;border-radius:4px;height:32px;font-size:14px;}"
    "QPushButton:hover{background-color:#FFDBDB;}"
    "QPushButton:pressed{background-color:#F9B8B8;}";

// The scrolling parameter area.
static const char* const ParaWidgetStyle = "#scrollAreaWidgetContents{background-color:#FFFFFF;border:none;}";

// The basic and advanced page tabs.
static const char* const BasicSetUpBtnStyle =
    "QPushButton{border:none;background-color:#FFFFFF;font-weight:normal;font-size:14px;}"
    "QPushButton:checked{color:#D2212B;font-weight:bold;}";

// The row of the page tabs.
static const char* const NaviWidgetStyle = "#navigationWidget{border-bottom:1px solid #DBDEE4;}";

// The image, page and device tabs of the advanced page.
static const char* const AdvNaviWidgetStyle =
    "QPushButton{background-color:rgb(236, 241, 250);color:#000000;border:none;height:32px;border-radius:4px;"
    "font-size:14px;}"
    "QPushButton:checked{background-color:#FFFFFF;}"
    "QPushButton:hover{background-color:#F4F8FF;}"
    "QPushButton:checked:hover{background-color:#FFFFFF;}"
    "QPushButton:disabled{color:#A1A5B5;}"
    "#advanceNavigationWidget{background-color:rgb(236, 241, 250);border-radius:4px;}";

// The number boxes of the device page.
static const char* const SpinBoxStyle =
    "QSpinBox{background-color:rgb(236, 241, 250);border-radius:4px;height:32px;font-size:14px;}"
    "QSpinBox::up-button{border:none;width:12px;margin-right:6px;margin-top:3px;}"
    "QSpinBox::down-button{border:none;width:12px;margin-right:6px;margin-bottom:3px;}"
    "QSpinBox::up-arrow{image:url(:/res/res/spin_up_default.png);}"
    "QSpinBox::up-arrow:disabled{image:url(:/res/res/spin_up_disable.png);}"
    "QSpinBox::down-arrow{image:url(:/res/res/spin_down_default.png);}"
    "QSpinBox::down-arrow:disabled{image:url(:/res/res/spin_down_disable.png);}";

// The scaling percentage, without arrow buttons.
static const char* const imageScaleBoxStyle =
    "QSpinBox::up-button,QSpinBox::down-button{width:0px;}"
    "QSpinBox:disabled{color:#827E7E;}"
    "QSpinBox{background-color:rgb(236, 241, 250);border-radius:4px;}";
