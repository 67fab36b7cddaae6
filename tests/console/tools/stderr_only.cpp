// zcon_stderr: writes a report to standard error only.
#include <unistd.h>

int main() {
  const char text[] = "this goes to standard error\n";
  return write(2, text, sizeof text - 1) > 0 ? 0 : 1;
}
