// UI string tables of the scanner application: texts by key, option value texts and scan status texts.
#include "Util/Translate.h"

#include <QtGlobal>

#include "Common/TextKeys.h"
#include "Util/Logger.h"

namespace {

// One row of the key table: a key and its Chinese source text (UTF-8).
struct KeyText {
    // The number of a kovrel::StrEnum value, cast in initAllString. Rows are found by this number
    // and not by their position, so the gap before 430 shifts nothing. Keys must be unique, since
    // a second row with the same key would replace the first in the map.
    int key;
    // Markers such as %1 are stored as they are, and getString returns them unfilled: the caller
    // of key 326 has to supply five arguments. Different keys may share a text, as 228 and 249 do,
    // so a key cannot be recovered from its text.
    const char* text;
};

// Keys 426 to 429 have no text.
const KeyText kKeyTexts[] = {
    {0, "扫描仪"},
    {1, "扫描模板"},
    {2, "扫描"},
    {3, "NULL"},
    {4, "照片、图像等"},
    {5, "包含文本的文档"},
    {6, "彩色文档"},
    {7, "一般用途"},
    {8, "稿台"},
    {9, "分离扫描"},
    {10, "分离扫描(双面)"},
    {11, "文档进纸器"},
    {12, "文档进纸器(自动双面)"},
    {13, "真彩色"},
    {14, "灰度"},
    {15, "黑白"},
    {16, "75  dpi"},
    {17, "100 dpi"},
    {18, "150 dpi"},
    {19, "200 dpi"},
    {20, "300 dpi"},
    {21, "400 dpi"},
    {22, "500 dpi"},
    {23, "600 dpi"},
    {24, "1200 dpi"},
    {25, "A4"},
    {26, "A4 长边"},
    {27, "A5"},
    {28, "A5 长边"},
    {29, "JIS B5"},
    {30, "JIS B5 长边"},
    {31, "JIS B6"},
    {32, "JIS B6 长边"},
    {33, "ISO B5"},
    {34, "ISO B5 长边"},
    {35, "B6"},
    {36, "B6 长边"},
    {37, "自动尺寸"},
    {38, "自定义尺寸1"},
    {39, "自定义尺寸2"},
    {40, "全稿台"},
    {41, "Letter"},
    {42, "Letter 长边"},
    {43, "Legal"},
    {44, "Car"},
    {45, "Folio"},
    {46, "A6"},
    {47, "A6 长边"},
    {48, "8K"},
    {49, "16K"},
    {50, "16K 长边"},
    {51, "32K"},
    {52, "32K 长边"},
    {53, "Big16K"},
    {54, "Big16K 长边"},
    {55, "Big32K"},
    {56, "Big32K 长边"},
    {57, "Postcard"},
    {58, "Postcard 长边"},
    {59, "4x6 Inch"},
    {60, "4x6 Inch 长边"},
    {61, "11x14 Inch"},
    {62, "Quarto"},
    {63, "Quarto 长边"},
    {64, "ENV_MONARCH"},
    {65, "ENV_MONARCH 长边"},
    {66, "ENV_DL"},
    {67, "ENV_DL 长边"},
    {68, "ENV_C5"},
    {69, "ENV_C5 长边"},
    {70, "ENV_C6"},
    {71, "ENV_C6 长边"},
    {72, "ENV_10"},
    {73, "ENV_10 长边"},
    {74, "ENV_LongSize"},
    {75, "扫描来源"},
    {76, "色彩模式"},
    {77, "分辨率"},
    {78, "原稿方向"},
    {79, "翻页方向"},
    {80, "文字向上"},
    {81, "文字向左"},
    {82, "文字向右"},
    {83, "文字向下"},
    {84, "左翻页"},
    {85, "右翻页"},
    {86, "上翻页"},
    {87, "下翻页"},
    {88, "扫描区域"},
    {89, "图像缩放"},
    {90, "原点(x)"},
    {91, "原点(y)"},
    {92, "宽(w)"},
    {93, "高(h)"},
    {94, "设置"},
    {95, "确定"},
    {96, "取消"},
    {97, "完成"},
    {98, "文档进纸器(手动双面)"},
    {99, "正在扫描..."},
    {100, "已扫描的项目"},
    {101, "添加"},
    {102, "删除"},
    {103, "批次"},
    {104, "缩放"},
    {105, "旋转"},
    {106, "编辑"},
    {107, "信息"},
    {108, "发送"},
    {109, "最小"},
    {110, "最大"},
    {111, "全部逆时针旋转90度"},
    {112, "全部顺时针旋转90度"},
    {113, "全部删除"},
    {114, "图像尺寸"},
    {115, "数据大小(未压缩)"},
    {116, "停止扫描"},
    {117, "重设"},
    {118, "调整"},
    {119, "曝光"},
    {120, "对比度"},
    {121, "亮度"},
    {122, "选择扫描仪"},
    {123, "名称"},
    {124, "地址"},
    {125, "USB搜索"},
    {126, "网络搜索"},
    {127, "清空"},
    {128, "伽马值"},
    {129, "阈值"},
    {130, "多流输出"},
    {131, "图像合并"},
    {132, "合并大小"},
    {133, "图像拆分"},
    {134, "原文档页面顺序"},
    {135, "主动性"},
    {136, "确定要删除吗?"},
    {137, "确定要全部删除吗?"},
    {138, "请先选择扫描仪"},
    {139, "扫描仪未连接，请检查电源是否开启，或USB连接是否正常，或网络连接是否正常。"},
    {140, "扫描仪未连接"},
    {141, "扫描仪连接中断，请重启扫描任务。"},
    {142, "扫描仪连接中断"},
    {143, "扫描仪忙。"},
    {144, "打印机的扫描功能被禁用，请在打印机面板设置开启扫描功能"},
    {145, "扫描仪忙"},
    {146, "文档进纸器无文档。"},
    {147, "文档进纸器无文档"},
    {148, "扫描仪平板无文档。"},
    {149, "扫描仪平板无文档"},
    {150, "请将证件的背面放置在稿台上，点击“继续”"},
    {151, "当前扫描中包含空白页！"},
    {152, "文档进纸器卡纸。"},
    {153, "文档进纸器卡纸"},
    {154, "文档进纸器上盖打开。"},
    {155, "文档进纸器上盖打开"},
    {156, "扫描仪内部故障，请尝试重启设备或联系客服。"},
    {157, "扫描仪内部故障"},
    {158, "内存或磁盘空间不足，请释放后，重启扫描任务。"},
    {159, "内存或磁盘空间不足"},
    {160, "扫描仪未就绪。"},
    {161, "扫描仪未就绪"},
    {162, "未知错误。"},
    {163, "未知错误"},
    {164, "全部旋转180度"},
    {165, "位置"},
    {166, "格式"},
    {167, "保存"},
    {168, "无扫描图像，请先进行扫描。"},
    {169, "其他..."},
    {170, "BMP"},
    {171, "PNG"},
    {172, "JPEG"},
    {173, "PDF"},
    {174, "TIFF"},
    {175, "文件夹"},
    {176, "打印机"},
    {177, "保存图片"},
    {178, "正在旋转，请稍候..."},
    {179, "凯沃扫描应用软件(安全机)"},
    {180, "第 %1 页"},
    {181, "凯沃扫描应用软件"},
    {182, "选择保存位置"},
    {183, "图片保存完毕"},
    {184, "文件目录不存在，请重新选择保存位置"},
    {185, "图片未保存，确定要退出吗？"},
    {186, "横向扫描"},
    {187, "请检查文档进纸器是否有文档，或是否堵塞，或是否上盖打开。"},
    {188, "A3"},
    {189, "程序已经运行"},
    {190, "正在扫描，请先停止扫描。"},
    {191, "请清理文档进纸器并重新放纸。"},
    {192, "与扫描仪通信发生错误，请重新扫描。"},
    {193, "重张进纸，请分离纸张并重新扫描。"},
    {194, "重张进纸"},
    {195, "连接扫描仪失败，请重新连接或尝试重启扫描仪。"},
    {196, "正在保存中，请稍候..."},
    {197, "参数设置错误，请重新设置并扫描。"},
    {198, "参数设置错误"},
    {199, "卡片"},
    {200, "自动检测"},
    {201, "OFD"},
    {202, "自动"},
    {203, "文件%1已经存在"},
    {204, "覆盖"},
    {205, "将此操作应用到所有文件"},
    {206, "将所有图片合并到一个PDF文件"},
    {207, "保存后自动打开图像文件夹"},
    {208, "恢复默认值"},
    {209, "全选"},
    {210, "创建文件失败，请检查是否权限不足。\r\n"},
    {211, "创建文件失败"},
    {212, "没有选择图片，请选择图片后保存"},
    {213, "关闭"},
    {214, "平板上盖打开。"},
    {215, "平板上盖打开"},
    {216, "未选择扫描设备，请先选择一个扫描设备。"},
    {217, "未选择扫描设备"},
    {218, "将所有图片合并到一个OFD文件"},
    {219, "搜索扫描仪"},
    {220, "手动输入扫描仪IP地址"},
    {221, "IP(v4)地址"},
    {222, "IP(v6)地址"},
    {223, "主机名"},
    {224, "输入的IP地址不正确"},
    {225, "无法解析主机名"},
    {226, "磁盘空间不足，无法开始扫描"},
    {227, "内存不足，无法开始扫描"},
    {228, "作业被取消"},
    {229, "作业已经在设备端被取消"},
    {230, "软件取消扫描"},
    {231, "双向认证失败"},
    {232, "安全认证没有通过"},
    {233, "隔离设备接入， 扫描禁用"},
    {234, "传递参数为空指针"},
    {235, "目录或文件路径无效或不存在"},
    {236, "文档进纸器取纸失败"},
    {237, "已经到文件结束位置"},
    {238, "扫描仪唤醒中"},
    {239, "手动双面扫描，等着用户操作"},
    {240, "手动双面扫描结束"},
    {241, "将要开始传输图像数据"},
    {242, "当前页图像数据结束"},
    {243, "扫描结束"},
    {244, "不支持操作或设置"},
    {245, "图像处理失败"},
    {246, "ADF混合(自动尺寸)扫描不支持纸型或文档进纸器没有夹紧"},
    {247, "不支持扫描来源为ADF"},
    {248, "jpeg文件损坏"},
    {249, "作业被取消"},
    {250, "数据清除中..."},
    {251, "去黑边"},
    {252, "抹白"},
    {253, "显示原图"},
    {254, "不支持该规格，请更改扫描参数设置"},
    {255, "手动选择"},
    {256, "保留原大小"},
    {257, "无"},
    {258, "开"},
    {259, "关"},
    {260, "图像模式"},
    {261, "文件"},
    {262, "文本模式"},
    {263, "模糊"},
    {264, "更模糊"},
    {265, "锐利"},
    {266, "边缘强调"},
    {267, "孤立像素"},
    {268, "依多数原则"},
    {269, "扫描设置"},
    {270, "像素"},
    {271, "毫米"},
    {272, "英寸"},
    {273, "预览"},
    {274, "正在进行初始化..."},
    {275, "更锐利"},
    {276, "拆分为2页"},
    {277, "拆分为3页"},
    {278, "正面在上"},
    {279, "正面在下"},
    {280, "正面在左"},
    {281, "正面在右"},
    {282, "正在删除，请稍候..."},
    {283, "* "},
    {284, "名称已经存在，您是否需要覆盖当前模板，\r\n如果是，请点击确定，如果不是，请点击取消！"},
    {285, "保存模板名称"},
    {286, "删除模板"},
    {287, "输入的名称不合法.字符中不能包含\n下列字符：\\ /:*?\x22<>|：？!,;.'，；。‘’“”！ 请更改后重试！"},
    {288, "最长支持30个字"},
    {289, "输入的名称不合法,字符中不能包含下列字符：\\\\/:*?\x22<>|，请更改后重试！"},
    {290, "输入的值不合法，请重新输入！"},
    {291, "基本设置"},
    {292, "高级设置"},
    {293, "图像"},
    {294, "页面"},
    {295, "设备设置"},
    {296, "* 与预定义模板名称重复，预定义模板不可覆盖，请重新命名。"},
    {297, "您确定要删除当前自定义模板吗？"},
    {298, "当前设置发生更改，是否将更改另存为模板？"},
    {299, "当前设置发生更改，是否将更改另存为模板？不保存则只在当前次扫描生效"},
    {300, "更改这个选项要求重新扫描以使预览图像反映您的设置。要重新扫描吗？"},
    {301, "主要"},
    {302, "多个"},
    {303, "红色"},
    {304, "绿色"},
    {305, "蓝色"},
    {306, "橙色"},
    {307, "橙色和红色"},
    {308, "单位"},
    {309, "裁剪"},
    {310, "拖动"},
    {311, "放大"},
    {312, "缩小"},
    {313, "清除"},
    {314, "预览图像会被清除，确定或取消？"},
    {315, "最佳"},
    {316, "更好"},
    {317, "草稿"},
    {318, "良好"},
    {319, "高级"},
    {320, "扫描文件出现错误，请重新扫描！"},
    {321, "点击恢复默认值后，当前所有扫描设置都将重置，是否确定？"},
    {322, "TXT(OCR)"},
    {323, "可搜索PDF(OCR)"},
    {324, "将所有图片合并到一个可搜索PDF文件"},
    {325, "将所有图片合并到一个TXT文件"},
    {326, "设置的手动扫描区域不合法，请重新设置！\r\n手动选择的扫描区域，宽度和高度的最小值不能小于(%1%5, %2%5), 最大值与原点坐标（x+w, y+h)相加不能大于(%3%5, %4%5)。"},
    {327, "英语"},
    {328, "中文"},
    {329, "英语和中文"},
    {330, "OCR识别语言"},
    {331, "保存失败！请重新扫描或者保存。"},
    {332, "压缩品质"},
    {333, "噪点优化"},
    {334, "转换质量"},
    {335, "图像类型"},
    {336, "滤镜"},
    {337, "去背景"},
    {338, "调节模式"},
    {339, "OCR失败！请检查您的tesseract以及语言库是否安装成功。"},
    {340, "扫描图像列表(可通过拖动调整顺序)"},
    {341, "保存后自动删除临时图像文件"},
    {342, "日志"},
    {343, "帮助"},
    {344, "一般信息"},
    {345, "扫描日志"},
    {346, "恢复默认值要求重新扫描以使预览图像反映您的设置。要重新扫描吗？"},
    {347, "用于OCR的扫描"},
    {348, "模板最多只能存放15个！"},
    {349, "操作被取消，请重新扫描或者保存！"},
    {350, "正在扫描预览中，请稍候..."},
    {351, "选定扫描区域(%1)"},
    {352, "*保存为可搜索PDF(OCR)或者TXT(OCR)的时候，OCR和保存动作会在后台运行，\n保存完成后会弹出提示，请耐心等待或者进行其他操作"},
    {353, "正在预览或者取消中，请稍后在关闭。"},
    {354, "正常"},
    {355, "请输入合并的文件名！"},
    {356, "警告"},
    {357, "USB读取超时，请重新扫描。"},
    {358, "单流"},
    {359, "彩色+灰阶"},
    {360, "彩色+黑白"},
    {361, "彩色+灰阶+黑白"},
    {362, "灰阶+黑白"},
    {363, "多流"},
    {364, "帮助文件打开错误或者不存在！"},
    {365, "手动"},
    {366, "正反面合并"},
    {367, "2合1"},
    {368, "4合1"},
    {369, "9合1"},
    {370, "合并图像失败!"},
    {371, "保存文件"},
    {372, "小册子拆分"},
    {373, "正在加载..."},
    {374, "*图像拆分中的小册子拆分需选择文档进纸器(自动双面)，请将封面朝上放置原稿，扫描完成后，页面顺序将重新排序。"},
    {375, "*图像拆分需要将扫描区域设置为自动检测。图像拆分中的小册子拆分需选择文档进纸器(自动双面)，请将封面朝下放置原稿，扫描完成后，页面顺序将重新排序。"},
    {376, "从左到右"},
    {377, "从右到左"},
    {378, "从上到下"},
    {379, "从下到上"},
    {380, "*图像合并只支持来源为文档进纸器。图像合并中的正反面合并需选择文档进纸器(自动双面)、扫描区域为自动检测。其他合并方式不支持自动双面。"},
    {381, "*图像合并只支持来源为文档进纸器，不支持来源自动、稿台和文档进纸器(自动双面)。"},
    {382, "当前扫描中包含空白页！"},
    {383, "图文模式"},
    {384, "是否以当前设置进行扫描插入操作？\n点击【设置】，弹出设置和预览对话框。\n点击【确定】，直接扫描。 \n点击【取消】，取消当前操作。"},
    {385, "Big 16K"},
    {386, "Big 16K长边"},
    {387, "1/3 A4"},
    {388, "未检测到原件尺寸，请开合平板盖"},
    {389, "清除数据"},
    {390, "数据清除完成"},
    {391, "隔离设备接入，扫描禁用"},
    {392, "成功"},
    {393, "失败"},
    {394, "文件名"},
    {395, "用户名"},
    {396, "文件格式"},
    {397, "存储位置"},
    {398, "扫描单次作业页数"},
    {399, "扫描时间"},
    {400, "扫描结果"},
    {401, "安全认证没有通过"},
    {402, "选择的路径没有写入权限，请选择其它路径。"},
    {403, "内存地址"},
    {404, "内存大小"},
    {405, "操作"},
    {406, "释放"},
    {407, "临时文件路径"},
    {408, "文件大小"},
    {409, "去空白页"},
    {410, "Halftone"},
    {411, "JIS B4"},
    {412, "JIS B4 长边"},
    {413, "JIS B6"},
    {414, "Statement"},
    {415, "Statement 长边"},
    {416, "Invioce"},
    {417, "Invioce 长边"},
    {418, "Executive"},
    {419, "Executive 长边"},
    {420, "Tabloid"},
    {421, "Ledger"},
    {422, "SRA3"},
    {423, "Oficio"},
    {424, "*去空白页、多流输出、图像拆分、图像合并功能不支持预览。"},
    {425, "*去空白页、文本方向识别、多流输出、图像拆分、图像合并功能不支持实时预览。"},
    {430, "*多流输出、图像合并、图像拆分功能均需设置压缩模式为无，且此三项功能互斥，只能同时选择其中一项。"},
    {431, "*多流输出、图像合并、图像拆分功能互斥，只能同时选择其中一项。"},
    {432, "将所有图片合并到一个TIFF文件"},
    {433, "确定应用对当前图像的抹白处理效果吗？"},
    {434, "区域内抹白"},
    {435, "区域外抹白"},
    {436, "上边"},
    {437, "下边"},
    {438, "右边"},
    {439, "左边"},
    {440, "抹白设置"},
    {441, "边界设置"},
    {442, "非bmp格式不支持抹白功能。"},
    {443, "扫描功能已经被锁定，请联系管理员解锁后，在重新发起扫描作为业"},
};

// Builds a map from a value-to-key table, taking each text from the key table.
template <typename Enum, std::size_t N>
QMap<Enum, QString> buildMap(const Translate& tr, const kovrel::TextKey (&table)[N])
{
    // N is deduced from the array, so a row added to a table is picked up without a count to
    // maintain. Enum cannot be deduced, because the rows hold plain values that are cast below;
    // the caller must name the type that belongs to the table.
    QMap<Enum, QString> map;
    // If a value occurs twice in a table, the later row wins. A row whose key has no text still
    // gets an entry, with an empty string.
    for (std::size_t i = 0; i < N; ++i)
        map.insert(static_cast<Enum>(table[i].value), tr.getString(static_cast<kovrel::StrEnum>(table[i].key)));
    return map;
}

// Enum is deduced from both arguments, so asking a map with a value of another scoped enumeration
// does not compile. A value missing from the map gives an empty string, with no log record and no
// new entry.
template <typename Enum>
QString lookup(const QMap<Enum, QString>& map, Enum value)
{
    return map.value(value);
}

}  // namespace

// A null pointer is set before any constructor of a static object runs, so getTrans can tell
// reliably, even that early, whether the object exists.
Translate* Translate::trans = nullptr;

// Built in this order during static initialisation, before main runs.
const QString EmptyStr = QString("");
// Forces construction at start-up instead of at the first lookup. EmptyStr has to come first,
// because the constructor fills its maps through getString, which returns a copy of EmptyStr for a
// key out of range.
Translate* trObj = Translate::getTrans();

// Does not return null. There is no lock around the test and the creation; the call in trObj's
// initialiser normally creates the object before main, and so before threads started from there
// ask for texts.
Translate* Translate::getTrans()
{
    if (trans == nullptr)
        trans = new Translate();
    return trans;
}

// The object has no QObject parent, so no parent deletes it, and the accessors below can use it as
// long as the program runs.
Translate::Translate()
    : QObject(nullptr)
{
    // The order matters: initStrMap takes its texts from the map that initAllString fills. The
    // other way round, getString would find the map empty, treat each key as out of range and
    // leave the option texts blank.
    initAllString();
    initStrMap();
}

Translate::~Translate() = default;

void Translate::initAllString()
{
    // tr() is asked once per row here and the map keeps the result; getString does no translation
    // of its own. When this runs during static initialisation no translator is installed yet, so
    // tr() hands back the Chinese source text.
    for (const KeyText& row : kKeyTexts)
        m_strMap.insert(static_cast<kovrel::StrEnum>(row.key), QObject::tr(row.text));
}

// Turns each table of option values into a map from value to finished text, so that a later lookup
// takes one step and not two. The maps depend only on the key texts and not on each other, so
// their order is free. They hold copies: changing m_strMap afterwards would not reach them until
// this runs again.
void Translate::initStrMap()
{
    using namespace kovrel;
    // The object passes itself along because trans is still null while the constructor runs. Going
    // through GetStr or getTrans here would start constructing a second Translate, and that one a
    // third, without end.
    m_ucrStrMap = buildMap<UnderColorRemoval>(*this, UnderColorRemovalTextKeys);
    m_splitStrMap = buildMap<ImgSplit>(*this, ImgSplitTextKeys);
    m_multiStrMap = buildMap<MultiType>(*this, MultiTypeTextKeys);
    m_mergeStrMap = buildMap<ImgMerge>(*this, ImgMergeTextKeys);
    m_paperStrMap = buildMap<PaperType>(*this, PaperTextKeys);
    // Built by hand because these rows have a type of their own, ResolutionTextKey, which buildMap
    // does not accept. Their value is used as the map key without a cast.
    QMap<Resolution, QString> dpi;
    for (const ResolutionTextKey& row : DpiTextKeys)
        dpi.insert(row.value, getString(static_cast<StrEnum>(row.key)));
    m_dpiStrMap = dpi;
    m_oriDirecStrMap = buildMap<OriDirection>(*this, OriDirectionTextKeys);
    m_flipDirecStrMap = buildMap<FlipDirection>(*this, FlipDirectionTextKeys);
    m_colorModeStrMap = buildMap<ColorMode>(*this, ColorModeTextKeys);
    m_sourceStrMap = buildMap<ScanSrc>(*this, SourceTextKeys);
    m_formatStrMap = buildMap<Format>(*this, FormatTextKeys);
    m_compModeStrMap = buildMap<CompressLevel>(*this, CompressLevelTextKeys);
    m_colorCorrectStrMap = buildMap<ColorCorrect>(*this, ColorCorrectTextKeys);
    m_oriDocSeqStrMap = buildMap<OriDocSeq>(*this, OriDocSeqTextKeys);
    m_noiseStrMap = buildMap<NoiseOPT>(*this, NoiseTextKeys);
    m_adjustModeStrMap = buildMap<AdjustMode>(*this, AdjustModeTextKeys);
    m_filterStrMap = buildMap<FilterType>(*this, FilterTypeTextKeys);
    m_massConvertStrMap = buildMap<MassConvert>(*this, MassConvertTextKeys);
    // The same status has two texts, a message and a title, held in separate maps from separate
    // tables, so a new status needs a row in both. The key table has such pairs, for instance 146
    // and 147, which differ only in the closing full stop.
    m_statusMsgMap = buildMap<ScanStatus>(*this, StatusMessageKeys);
    m_statusTitleMap = buildMap<ScanStatus>(*this, StatusTitleKeys);
}

// Tells two kinds of unknown key apart. One below 0 or above the highest key, such as 444, is
// logged and gives EmptyStr. One inside the range but without a row, such as 427, gives an empty
// string silently. Callers see an empty text in both cases.
QString Translate::getString(kovrel::StrEnum key) const
{
    // lastKey must not be called on an empty map, hence the test. QMap is sorted by key, so the
    // last key is the highest one, now 443, and the limit follows the table when rows are added.
    // With -1 as the limit, an empty map refuses each key.
    const int maxKey = m_strMap.isEmpty() ? -1 : static_cast<int>(m_strMap.lastKey());
    if (static_cast<int>(key) < 0 || static_cast<int>(key) > maxKey) {
        KLOG_INFO("out of m_strMap's range: maxSize:%d, key:%d", maxKey, static_cast<int>(key));
        return EmptyStr;
    }
    // value() returns a default string for a missing key and, unlike operator[] on a map that can
    // be changed, adds no entry.
    return m_strMap.value(key);
}

// Going through getTrans makes this usable even from the static initialisers of other files, since
// the object is created if it does not exist yet.
QString GetStr(kovrel::StrEnum key)
{
    return Translate::getTrans()->getString(key);
}

// This accessor and those after it follow one pattern: fetch the shared object, then look the
// value up in the map that initStrMap built for its type. A value without a row gives an empty
// string and, unlike an out-of-range key in getString, leaves no log record. A new option type
// needs a table of value and key rows, a map filled in initStrMap and an accessor here.
QString GetSourceStr(kovrel::ScanSrc value) { return lookup(Translate::getTrans()->m_sourceStrMap, value); }
QString GetUcrStr(kovrel::UnderColorRemoval value) { return lookup(Translate::getTrans()->m_ucrStrMap, value); }
QString GetSplitStr(kovrel::ImgSplit value) { return lookup(Translate::getTrans()->m_splitStrMap, value); }
QString GetMultiStr(kovrel::MultiType value) { return lookup(Translate::getTrans()->m_multiStrMap, value); }
QString GetMergeStr(kovrel::ImgMerge value) { return lookup(Translate::getTrans()->m_mergeStrMap, value); }
QString GetPaperStr(kovrel::PaperType value) { return lookup(Translate::getTrans()->m_paperStrMap, value); }
QString GetOriDirecStr(kovrel::OriDirection value) { return lookup(Translate::getTrans()->m_oriDirecStrMap, value); }
QString GetFlipDirecStr(kovrel::FlipDirection value) { return lookup(Translate::getTrans()->m_flipDirecStrMap, value); }
QString GetColorModeStr(kovrel::ColorMode value) { return lookup(Translate::getTrans()->m_colorModeStrMap, value); }
QString GetFormatStr(kovrel::Format value) { return lookup(Translate::getTrans()->m_formatStrMap, value); }
QString GetCompModeStr(kovrel::CompressLevel value) { return lookup(Translate::getTrans()->m_compModeStrMap, value); }
QString GetColorCorrectStr(kovrel::ColorCorrect value) { return lookup(Translate::getTrans()->m_colorCorrectStrMap, value); }
QString GetOriDocSeqStr(kovrel::OriDocSeq value) { return lookup(Translate::getTrans()->m_oriDocSeqStrMap, value); }
QString GetNoiseStr(kovrel::NoiseOPT value) { return lookup(Translate::getTrans()->m_noiseStrMap, value); }
QString GetAdjustModeStr(kovrel::AdjustMode value) { return lookup(Translate::getTrans()->m_adjustModeStrMap, value); }
QString GetFilterStr(kovrel::FilterType value) { return lookup(Translate::getTrans()->m_filterStrMap, value); }
QString GetMassConvertStr(kovrel::MassConvert value) { return lookup(Translate::getTrans()->m_massConvertStrMap, value); }
// Reads the one map that initStrMap fills with its own loop; the lookup itself is the same.
QString GetDpiStr(kovrel::Resolution value) { return lookup(Translate::getTrans()->m_dpiStrMap, value); }

// Units have no map of their own: the three keys are written out here, so renumbering 270 to 272
// in the key table means changing this switch as well. Millimetre, for example, takes key 271 and
// gives "毫米".
QString GetUnitStr(kovrel::PaperUnit unit)
{
    // Without a default label, a compiler that checks switches over enumerations can warn when a
    // unit is added but not handled.
    switch (unit) {
    case kovrel::PaperUnit::Millimetre:
        return GetStr(kovrel::StrEnum(271));
    case kovrel::PaperUnit::Inch:
        return GetStr(kovrel::StrEnum(272));
    case kovrel::PaperUnit::Pixel:
        return GetStr(kovrel::StrEnum(270));
    }
    // Reached only by a value outside the three named units, for instance one cast from a number.
    return EmptyStr;
}
