<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>TForm1</name>
    <message>
        <source>Zorvane启动制作工具 </source>
        <translation>Zorvane Installer Maker</translation>
    </message>
    <message>
        <source>选择USB驱动器</source>
        <translation>USB drive:</translation>
    </message>
    <message>
        <source>系统文件:</source>
        <translation>Image file:</translation>
    </message>
    <message>
        <source>选择ISO文件</source>
        <translation>Choose ISO</translation>
    </message>
    <message>
        <source>格式化驱动器</source>
        <translation>Format drive</translation>
    </message>
    <message>
        <source>创建</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>修复USB启动</source>
        <translation>Repair boot</translation>
    </message>
    <message>
        <source>Re applies USB boot entry </source>
        <translation>Re applies USB boot entry </translation>
    </message>
</context>
</TS>
