<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Uninstaller is Running</source>
        <translation>卸载工具正在运行</translation>
    </message>
    <message>
        <source>No Permission</source>
        <translation>无权限打开，请使用系统管理员打开</translation>
    </message>
    <message>
        <source>Add kovrel printer</source>
        <translation>%text%</translation>
    </message>
    <message>
        <source>Prinrer Addition Failed</source>
        <translation>打印机添加失败</translation>
    </message>
    <message>
        <source>Getting Prinrer Info</source>
        <translation>正在获取打印机信息，请稍后...</translation>
    </message>
    <message>
        <source>Searching Prinrer Info</source>
        <translation>正在搜索打印机，请稍后...</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Add Printer Tool</source>
        <translation>%text%</translation>
    </message>
</context>
<context>
    <name>AddPrinters</name>
    <message>
        <source>Add Printer</source>
        <translation>添加设备</translation>
    </message>
    <message>
        <source>Auto Search</source>
        <translation>自动查找</translation>
    </message>
    <message>
        <source>Manual Search</source>
        <translation>手动查找</translation>
    </message>
    <message>
        <source>Searching</source>
        <translation>搜索中</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>一键添加</translation>
    </message>
    <message>
        <source>Please select the printer you want to install:</source>
        <translation>请选择您要安装的打印机:</translation>
    </message>
    <message>
        <source>Not Found Printer</source>
        <translation>未发现打印机！</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>Printer Msg</source>
        <translation>打印机信息</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>协议</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口号</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>地址</translation>
    </message>
    <message>
        <source>Invalid address</source>
        <translation>无效或不完整的地址</translation>
    </message>
    <message>
        <source>Not Search Printer</source>
        <translation>无法找到打印机</translation>
    </message>
    <message>
        <source>Searching Printer</source>
        <translation>正在搜索打印机</translation>
    </message>
    <message>
        <source>Select Driver</source>
        <translation>请选择驱动程序:</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>下一步</translation>
    </message>
    <message>
        <source>AppSocket</source>
        <translation>AppSocket/HP JetDirect</translation>
    </message>
    <message>
        <source>Lpd</source>
        <translation>LPD/LPR主机或打印机</translation>
    </message>
    <message>
        <source>Ipp</source>
        <translation>Ipp</translation>
    </message>
    <message>
        <source>Ipps</source>
        <translation>Ipps</translation>
    </message>
</context>
<context>
    <name>AddComplete</name>
    <message>
        <source>Print Test Page</source>
        <translation>打印测试页</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Add Success</source>
        <translation>打印机添加成功！</translation>
    </message>
    <message>
        <source>Installable Options</source>
        <translation>可安装选项</translation>
    </message>
    <message>
        <source>Custom Printer Name</source>
        <translation>自定义打印机名称</translation>
    </message>
    <message>
        <source>Send TestPage Tip</source>
        <translation>已将测试页发送给打印机</translation>
    </message>
    <message>
        <source>Send TestPage Failed</source>
        <translation>测试页发送失败</translation>
    </message>
    <message>
        <source>Option Setting Failed</source>
        <translation>选项设置失败</translation>
    </message>
    <message>
        <source>Names Not Given %1</source>
        <translation>以下名称未能使用：%1</translation>
    </message>
</context>
<context>
    <name>RenamePrinterDialog</name>
    <message>
        <source>Custom Printer</source>
        <translation>自定义打印机名称</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Illegal Character</source>
        <translation>⚠无效输入</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>Dialog</source>
        <translation>卸载工具正在运行</translation>
    </message>
    <message>
        <source>Add Printer</source>
        <translation>%text%</translation>
    </message>
    <message>
        <source>Offline Add</source>
        <translation>脱机安装</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
</context>
</TS>
