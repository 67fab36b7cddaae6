// The version resource, carried in the program file as Windows carries it: a section of its
// own that tools read without running the program (objcopy --dump-section .zorvane.version=...).
#include "resources/version.h"

namespace {

[[gnu::used, gnu::section(".zorvane.version")]] const char kVersionResource[] =
    "FileVersion=1.0.0.0\n"
    "ProductVersion=1.0.0.0\n"
    "FileDescription=Zorvane启动\n"
    "Translation=0409 1252\n";

}  // namespace
