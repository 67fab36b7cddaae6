// zwindow IMAGE window|plain: the copy of Create, seen from the desktop.
//
// window: the main window on the X display (run it under Xvfb), drive E: chosen, the image typed,
//   no format; Create is pressed and its final box answered. Beside it, a thread of its own with a
//   connection of its own plays the window manager: every 10 ms it sends the window a
//   _NET_WM_PING and notes when the answer comes back. Prints "copy_seconds longest_ms pings
//   unanswered" once the program has ended: the copy (from its last notice line to the boot
//   step's line), the longest a ping sent during the copy waited for its answer (a ping still
//   waiting at the copy's end counts until then), how many pings were sent during the copy and
//   how many of them were still waiting for their answer when the copy ended.
// plain: the same copy as the command made it before it had a progress receiver: the binding
//   opens the image and extracts it below E:\ with no receiver and no window. Prints
//   "copy_seconds".
#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>

#include "app/zorvane_Src.h"
#include "platform/vcl/forms.h"
#include "sevenzip/sevenzip.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

// Pings the window as a window manager does, from its own connection, and keeps the score.
class Pinger {
 public:
  explicit Pinger(uint32_t window) : window_(window) {}

  bool Start() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    protocols_ = Atom(c_, "WM_PROTOCOLS");
    ping_ = Atom(c_, "_NET_WM_PING");
    // The answer goes to the root window, for whoever listens to the root's structure or
    // redirects its substructure (the window manager; there is none under Xvfb).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) xcb_disconnect(c_);
  }
  // Only pings sent while counting count.
  void SetCounting(bool on) {
    std::lock_guard lock(m_);
    if (counting_ && !on) {
      // Pings still waiting at the end of the copy waited until now.
      const Clock::time_point now = Clock::now();
      for (const auto& [stamp, sent] : waiting_)
        if (sent.counted) longest_ = std::max(longest_, now - sent.at), ++unanswered_;
    }
    counting_ = on;
  }
  // Pings answered so far, whenever they were sent.
  int Answers() {
    std::lock_guard lock(m_);
    return answers_;
  }
  void Report(double& longestMs, int& sent, int& unanswered) {
    std::lock_guard lock(m_);
    longestMs = Seconds(longest_) * 1000;
    sent = sent_;
    unanswered = unanswered_;
  }

 private:
  struct Sent {
    Clock::time_point at;
    bool counted;
  };

  void Run() {
    uint32_t stamp = 1;
    Clock::time_point next = Clock::now();
    while (!stop_) {
      if (Clock::now() >= next) {
        Send(stamp++);
        next += std::chrono::milliseconds(10);
      }
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait)));
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
          if (m->type == protocols_ && m->data.data32[0] == ping_ && m->window == root_) Answered(m->data.data32[1]);
        }
        std::free(e);
      }
    }
  }

  void Send(uint32_t stamp) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window_;
    m.type = protocols_;
    m.data.data32[0] = ping_;
    m.data.data32[1] = stamp;
    m.data.data32[2] = window_;
    {
      std::lock_guard lock(m_);
      waiting_[stamp] = Sent{Clock::now(), counting_};
      if (counting_) ++sent_;
    }
    xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(c_);
  }

  void Answered(uint32_t stamp) {
    std::lock_guard lock(m_);
    const auto it = waiting_.find(stamp);
    if (it == waiting_.end()) return;
    if (it->second.counted) longest_ = std::max(longest_, Clock::now() - it->second.at);
    waiting_.erase(it);
    ++answers_;
  }

  uint32_t window_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0, ping_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::map<uint32_t, Sent> waiting_;
  bool counting_ = false;
  Clock::duration longest_{};
  int sent_ = 0, unanswered_ = 0, answers_ = 0;
};

int Plain(const char* image) {
  const Clock::time_point start = Clock::now();
  rtl::ComPtr<sevenzip::I7zInArchive> archive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
  archive->OpenArchiveFile(rtl::FromUtf8(image));
  archive->ExtractToFolder(u"E:\\");
  std::printf("%.3f\n", Seconds(Clock::now() - start));
  return 0;
}

int Window(const char* image) {
  vcl::Application->Initialize();
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  vcl::Application->CreateForm(Form1);
  Form1->Show();
  if (Form1->ComboBox1->Items()->Count() < 1 || Form1->ComboBox1->Items()->Get(0) != u"E") {
    std::fprintf(stderr, "zwindow: E: is not offered as a USB drive\n");
    return 1;
  }
  Form1->ComboBox1->SetItemIndex(0);
  Form1->ComboBox1Change(Form1->ComboBox1);
  Form1->Edit1->SetText(rtl::FromUtf8(image));
  Form1->CheckBox1->SetChecked(false);
  // The window is on the display before the pings start.
  for (int i = 0; i < 50; ++i) {
    vcl::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Pinger pinger(static_cast<uint32_t>(Form1->Widget()->winId()));
  if (!pinger.Start()) {
    std::fprintf(stderr, "zwindow: no X display to ping on\n");
    return 1;
  }
  // The idle window answers: otherwise the measurement would mean nothing.
  for (int i = 0; i < 300 && pinger.Answers() < 5; ++i) {
    vcl::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pinger.Answers() < 5) {
    pinger.Stop();
    std::fprintf(stderr, "zwindow: the idle window answers no _NET_WM_PING\n");
    return 1;
  }

  Clock::time_point copyStart{}, copyEnd{};
  auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
    const QString text = memo->toPlainText();
    if (copyStart == Clock::time_point{} && text.contains(QStringLiteral("SEE YOUR PENDRIVE ACTIVITY"))) {
      copyStart = Clock::now();
      pinger.SetCounting(true);
    }
    if (copyEnd == Clock::time_point{} && text.contains(QStringLiteral("Making USB drive bootable..."))) {
      copyEnd = Clock::now();
      pinger.SetCounting(false);
    }
  });
  QString boxText;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxText = box->text();
      if (auto* ok = box->button(QMessageBox::Ok)) ok->click();
      else box->close();
    }
  });
  answer.start(5);
  QTimer::singleShot(0, [&] {
    Form1->Button2->Click();
    Form1->Close();
  });
  vcl::Application->Run();
  pinger.Stop();
  if (boxText != QStringLiteral("Task completed, be sure to review the log text!") || copyEnd == Clock::time_point{}) {
    std::fprintf(stderr, "zwindow: the command did not complete: %s\n", boxText.toStdString().c_str());
    return 1;
  }
  double longestMs = 0;
  int sent = 0, unanswered = 0;
  pinger.Report(longestMs, sent, unanswered);
  std::printf("%.3f %.1f %d %d\n", Seconds(copyEnd - copyStart), longestMs, sent, unanswered);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "window") != 0 && std::strcmp(argv[2], "plain") != 0)) {
    std::fprintf(stderr, "usage: zwindow IMAGE window|plain (drive E: from the drive table)\n");
    return 2;
  }
  try {
    return std::strcmp(argv[2], "window") == 0 ? Window(argv[1]) : Plain(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zwindow: %s\n", e.what());
    return 1;
  }
}
