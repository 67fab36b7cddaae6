// fontconfig keeps its caches until the process ends (Qt never calls FcFini): not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
