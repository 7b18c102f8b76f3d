<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>Kovrel Uninstall</source>
        <translation>%text%</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>Kovrel Uninstall</source>
        <translation>%text%</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Addprinter Tool is Running</source>
        <translation>添加打印机工具正在运行</translation>
    </message>
    <message>
        <source>uninstall kovrel</source>
        <translation>%text%</translation>
    </message>
</context>
<context>
    <name>UninstallMsgView</name>
    <message>
        <source>Continue</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Uninstall Driver</source>
        <translation>卸载</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>您当前添加了如下打印机，若点击卸载驱动，将无法正常使用打印机</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>序号</translation>
    </message>
    <message>
        <source>Printer Name</source>
        <translation>打印机名称</translation>
    </message>
    <message>
        <source>Printer is printing</source>
        <translation>打印机正在打印</translation>
    </message>
    <message>
        <source>Printer is scanning</source>
        <translation>打印机正在扫描</translation>
    </message>
</context>
<context>
    <name>UninstallProgressView</name>
    <message>
        <source>Delete Fail</source>
        <translation>打印机删除失败</translation>
    </message>
    <message>
        <source>Uninstall Fail</source>
        <translation>驱动卸载失败</translation>
    </message>
    <message>
        <source>Is Uninstalling......</source>
        <translation>正在卸载-版本的驱动......</translation>
    </message>
</context>
<context>
    <name>UninstallSuccessView</name>
    <message>
        <source>Complete</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Uninstall Sucess</source>
        <translation>打印机驱动卸载成功！</translation>
    </message>
</context>
</TS>
