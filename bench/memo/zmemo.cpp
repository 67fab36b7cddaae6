// zmemo MIB: appends MIB mebibytes to an offscreen memo in 2000-character chunks, as the console
// runner does, once as 80-character lines and once as one line, and prints the time the first
// and the last mebibyte took. Equal times mean an append costs the same however long the text.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Measure(const char* name, bool lines, int mebibytes) {
  vcl::TMemo memo(nullptr);
  String chunk(2000, u'x');
  if (lines)
    for (size_t i = 79; i < chunk.size(); i += 80) chunk[i] = u'\n';
  const long perMiB = 1048576 / 2000;
  std::chrono::steady_clock::duration first{}, last{};
  for (int mib = 0; mib < mebibytes; ++mib) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < perMiB; ++i) memo.AppendText(chunk);
    const auto took = std::chrono::steady_clock::now() - start;
    if (mib == 0) first = took;
    last = took;
  }
  std::printf("%-12s first MiB %.3f s, MiB %d %.3f s, ratio %.2f (text %zu characters)\n", name, Seconds(first),
              mebibytes, Seconds(last), Seconds(last) / Seconds(first), memo.Text().size());
}

}  // namespace

int main(int argc, char** argv) {
  const int mebibytes = argc > 1 ? std::atoi(argv[1]) : 8;
  if (mebibytes < 1) {
    std::fprintf(stderr, "usage: %s [mebibytes]\n", argv[0]);
    return 2;
  }
  vcl::Application->Initialize();
  Measure("short lines", true, mebibytes);
  Measure("one line", false, mebibytes);
  vcl::Application->Finalize();
  return 0;
}
