/*
 * Scripts the fake library, reads back what it recorded and collects the component's events as
 * UTF-8 text. FakeLibrary finds the three control functions when it is constructed; without a
 * loaded library their pointers stay null, so Loaded has to be checked before a script is set or a
 * record read. EventRecorder's handlers hold its address, so it has to stay in place and alive
 * while its component can report.
 */
#include "tests/diskformat/harness.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/win/modules.h"

namespace diskformat_test {

FakeStep Progress(int32_t percent, DWORD command) { return {command, fdInt, percent, nullptr}; }
FakeStep Done(uint8_t flag, DWORD command) { return {command, fdByte, flag, nullptr}; }
FakeStep Output(const char* text, DWORD command) { return {command, fdText, 0, text}; }
FakeStep Bare(DWORD command) { return {command, fdNone, 0, nullptr}; }

FakeLibrary::FakeLibrary() : handle_(LoadLibraryW(u"fmifs.dll")) {
  if (!handle_) return;
  setScript_ = reinterpret_cast<PFakeFmifsSetScript>(GetProcAddress(handle_, "FakeFmifsSetScript"));
  reset_ = reinterpret_cast<PFakeFmifsReset>(GetProcAddress(handle_, "FakeFmifsReset"));
  record_ = reinterpret_cast<PFakeFmifsRecord>(GetProcAddress(handle_, "FakeFmifsRecord"));
  if (!setScript_ || !reset_ || !record_) throw std::runtime_error("fmifs.so here is not the scripted library");
  // The component may share this copy of the library, so what earlier tests recorded is cleared
  // first.
  reset_();
}

FakeLibrary::~FakeLibrary() {
  if (handle_) FreeLibrary(handle_);
}

void FakeLibrary::Script(const std::vector<FakeStep>& steps) const {
  setScript_(steps.data(), static_cast<int32_t>(steps.size()));
}

std::vector<int> FakeLibrary::Answers() const {
  const FakeRecord& r = Record();
  return std::vector<int>(r.Answers, r.Answers + r.AnswerCount);
}

EventRecorder::EventRecorder(qevfmtdisk::TQevFmtChkDsk& component) {
  component.SetOnProgressEvent(
      [this](int32_t percent, bool& cancel) { Note("progress " + std::to_string(percent), cancel); });
  component.SetOnInfoEvent([this](const String& info, bool& cancel) { Note(Utf8(info), cancel); });
}

void EventRecorder::Note(const std::string& event, bool& cancel) {
  events.push_back(event);
  // The marker follows its event in the list, so a failed comparison shows which call was handed
  // True.
  if (cancel) events.push_back("<handed Cancel true>");  // the component always starts it False
  if (CancelWhen) cancel = CancelWhen(event);
}

std::vector<std::string> EventRecorder::Lines() const {
  std::vector<std::string> lines;
  for (const auto& e : events)
    if (e.rfind("progress ", 0) != 0) lines.push_back(e);
  return lines;
}

std::string Utf8(const std::u16string& text) { return rtl::ToUtf8(text); }
std::string Utf8(const char16_t* text) { return rtl::ToUtf8(text); }

}  // namespace diskformat_test
