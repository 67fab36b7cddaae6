# A boot manager for trying sticks: loaded at 2000:0000 in real mode, as the Windows boot manager
# is, it prints its marker through the BIOS (int 10h) and to the first serial port, then halts.
.code16
.globl _start
_start:
  cli
  mov %cs, %ax
  mov %ax, %ds
  mov %ax, %ss
  mov $0xfff0, %sp
  sti
  mov $msg, %si
next:
  lodsb
  test %al, %al
  jz done
  mov %al, %cl
  mov $0x0e, %ah
  mov $0x0007, %bx
  int $0x10
  mov $0x3fd, %dx
wait:
  in %dx, %al
  test $0x20, %al
  jz wait
  mov $0x3f8, %dx
  mov %cl, %al
  out %al, %dx
  jmp next
done:
  cli
  hlt
  jmp done
msg:
  .asciz "ZORVANE TEST BOOTMGR: the stick boots\r\n"
