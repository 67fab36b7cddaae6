#include "app/console_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/owned_handle.h"
#include "app/step_report.h"
#include "platform/core/tool_lines.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win/codepage.h"
#include "platform/win/processes.h"
#include "platform/win/windows.h"

namespace {

constexpr DWORD kWaitPeriod = 100;  // milliseconds between two turns of the window's messages
constexpr DWORD kChunkSize = 2000;
constexpr size_t kBufferSize = kChunkSize + 1;  // room for the terminating zero
// How long taking output may hold the window before it gets its next turn.
constexpr std::chrono::milliseconds kTakeBudget{50};

// The tool's output, taken from the pipe chunk by chunk and appended to the memo.
class OutputCapture {
 public:
  OutputCapture(HANDLE readEnd, vcl::TMemo* memo, TStepReport* report, std::vector<String>& told)
      : readEnd_(readEnd), memo_(memo), report_(report), told_(told), buffer_(kBufferSize, '\0') {}

  // Bytes in the pipe now; reading that many never blocks.
  DWORD Waiting() const {
    DWORD available = 0;
    return PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
  }

  // Takes up to `most` bytes, chunk by chunk, and stops early once a turn's time is spent, so
  // the window's next turn comes soon whatever appending costs. Answers the bytes taken.
  DWORD Take(DWORD most) {
    const auto deadline = std::chrono::steady_clock::now() + kTakeBudget;
    DWORD taken = 0;
    while (taken < most && (taken == 0 || std::chrono::steady_clock::now() < deadline)) {
      DWORD count = 0;
      if (!ReadFile(readEnd_, buffer_.data(), std::min(most - taken, kChunkSize), &count, nullptr)) count = 0;
      if (count == 0) break;  // a failed read counts as an empty chunk
      taken += count;
      buffer_[count] = '\0';
      OemToCharBuffA(buffer_.data(), buffer_.data(), count);
      Append(decoder_.Decode(std::string_view(buffer_.data(), count)));
    }
    return taken;
  }

  // The end of the output: a character the tool left unfinished shows as a replacement.
  void Finish() { Append(decoder_.Flush()); }

 private:
  void Append(String text) {
    // A zero byte is no text; dropping it keeps what follows it in the chunk.
    std::erase(text, u'\0');
    // The tool's own lines for us are taken out whole, wherever chunks split them.
    String shown;
    for (const char16_t c : text) {
      if (atLineStart_ && c == static_cast<char16_t>(tool_lines::kToolMark)) {
        inToolLine_ = true;
        toolLine_.clear();
      } else if (inToolLine_ && c == u'\n') {
        inToolLine_ = false;
        Told(toolLine_);
      } else if (inToolLine_) {
        toolLine_.push_back(c);
      } else {
        shown.push_back(c);
      }
      atLineStart_ = c == u'\n';
    }
    if (!shown.empty()) memo_->AppendText(shown);
  }

  void Told(const String& line) {
    const std::string words = rtl::ToUtf8(line);
    const size_t space = words.find(' ');
    const std::string kind = words.substr(0, space), rest = space == std::string::npos ? "" : words.substr(space + 1);
    if (kind == tool_lines::kPhase) {
      const size_t nameAt = rest.find(' ');
      if (report_ && nameAt != std::string::npos)
        report_->Phase(rtl::Translated("bootsect", rest.substr(nameAt + 1).c_str()),
                       std::strtoull(rest.c_str(), nullptr, 10));
    } else if (kind == tool_lines::kDone) {
      if (report_) report_->Done(std::strtoull(rest.c_str(), nullptr, 10));
    } else {
      told_.push_back(line);
    }
  }

  HANDLE readEnd_;
  vcl::TMemo* memo_;
  TStepReport* report_;
  std::vector<String>& told_;
  bool atLineStart_ = true, inToolLine_ = false;
  String toolLine_;
  std::vector<char> buffer_;
  win::MultiByteDecoder decoder_{CP_ACP};  // rejoins a character split between two chunks
};

}  // namespace

void RunConsoleCommand(const String& CommandLine, vcl::TMemo* Memo) { RunConsoleProgram(CommandLine, Memo); }

TConsoleOutcome RunConsoleProgram(const String& CommandLine, vcl::TMemo* Memo, TStepReport* Report) {
  TConsoleOutcome outcome;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readHandle = nullptr, writeHandle = nullptr;
  if (!CreatePipe(&readHandle, &writeHandle, &security, 0)) {
    outcome.StartError = GetLastError();
    return outcome;
  }
  OwnedHandle readEnd(readHandle), writeEnd(writeHandle);

  std::optional<OutputCapture> capture;
  try {
    capture.emplace(readEnd.Get(), Memo, Report, outcome.Told);
  } catch (const rtl::Exception&) {
    outcome.StartError = ERROR_NO_UNICODE_TRANSLATION;
    return outcome;  // no converter for the code page: nothing can be shown, so nothing is started
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = nullptr;  // the null device: a tool that reads its input sees its end at once
  startup.hStdOutput = writeEnd.Get();
  startup.hStdError = nullptr;  // the tool's error output reaches nobody
  PROCESS_INFORMATION info{};
  String line = CommandLine;  // CreateProcessW may write into the line it is given
  if (!CreateProcessW(nullptr, line.data(), &security, &security, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &info)) {
    outcome.StartError = GetLastError();
    return outcome;
  }
  outcome.Started = true;
  OwnedHandle process(info.hProcess), thread(info.hThread);
  // Only the tool may hold the writing end now, so the pipe ends with the tool's output.
  writeEnd.Close();

  // Wait for the end while the window handles its messages, and drain the pipe between the
  // waits (only what it held at the time) so that a tool writing more than the pipe holds is
  // never held up for long. While output flows the waits are short; when it stops they grow
  // back to the full period.
  DWORD wait = 0;
  DWORD result;
  do {
    result = WaitForSingleObject(process.Get(), wait);
    vcl::Application->ProcessMessages();
    const bool arrived = capture->Take(capture->Waiting()) > 0;
    wait = arrived ? 0 : std::min<DWORD>(kWaitPeriod, std::max<DWORD>(1, wait * 2));
  } while (result == WAIT_TIMEOUT);

  // The tool has ended, so the pipe holds the rest of what it wrote: take that (with the window's
  // turns between slices), and do not wait for a process it started that may still hold the pipe.
  for (DWORD rest = capture->Waiting(); rest > 0;) {
    const DWORD taken = capture->Take(rest);
    if (taken == 0) break;
    rest -= taken;
    if (rest > 0) vcl::Application->ProcessMessages();
  }
  capture->Finish();
  // A wait that failed leaves the tool's end unknown: that is no success.
  if (result != WAIT_OBJECT_0 || !GetExitCodeProcess(process.Get(), &outcome.ExitCode) ||
      outcome.ExitCode == STILL_ACTIVE)
    outcome.ExitCode = kUnknownExitCode;
  return outcome;
}
