// Every fake library notes its loads and unloads in the file ZORVANE_FAKE7Z_LOG names, so a test
// can tell how often the loader freed it.
#include <cstdio>
#include <cstdlib>

namespace {

void Note(const char* what) {
  const char* log = std::getenv("ZORVANE_FAKE7Z_LOG");
  if (!log) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

__attribute__((constructor)) void Loaded() { Note("load"); }
__attribute__((destructor)) void Unloaded() { Note("unload"); }

}  // namespace
