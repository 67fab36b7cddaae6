/*
 * Runs shell command lines and reads files for the tests, handing back exit codes and text.
 * Failures come back as values: -1 for a command without an exit code, empty text for a file that
 * cannot be read.
 */
#include "tests/support/util.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ztest {

int Run(const std::string& commandLine, std::string* output) {
  if (!output) {
    // The redirection is added to the end of the text, so it covers a whole script only when Sh
    // has made that script one command.
    const int rc = std::system((commandLine + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  return RunForStdout(commandLine + " 2>&1", output);
}

int RunForStdout(const std::string& commandLine, std::string* output) {
  output->clear();
  FILE* pipe = popen(commandLine.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  const int rc = pclose(pipe);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Sh(const std::string& script) {
  std::string quoted;
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // one and opens it again: it's becomes it'\''s.
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "bash -c '" + quoted + "'";
}

std::string ReadWhole(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<uint8_t> ReadWholeBytes(const std::string& path) {
  const std::string bytes = ReadWhole(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace ztest
