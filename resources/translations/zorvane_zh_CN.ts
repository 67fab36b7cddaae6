<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>TForm1</name>
    <message>
        <source>Image Files|*.iso|Any file|*.*</source>
        <translation>映像文件|*.iso|所有文件|*.*</translation>
    </message>
    <message>
        <source>The USB drive is not finished yet. Stop now? It will be incomplete and must be made again.</source>
        <translation>USB驱动器尚未完成。现在停止吗？它将不完整，必须重新制作。</translation>
    </message>
    <message>
        <source>Stopped: the USB drive is incomplete and must be made again.</source>
        <translation>已停止：USB驱动器不完整，必须重新制作。</translation>
    </message>
    <message>
        <source>Choose your USB drive!</source>
        <translation>请选择USB驱动器！</translation>
    </message>
    <message>
        <source>Your USB drive doesn&apos;t have minimum disk size, at least 3GB!</source>
        <translation>USB驱动器容量不足，至少需要3GB！</translation>
    </message>
    <message>
        <source>You need more disk space on your USB drive!</source>
        <translation>USB驱动器需要更多可用空间！</translation>
    </message>
    <message>
        <source>ISO file not loaded</source>
        <translation>未选择ISO文件</translation>
    </message>
    <message>
        <source>Cancelled: nothing was written to USB Drive %1</source>
        <translation>已取消：未向USB驱动器 %1 写入任何内容</translation>
    </message>
    <message>
        <source>Task completed, be sure to review the log text!</source>
        <translation>任务完成，请务必查看日志！</translation>
    </message>
    <message>
        <source>It starts on legacy BIOS PCs and on UEFI PCs with Secure Boot on or off.</source>
        <translation>它可在传统BIOS电脑上启动，也可在UEFI电脑上启动（安全启动开启或关闭均可）。</translation>
    </message>
    <message>
        <source>It starts on legacy BIOS PCs and on UEFI PCs with Secure Boot turned off.</source>
        <translation>它可在传统BIOS电脑上启动，也可在关闭安全启动的UEFI电脑上启动。</translation>
    </message>
    <message>
        <source>It starts on legacy BIOS PCs, not on UEFI PCs.</source>
        <translation>它可在传统BIOS电脑上启动，不能在UEFI电脑上启动。</translation>
    </message>
    <message>
        <source>It starts on UEFI PCs with Secure Boot on or off, not on legacy BIOS PCs.</source>
        <translation>它可在UEFI电脑上启动（安全启动开启或关闭均可），不能在传统BIOS电脑上启动。</translation>
    </message>
    <message>
        <source>It starts on UEFI PCs with Secure Boot turned off, not on legacy BIOS PCs.</source>
        <translation>它可在关闭安全启动的UEFI电脑上启动，不能在传统BIOS电脑上启动。</translation>
    </message>
    <message>
        <source>USB Drive %1 is ready.</source>
        <translation>USB驱动器 %1 已就绪。</translation>
    </message>
    <message>
        <source>Everything is written to the stick: you can remove it now. To install Windows, start the PC from it (at power-on a key such as F12, F11 or Esc usually opens the boot menu).</source>
        <translation>所有数据均已写入U盘：现在可以拔下它。要安装Windows，请从它启动电脑（开机时按F12、F11或Esc等键通常可打开启动菜单）。</translation>
    </message>
    <message>
        <source>USB Drive %1 (%2%3 MB) will be formatted and laid out anew. Everything on it will be erased.</source>
        <translation>USB驱动器 %1（%2%3 MB）将被格式化并重新分区。其上的所有内容都将被清除。</translation>
    </message>
    <message>
        <source>USB Drive %1 (%2volume of %3 MB) will be formatted. Everything on it will be erased; the other volumes of its disk are kept.</source>
        <translation>USB驱动器 %1（%2%3 MB的卷）将被格式化。其上的所有内容都将被清除；该磁盘上的其他卷保留。</translation>
    </message>
    <message>
        <source>USB Drive %1 (%2 MB) will be formatted. Everything on it will be erased.</source>
        <translation>USB驱动器 %1（%2 MB）将被格式化。其上的所有内容都将被清除。</translation>
    </message>
    <message>
        <source>Continue?</source>
        <translation>继续吗？</translation>
    </message>
    <message>
        <source>Completed!</source>
        <translation>完成！</translation>
    </message>
    <message>
        <source>Making USB drive bootable...</source>
        <translation>正在使USB驱动器可启动...</translation>
    </message>
    <message>
        <source>Making %1 bootable</source>
        <translation>使 %1 可启动</translation>
    </message>
    <message>
        <source>the boot tool %1 could not be started: %2</source>
        <translation>无法启动引导工具 %1：%2</translation>
    </message>
    <message>
        <source>the boot tool ended with exit code %1; its lines in the log say why</source>
        <translation>引导工具以退出代码 %1 结束；日志中它的输出说明了原因</translation>
    </message>
    <message>
        <source>The USB drive %1 is NOT ready: %2 failed.</source>
        <translation>USB驱动器 %1 未就绪：%2失败。</translation>
    </message>
    <message>
        <source>%1 failed: %2</source>
        <translation>%1失败：%2</translation>
    </message>
    <message>
        <source>What to try: read the log&apos;s last lines for the cause. Then plug the stick in again (into another USB port if you can) and start again, with the format box ticked. If it fails again, use another stick.</source>
        <translation>可以尝试：查看日志最后几行了解原因。然后重新插入U盘（尽量换一个USB接口），勾选“格式化驱动器”后重新开始。如果仍然失败，请换一个U盘。</translation>
    </message>
    <message>
        <source>FileSystem: %1 Total: %2 MB Free: %3 MB</source>
        <translation>文件系统：%1 总计：%2 MB 可用：%3 MB</translation>
    </message>
    <message>
        <source>FileSystem: unknown</source>
        <translation>文件系统：未知</translation>
    </message>
    <message>
        <source>Zorvane启动制作工具 </source>
        <translation>Zorvane启动制作工具 </translation>
    </message>
    <message>
        <source>选择USB驱动器</source>
        <translation>选择USB驱动器</translation>
    </message>
    <message>
        <source>系统文件:</source>
        <translation>系统文件:</translation>
    </message>
    <message>
        <source>选择ISO文件</source>
        <translation>选择ISO文件</translation>
    </message>
    <message>
        <source>格式化驱动器</source>
        <translation>格式化驱动器</translation>
    </message>
    <message>
        <source>创建</source>
        <translation>创建</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>修复USB启动</source>
        <translation>修复USB启动</translation>
    </message>
    <message>
        <source>Re applies USB boot entry </source>
        <translation>重新写入USB启动项</translation>
    </message>
    <message>
        <source>The boot tool %1 cannot be started: %2. Install the program again. Nothing was written.</source>
        <translation>无法启动启动工具 %1：%2。请重新安装本程序。未写入任何内容。</translation>
    </message>
    <message>
        <source>The boot tool cannot make a USB drive bootable on this computer: what it needs is missing (the lines above name it). Install it and try again. Nothing was written.</source>
        <translation>启动工具无法在这台电脑上使 U 盘可以启动：它需要的组件缺失（上面几行列出了缺少的内容）。请安装后重试。未写入任何内容。</translation>
    </message>
    <message>
        <source>Zorvane Installer Maker is running without administrator rights, so it cannot read or change any drive and cannot make a USB drive.

To make one, start it with administrator rights: from the menu as a user who may administer this computer, or in a terminal with: sudo zorvane</source>
        <translation>Zorvane启动制作工具正在没有管理员权限的情况下运行，因此无法读取或更改任何驱动器，也无法制作USB驱动器。

要制作USB驱动器，请以管理员权限启动它：以可以管理这台计算机的用户身份从菜单启动，或在终端中运行：sudo zorvane</translation>
    </message>
</context>
<context>
    <name>TPhaseMeter</name>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 分 %2 秒</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 小时 %2 分</translation>
    </message>
    <message>
        <source>%1 · %2 % · %3 of %4 MB</source>
        <translation>%1 · %2% · %3 / %4 MB</translation>
    </message>
    <message>
        <source>%1 · %2 % · %3 of %4 MB · %5 MB/s · %6 left</source>
        <translation>%1 · %2% · %3 / %4 MB · %5 MB/秒 · 剩余 %6</translation>
    </message>
    <message>
        <source>%1 · %2 %</source>
        <translation>%1 · %2%</translation>
    </message>
    <message>
        <source>%1 · %2 % · %3 left</source>
        <translation>%1 · %2% · 剩余 %3</translation>
    </message>
</context>
<context>
    <name>bootsect</name>
    <message>
        <source>Copying the boot files to the boot partition</source>
        <translation>正在将启动文件复制到启动分区</translation>
    </message>
    <message>
        <source>Reading the boot files back from the boot partition</source>
        <translation>正在从启动分区回读启动文件</translation>
    </message>
    <message>
        <source>Writing zeros over the rest of the boot partition</source>
        <translation>正在向启动分区的其余部分写入零</translation>
    </message>
</context>
<context>
    <name>capacity_check</name>
    <message>
        <source>Test data was written to it, so what it held before may be lost.</source>
        <translation>检测时已向其写入测试数据，原有内容可能已丢失。</translation>
    </message>
    <message>
        <source>The capacity of USB Drive %1 cannot be checked: it is in use.</source>
        <translation>无法检测 U 盘 %1 的容量：它正被使用。</translation>
    </message>
    <message>
        <source>The capacity of USB Drive %1 cannot be checked: %2</source>
        <translation>无法检测 U 盘 %1 的容量：%2</translation>
    </message>
    <message>
        <source>Checking that USB Drive %1 keeps the %2 it claims (%3 of test data written across it and read back)</source>
        <translation>正在检测 U 盘 %1 是否真有标称的 %2（在整个盘上写入并读回 %3 测试数据）</translation>
    </message>
    <message>
        <source>Checking the capacity of %1</source>
        <translation>检测 %1 的容量</translation>
    </message>
    <message>
        <source>USB Drive %1 cannot be read at %2: %3. It is failing, or was pulled out.</source>
        <translation>U 盘 %1 在 %2 处无法读取：%3。它可能已损坏，或已被拔出。</translation>
    </message>
    <message>
        <source>USB Drive %1 cannot be written at %2: %3. It is failing, or was pulled out.</source>
        <translation>U 盘 %1 在 %2 处无法写入：%3。它可能已损坏，或已被拔出。</translation>
    </message>
    <message>
        <source>USB Drive %1 cannot be written: %2. It is failing, or was pulled out.</source>
        <translation>U 盘 %1 无法写入：%2。它可能已损坏，或已被拔出。</translation>
    </message>
    <message>
        <source>USB Drive %1 claims %2 but keeps only about %3: it is a counterfeit or failing stick. Use another stick.</source>
        <translation>U 盘 %1 标称 %2，实际只能保存约 %3：这是一个假冒或已损坏的 U 盘。请换一个 U 盘。</translation>
    </message>
    <message>
        <source>USB Drive %1 keeps the %2 it claims</source>
        <translation>U 盘 %1 确有标称的 %2</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>字节</translation>
    </message>
    <message>
        <source>USB Drive %1 claims %2 but returns other bytes than it was given from its first sector on: it is a counterfeit or failing stick. Use another stick.</source>
        <translation>U 盘 %1 标称 %2，但从第一个扇区起读回的数据就与写入的不同：这是一个假冒或已损坏的 U 盘。请换一个 U 盘。</translation>
    </message>
</context>
<context>
    <name>disk_layout</name>
    <message>
        <source>Writing a new MBR to the disk of USB Drive %1</source>
        <translation>正在向USB驱动器 %1 所在磁盘写入新的MBR</translation>
    </message>
    <message>
        <source>Writing the partitions of USB Drive %1 and waiting for the system to see them</source>
        <translation>正在写入USB驱动器 %1 的分区并等待系统识别</translation>
    </message>
    <message>
        <source>The disk of USB Drive %1 cannot be read (%2): its layout is kept.</source>
        <translation>无法读取USB驱动器 %1 所在的磁盘（%2）：保留其分区布局。</translation>
    </message>
    <message>
        <source>USB Drive %1 shares its disk with %2 other volume(s): the disk&apos;s layout is kept, only %1 is formatted.</source>
        <translation>USB驱动器 %1 与 %2 个其他卷共用一个磁盘：保留磁盘的分区布局，只格式化 %1。</translation>
    </message>
    <message>
        <source>The stick starts only if that layout allows it: an MBR disk on which %1 starts at 1 MiB or later.</source>
        <translation>只有在该布局允许时U盘才能启动：MBR磁盘，且 %1 从1 MiB或之后开始。</translation>
    </message>
    <message>
        <source>Laying out the disk of USB Drive %1</source>
        <translation>为USB驱动器 %1 所在磁盘分区</translation>
    </message>
    <message>
        <source>USB Drive %1 is in use: a volume of its disk (%2) is open, or mounted where it cannot be unmounted. Its layout is kept.</source>
        <translation>USB驱动器 %1 正在使用中：其磁盘上的卷（%2）已打开，或挂载后无法卸载。保留其分区布局。</translation>
    </message>
    <message>
        <source>Cannot open the disk of USB Drive %1: %2. Its layout is kept.</source>
        <translation>无法打开USB驱动器 %1 所在的磁盘：%2。保留其分区布局。</translation>
    </message>
    <message>
        <source>Partitioning USB Drive %1 (a new MBR, %1 %2 MB from 1 MiB, a boot partition of %3 MB at the end)</source>
        <translation>正在为USB驱动器 %1 分区（新的MBR，%1 从1 MiB起共 %2 MB，末尾为 %3 MB 的启动分区）</translation>
    </message>
    <message>
        <source>Partitioning USB Drive %1 failed: %2</source>
        <translation>为USB驱动器 %1 分区失败：%2</translation>
    </message>
    <message>
        <source>USB Drive %1 cannot be given to the new partition: %2</source>
        <translation>无法将USB驱动器 %1 分配给新分区：%2</translation>
    </message>
    <message>
        <source>the drive letter cannot be given to the new partition: %1</source>
        <translation>无法将驱动器号分配给新分区：%1</translation>
    </message>
    <message>
        <source>USB Drive %1 is now partition 1 of its disk</source>
        <translation>USB驱动器 %1 现在是其磁盘的第1个分区</translation>
    </message>
</context>
<context>
    <name>drive_claim</name>
    <message>
        <source>The USB drive %1 is in use by another program (another copy of this one, or a tool writing to it). Nothing was changed; try again once it has finished.</source>
        <translation>USB驱动器 %1 正被其他程序使用（本程序的另一个副本，或正在写入它的工具）。未做任何更改；请在其完成后重试。</translation>
    </message>
</context>
<context>
    <name>drive_flush</name>
    <message>
        <source>Data written to it is lost: make the drive again</source>
        <translation>写入的数据已丢失：请重新制作该驱动器</translation>
    </message>
    <message>
        <source>Data may still be in the system&apos;s cache: do not remove the drive before the system has written it, then make it again to be sure</source>
        <translation>数据可能仍在系统缓存中：在系统写入之前不要拔下驱动器，之后为稳妥起见请重新制作</translation>
    </message>
    <message>
        <source>Could not write the cached data of %1 to the drive: %2. %3.</source>
        <translation>无法将 %1 的缓存数据写入驱动器：%2。%3。</translation>
    </message>
    <message>
        <source>Writing the data to %1</source>
        <translation>向 %1 写入数据</translation>
    </message>
</context>
<context>
    <name>format_step</name>
    <message>
        <source>Starting Format USB Drive %1</source>
        <translation>开始格式化USB驱动器 %1</translation>
    </message>
    <message>
        <source>Formatting %1</source>
        <translation>格式化 %1</translation>
    </message>
    <message>
        <source>Formatting USB Drive %1</source>
        <translation>正在格式化USB驱动器 %1</translation>
    </message>
    <message>
        <source>Format USB Failed</source>
        <translation>格式化USB失败</translation>
    </message>
    <message>
        <source>the format gave no reason</source>
        <translation>格式化未给出原因</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>错误：%1</translation>
    </message>
</context>
<context>
    <name>free_space_zeroing</name>
    <message>
        <source>Zeroing the space %1 keeps for its file table</source>
        <translation>将 %1 为文件表保留的空间写零</translation>
    </message>
    <message>
        <source>Zeroing the free space of %1</source>
        <translation>将 %1 的可用空间写零</translation>
    </message>
    <message>
        <source>the volume cannot be opened: %1</source>
        <translation>无法打开该卷：%1</translation>
    </message>
    <message>
        <source>the volume cannot be locked (is a file on it open?): %1</source>
        <translation>无法锁定该卷（是否有程序打开了其上的文件？）：%1</translation>
    </message>
    <message>
        <source>its free clusters cannot be read: %1</source>
        <translation>无法读取其可用簇：%1</translation>
    </message>
    <message>
        <source>the volume cannot be dismounted: %1</source>
        <translation>无法卸载该卷：%1</translation>
    </message>
    <message>
        <source>Writing zeros over the space USB Drive %1 keeps for its file table (%2 MB)</source>
        <translation>正在向USB驱动器 %1 为文件表保留的空间写入零（%2 MB）</translation>
    </message>
    <message>
        <source>Writing zeros over the free space of USB Drive %1 (%2 MB)</source>
        <translation>正在向USB驱动器 %1 的可用空间写入零（%2 MB）</translation>
    </message>
    <message>
        <source>writing zeros failed: %1</source>
        <translation>写入零失败：%1</translation>
    </message>
    <message>
        <source>the zeros could not be flushed to the device: %1</source>
        <translation>无法将写入的零刷新到设备：%1</translation>
    </message>
</context>
<context>
    <name>image_copy</name>
    <message>
        <source>Copying the image&apos;s files</source>
        <translation>正在复制映像中的文件</translation>
    </message>
    <message>
        <source>Copying files to USB, this will take long...</source>
        <translation>正在将文件复制到USB，这需要较长时间...</translation>
    </message>
    <message>
        <source>THIS APPLICATION MIGHT APPEAR UNRESPONSIVE, IT&apos;S NORMAL!!!</source>
        <translation>本程序可能看起来没有响应，这是正常的！！！</translation>
    </message>
    <message>
        <source>SEE YOUR PENDRIVE ACTIVITY</source>
        <translation>请查看U盘的活动指示灯</translation>
    </message>
    <message>
        <source>Copying the image&apos;s files to %1</source>
        <translation>将映像中的文件复制到 %1</translation>
    </message>
</context>
<context>
    <name>install_image</name>
    <message>
        <source>%1 holds no files</source>
        <translation>%1 中没有文件</translation>
    </message>
    <message>
        <source>The image file %1 cannot be used: it has no UDF file system that can be read, which every Windows installation image has (a Linux image has none; in a badly damaged one it cannot be read). Nothing was written to the USB drive.</source>
        <translation>映像文件 %1 无法使用：它没有可读取的UDF文件系统，而每个Windows安装映像都有（Linux映像没有；严重损坏的映像中无法读取）。未向USB驱动器写入任何内容。</translation>
    </message>
    <message>
        <source>The image file %1 cannot be used: %2. Download it again. Nothing was written to the USB drive.</source>
        <translation>映像文件 %1 无法使用：%2。请重新下载。未向USB驱动器写入任何内容。</translation>
    </message>
    <message>
        <source>The image file %1 cannot be read: %2 Nothing was written to the USB drive.</source>
        <translation>无法读取映像文件 %1：%2 未向USB驱动器写入任何内容。</translation>
    </message>
</context>
<context>
    <name>job_checks</name>
    <message>
        <source>The image file &quot;%1&quot; lies on USB Drive %2, which Create would erase. Copy the image to another drive first. Nothing was written.</source>
        <translation>映像文件“%1”位于USB驱动器 %2 上，而“创建”会清除该驱动器。请先将映像复制到其他驱动器。未写入任何内容。</translation>
    </message>
    <message>
        <source>the NTFS volume Create would lay out there holds</source>
        <translation>“创建”将在其上建立的NTFS卷</translation>
    </message>
    <message>
        <source>its volume, formatted as NTFS, holds</source>
        <translation>其卷格式化为NTFS后</translation>
    </message>
    <message>
        <source>The image needs about %1 MB on USB Drive %2, but %3 only %4 MB. Use a larger stick. Nothing was written.</source>
        <translation>映像在USB驱动器 %2 上需要约 %1 MB，但%3只能容纳 %4 MB。请使用更大的U盘。未写入任何内容。</translation>
    </message>
    <message>
        <source>USB Drive %1 holds %2, which cannot hold a file of 4 GB or more, and the image&apos;s %3 has %4 MB. Tick the format box to make it NTFS. Nothing was written.</source>
        <translation>USB驱动器 %1 使用 %2，无法存放4 GB或更大的文件，而映像中的 %3 有 %4 MB。请勾选“格式化驱动器”将其格式化为NTFS。未写入任何内容。</translation>
    </message>
    <message>
        <source>The image needs about %1 MB of free space on USB Drive %2, which has %3 MB free. Free some space, or tick the format box to erase the drive. Nothing was written.</source>
        <translation>映像需要USB驱动器 %2 上约 %1 MB 的可用空间，而它只有 %3 MB 可用。请释放一些空间，或勾选“格式化驱动器”清除该驱动器。未写入任何内容。</translation>
    </message>
    <message>
        <source>This computer cannot format the USB drive as NTFS: the tools that make and mount NTFS (mkntfs and ntfs-3g, of the package ntfs-3g) are missing. Install them and try again. Nothing was written.</source>
        <translation>这台电脑无法将 U 盘格式化为 NTFS：用于创建和挂载 NTFS 的工具（ntfs-3g 软件包中的 mkntfs 和 ntfs-3g）缺失。请安装后重试。未写入任何内容。</translation>
    </message>
    <message>
        <source>The image &quot;%1&quot; has neither \bootmgr nor \efi\boot\bootx64.efi, so a USB drive made from it could never start a PC. Choose a Windows installation image. Nothing was written.</source>
        <translation>映像“%1”既没有 \bootmgr 也没有 \efi\boot\bootx64.efi，用它制作的USB驱动器无法启动任何电脑。请选择Windows安装映像。未写入任何内容。</translation>
    </message>
    <message>
        <source>The disk of USB Drive %1 has 4096-byte sectors, from which only UEFI PCs start, but the image &quot;%2&quot; has no \efi\boot\bootx64.efi, which UEFI PCs start. Use a stick of 512-byte sectors. Nothing was written.</source>
        <translation>USB驱动器 %1 所在的磁盘使用4096字节扇区，只有UEFI电脑能从它启动，但映像“%2”没有UEFI电脑启动所用的 \efi\boot\bootx64.efi。请使用512字节扇区的U盘。未写入任何内容。</translation>
    </message>
</context>
<context>
    <name>launcher</name>
    <message>
        <source>Zorvane Installer Maker needs administrator rights to make a USB drive, and cannot ask for them: polkit&apos;s pkexec, which asks, is not installed on this computer (its package is pkexec).

Start it in a terminal with: sudo zorvane</source>
        <translation>Zorvane启动制作工具需要管理员权限才能制作USB驱动器，但无法请求该权限：负责请求权限的pkexec（polkit的组件）未安装在这台计算机上（其软件包为pkexec）。

请在终端中这样启动它：sudo zorvane</translation>
    </message>
    <message>
        <source>Zorvane Installer Maker needs administrator rights to make a USB drive, and cannot ask for them: polkit, the system service that asks, is not running on this computer (its package is polkitd).

Start it in a terminal with: sudo zorvane</source>
        <translation>Zorvane启动制作工具需要管理员权限才能制作USB驱动器，但无法请求该权限：负责请求权限的系统服务polkit未在这台计算机上运行（其软件包为polkitd）。

请在终端中这样启动它：sudo zorvane</translation>
    </message>
    <message>
        <source>Zorvane Installer Maker needs administrator rights to make a USB drive, and cannot ask for them: no polkit authentication agent is running in this desktop session, and the agent is what asks for the password.

Log in to a desktop that runs one (GNOME, KDE Plasma, Xfce and most others do). Start it in a terminal with: sudo zorvane</source>
        <translation>Zorvane启动制作工具需要管理员权限才能制作USB驱动器，但无法请求该权限：此桌面会话中没有运行polkit身份验证代理，而询问密码的正是该代理。

请登录运行身份验证代理的桌面（GNOME、KDE Plasma、Xfce等大多数桌面都会运行）。也可以在终端中这样启动它：sudo zorvane</translation>
    </message>
</context>
<context>
    <name>qevfmtdisk</name>
    <message>
        <source>Invalid Drive Specification: %1</source>
        <translation>无效的驱动器：%1</translation>
    </message>
    <message>
        <source>Drive Not Found: %1</source>
        <translation>找不到驱动器：%1</translation>
    </message>
    <message>
        <source>%1 Volume Label: %2, File System: %3</source>
        <translation>%1 卷标：%2，文件系统：%3</translation>
    </message>
    <message>
        <source>Drive In Use: %1</source>
        <translation>驱动器正在使用中：%1</translation>
    </message>
    <message>
        <source>Unknown Media Type: %1</source>
        <translation>未知的介质类型：%1</translation>
    </message>
    <message>
        <source>Unknown File System: %1</source>
        <translation>未知的文件系统：%1</translation>
    </message>
    <message>
        <source>%1 Appears to be Unformatted or No Drive</source>
        <translation>%1 似乎未格式化或没有驱动器</translation>
    </message>
    <message>
        <source>%1 Checking Existing Drive Format</source>
        <translation>%1 正在检查现有的驱动器格式</translation>
    </message>
    <message>
        <source>%1 Starting to Format Drive</source>
        <translation>%1 开始格式化驱动器</translation>
    </message>
    <message>
        <source>%1 Checking New Drive Format</source>
        <translation>%1 正在检查新的驱动器格式</translation>
    </message>
    <message>
        <source>%1 New Volume Space: %2</source>
        <translation>%1 新卷的可用空间：%2</translation>
    </message>
    <message>
        <source>Format Disk: Structure Created OK</source>
        <translation>格式化磁盘：结构已创建</translation>
    </message>
    <message>
        <source>Format Disk: Insufficient Rights</source>
        <translation>格式化磁盘：权限不足</translation>
    </message>
    <message>
        <source>Format Disk: FS Not Supported</source>
        <translation>格式化磁盘：不支持该文件系统</translation>
    </message>
    <message>
        <source>Format Disk: Volume In-Use</source>
        <translation>格式化磁盘：卷正在使用中</translation>
    </message>
    <message>
        <source>Format Disk: Quick Format Not Allowed</source>
        <translation>格式化磁盘：不允许快速格式化</translation>
    </message>
    <message>
        <source>Format Disk: Finished OK</source>
        <translation>格式化磁盘：成功完成</translation>
    </message>
    <message>
        <source>Format Disk: Unable to Finish</source>
        <translation>格式化磁盘：无法完成</translation>
    </message>
    <message>
        <source>Format Disk: Cluster Size Too Small</source>
        <translation>格式化磁盘：簇太小</translation>
    </message>
    <message>
        <source>Format Disk Callback: %1</source>
        <translation>格式化磁盘回调：%1</translation>
    </message>
    <message>
        <source>Check Disk: Insufficient Rights</source>
        <translation>检查磁盘：权限不足</translation>
    </message>
    <message>
        <source>Check Disk: FS Not Supported</source>
        <translation>检查磁盘：不支持该文件系统</translation>
    </message>
    <message>
        <source>Check Disk: Volume In-Use</source>
        <translation>检查磁盘：卷正在使用中</translation>
    </message>
    <message>
        <source>Check Disk: Finished OK</source>
        <translation>检查磁盘：成功完成</translation>
    </message>
    <message>
        <source>Check Disk: Unable to Finish</source>
        <translation>检查磁盘：无法完成</translation>
    </message>
    <message>
        <source>Check Disk Callback: %1</source>
        <translation>检查磁盘回调：%1</translation>
    </message>
</context>
<context>
    <name>read_back</name>
    <message>
        <source>the library delivered the image&apos;s items in an order the read-back did not expect</source>
        <translation>7-Zip库交付映像条目的顺序与回读所预期的不同</translation>
    </message>
    <message>
        <source>the library delivered bytes outside any item</source>
        <translation>7-Zip库交付了不属于任何条目的数据</translation>
    </message>
    <message>
        <source>the library did not deliver every item of the image</source>
        <translation>7-Zip库未交付映像的全部条目</translation>
    </message>
    <message>
        <source>%1 cannot be read from %2: %3</source>
        <translation>无法从 %2 读取 %1：%3</translation>
    </message>
    <message>
        <source>%1 on %2 differs from the image at byte %3 of %4</source>
        <translation>%2 上的 %1 与映像不同，位于第 %3 字节（共 %4 字节）</translation>
    </message>
    <message>
        <source>USB Drive %1 cannot be opened: %2</source>
        <translation>无法打开USB驱动器 %1：%2</translation>
    </message>
    <message>
        <source>USB Drive %1 is in use by another program, so it cannot be read back past the system&apos;s cache: %2. Close what uses it and make the drive again.</source>
        <translation>USB驱动器 %1 正被其他程序使用，因此无法绕过系统缓存回读：%2。请关闭使用它的程序，然后重新制作该驱动器。</translation>
    </message>
    <message>
        <source>the system&apos;s cache of USB Drive %1 cannot be dropped: %2</source>
        <translation>无法清除系统对USB驱动器 %1 的缓存：%2</translation>
    </message>
    <message>
        <source>%1. The stick does not return what was written to it: it is failing or counterfeit. Use another stick.</source>
        <translation>%1。该U盘读出的数据与写入的不同：它已损坏或是假冒产品。请换用另一个U盘。</translation>
    </message>
    <message>
        <source>the image cannot be compared with the stick: %1</source>
        <translation>无法将映像与U盘比较：%1</translation>
    </message>
    <message>
        <source>the image cannot be read again to compare it with the stick: %1</source>
        <translation>无法再次读取映像以与U盘比较：%1</translation>
    </message>
    <message>
        <source>Verifying the files on %1</source>
        <translation>正在校验 %1 上的文件</translation>
    </message>
    <message>
        <source>Verifying USB Drive %1 ...</source>
        <translation>正在校验USB驱动器 %1 ...</translation>
    </message>
    <message>
        <source>Verified: the %1 files (%2 MB) on USB Drive %3 match the image.</source>
        <translation>校验完成：USB驱动器 %3 上的 %1 个文件（%2 MB）与映像一致。</translation>
    </message>
    <message>
        <source>%1 on %2 is shorter than the image&apos;s: it holds %3 of the image&apos;s %4</source>
        <translation>%2 上的 %1 比映像中的短：只有 %3，映像中的为 %4</translation>
    </message>
    <message>
        <source>%1 on %2 is longer than the image&apos;s: it holds %3, the image&apos;s %4</source>
        <translation>%2 上的 %1 比映像中的长：有 %3，映像中的为 %4</translation>
    </message>
    <message>
        <source>the image&apos;s file %1 could not be read whole again (%2 of %3)</source>
        <translation>无法再次完整读取映像中的文件 %1（%3 中只读到 %2）</translation>
    </message>
</context>
<context>
    <name>sevenzip</name>
    <message>
        <source>unsupported compression method</source>
        <translation>不支持的压缩方法</translation>
    </message>
    <message>
        <source>data error</source>
        <translation>数据错误</translation>
    </message>
    <message>
        <source>CRC error</source>
        <translation>CRC错误</translation>
    </message>
    <message>
        <source>data unavailable</source>
        <translation>数据不可用</translation>
    </message>
    <message>
        <source>unexpected end of data</source>
        <translation>数据意外结束</translation>
    </message>
    <message>
        <source>data after the end of the item</source>
        <translation>项目结尾之后还有数据</translation>
    </message>
    <message>
        <source>not an archive</source>
        <translation>不是存档</translation>
    </message>
    <message>
        <source>headers error</source>
        <translation>头部错误</translation>
    </message>
    <message>
        <source>wrong password</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>it is not an archive of this kind</source>
        <translation>它不是这种类型的存档</translation>
    </message>
    <message>
        <source>its headers are damaged</source>
        <translation>其头部已损坏</translation>
    </message>
    <message>
        <source>its encrypted headers are damaged</source>
        <translation>其加密头部已损坏</translation>
    </message>
    <message>
        <source>it ends before its data does</source>
        <translation>它在数据结束之前就结束了</translation>
    </message>
    <message>
        <source>its start is missing</source>
        <translation>缺少其开头部分</translation>
    </message>
    <message>
        <source>its data is damaged</source>
        <translation>其数据已损坏</translation>
    </message>
    <message>
        <source>its data fails its checksum</source>
        <translation>其数据未通过校验</translation>
    </message>
    <message>
        <source>it uses an unsupported method</source>
        <translation>它使用了不支持的方法</translation>
    </message>
    <message>
        <source>it uses an unsupported feature</source>
        <translation>它使用了不支持的功能</translation>
    </message>
    <message>
        <source>Cannot create folder &quot;%1&quot;. %2</source>
        <translation>无法创建文件夹“%1”。%2</translation>
    </message>
    <message>
        <source>The archive</source>
        <translation>该存档</translation>
    </message>
    <message>
        <source>%1 is cut short: it holds %2 of the %3 its file system spans</source>
        <translation>%1 不完整：其文件系统跨越 %3，而它只有 %2</translation>
    </message>
    <message>
        <source>%1 is damaged: %2</source>
        <translation>%1 已损坏：%2</translation>
    </message>
    <message>
        <source>Cannot extract &quot;%1&quot;: %2</source>
        <translation>无法解压“%1”：%2</translation>
    </message>
    <message>
        <source>%1 is damaged</source>
        <translation>%1 已损坏</translation>
    </message>
    <message>
        <source>the folder &quot;%1&quot; on its path is a link</source>
        <translation>其路径上的文件夹“%1”是一个链接</translation>
    </message>
    <message>
        <source>its path leads out of the target folder</source>
        <translation>其路径指向目标文件夹之外</translation>
    </message>
    <message>
        <source>Cannot create file &quot;%1&quot;. %2</source>
        <translation>无法创建文件“%1”。%2</translation>
    </message>
    <message>
        <source>error %1</source>
        <translation>错误 %1</translation>
    </message>
    <message>
        <source>Error loading library %1</source>
        <translation>加载库 %1 时出错</translation>
    </message>
    <message>
        <source>Cannot write file &quot;%1&quot;. %2</source>
        <translation>无法写入文件“%1”。%2</translation>
    </message>
    <message>
        <source>Cannot read file &quot;%1&quot;. %2</source>
        <translation>无法读取文件“%1”。%2</translation>
    </message>
</context>
<context>
    <name>stick_layout</name>
    <message>
        <source>The disk of USB Drive %1 has %2-byte sectors, which this program cannot lay out; nothing was written.</source>
        <translation>USB驱动器 %1 所在磁盘的扇区为 %2 字节，本程序无法为其分区；未写入任何内容。</translation>
    </message>
    <message>
        <source>The disk of USB Drive %1 (%2 MB) is larger than an MBR partition table can describe (%3 MB with %4-byte sectors); nothing was written.</source>
        <translation>USB驱动器 %1 所在的磁盘（%2 MB）超出了MBR分区表所能描述的大小（%4 字节扇区时为 %3 MB）；未写入任何内容。</translation>
    </message>
    <message>
        <source>The disk of USB Drive %1 (%2 MB) has no room for the data partition and a boot partition of %3 MB; nothing was written.</source>
        <translation>USB驱动器 %1 所在的磁盘（%2 MB）容纳不下数据分区和 %3 MB 的启动分区；未写入任何内容。</translation>
    </message>
</context>
</TS>
