// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/logutil.h>

#include <Orvex/utils.h>

#include <platform/diagnostics.h>
#include <platform/sync.h>
#include <platform/system.h>

#include <clocale>
#include <fstream>
#include <locale>
#include <memory>
#include <streambuf>

namespace Orvex {

namespace {

// The trace file, shared by all threads. Never destroyed: threads that outlive the library's
// static objects may still flush into it (then to no file).
struct SharedFile {
  platform::Mutex mutex;
  std::wofstream* stream ORVEX_GUARDED_BY(mutex) = nullptr;
  bool closed ORVEX_GUARDED_BY(mutex) = false;  // the service is gone: no new file
};

SharedFile& sharedFile() {
  static SharedFile* file = new SharedFile;
  return *file;
}

void sendToFile(const std::wstring& text) {
  SharedFile& f = sharedFile();
  platform::MutexLock lock(f.mutex);
  if (f.stream == nullptr) return;
  *f.stream << text;
  f.stream->flush();
}

void sendToChannel(const std::wstring& text) { OutputDebugStringW(text.c_str()); }

// Collects one thread's text and hands it on whole at each flush (and when the thread ends).
// It has no put area, so every character goes straight into the collected text.
class ThreadBuffer : public std::wstreambuf {
 public:
  explicit ThreadBuffer(void (*send)(const std::wstring&)) : send_(send) {}
  ~ThreadBuffer() override { ThreadBuffer::sync(); }
  ThreadBuffer(const ThreadBuffer&) = delete;
  ThreadBuffer& operator=(const ThreadBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char_type* s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    if (!text_.empty()) {
      send_(text_);
      text_.clear();
    }
    return 0;
  }

 private:
  void (*send_)(const std::wstring&);
  std::wstring text_;
};

// The two streams of one thread.
struct ThreadStreams {
  ThreadBuffer fileBuffer{&sendToFile};
  ThreadBuffer traceBuffer{&sendToChannel};
  std::wostream file{&fileBuffer};
  std::wostream trace{&traceBuffer};
};

ThreadStreams& threadStreams() {
  thread_local ThreadStreams streams;
  return streams;
}

// Reads "dbgOutputFile" once per load: on when it exists, reads into 4 bytes and is nonzero.
bool fileTracingEnabled() {
  static const bool enabled = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Pentavo", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = REG_NONE;
    LONG rc = RegQueryValueExW(key, L"dbgOutputFile", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && size == sizeof value && value != 0;
  }();
  return enabled;
}

// The file holds 8-bit text in the encoding of the process's C locale, as the library's
// other text conversions do; the stream's default "C" conversion would fail on non-ASCII.
std::locale processLocale() {
  // A query only; programs set the locale at start-up, before the log is opened.
  const char* name = std::setlocale(LC_CTYPE, nullptr);  // NOLINT(concurrency-mt-unsafe)
  if (name == nullptr) return std::locale();
  try {
    return std::locale(std::locale(), name, std::locale::ctype);
  } catch (const std::exception&) {
    return std::locale();
  }
}

std::wstring dateAndTime() {
  wchar_t date[16] = {};
  wchar_t time[16] = {};
  _wstrdate(date);
  _wstrtime(time);
  return std::wstring(date) + L" " + time;
}

// Writes one piece of the header to each stream that exists, flushing each.
void writeEach(std::wostream* a, std::wostream* b, const std::wstring& text) {
  for (std::wostream* s : {a, b}) {
    if (s == nullptr) continue;
    *s << text;
    s->flush();
  }
}

}  // namespace

logutil& logutil::getInstance() {
  static logutil instance;
  return instance;
}

logutil::logutil() {
  std::wostream* file = getFile();
  std::wostream* trace = getTrace();
  if (file == nullptr && trace == nullptr) return;

  *this << L"\nSession started : " << dateAndTime() << L"\n\n";

  *this << L"Current working dir at : ";
  char cwd[260] = {};
  // An undeterminable directory is written as an empty text.
  writeEach(file, trace, _getcwd(cwd, sizeof cwd) != nullptr ? strStringToWChar(cwd) : L"");
  writeEach(file, trace, L"\n");

  std::wstring module = getOrvexModuleFileName();
  *this << L"Loaded file : ";
  writeEach(file, trace, module);
  writeEach(file, trace, L" Version : ");
  writeEach(file, trace, dumpDLLVersion(module));
  writeEach(file, trace, L"\n");
}

// Runs among the static destructors, after the threads' own streams of the main thread are
// gone, so the footer goes to the shared receivers directly.
logutil::~logutil() {
  const std::wstring footer = L"\nSession ended : " + dateAndTime() + L"\n\n";
  sendToFile(footer);
  sendToChannel(footer);
  SharedFile& f = sharedFile();
  platform::MutexLock lock(f.mutex);
  delete f.stream;
  f.stream = nullptr;
  f.closed = true;
}

logutil& logutil::operator=(const logutil&) { return *this; }

std::wostream* logutil::getFile() {
  if (!fileTracingEnabled()) return nullptr;
  {
    SharedFile& f = sharedFile();
    platform::MutexLock lock(f.mutex);
    if (f.stream == nullptr && !f.closed) {
      std::string path = strWCharToString(getOrvexModuleDirectory() + L"debug_output.txt");
      auto file = std::make_unique<std::wofstream>();
      file->imbue(processLocale());
      file->open(path, std::ios::out | std::ios::app);
      f.stream = file.release();
    }
  }
  return &threadStreams().file;
}

std::wostream* logutil::getTrace() { return &threadStreams().trace; }

bool logutil::isReceived() { return fileTracingEnabled() || platform::diag::receiving(); }

logutil& logutil::operator<<(const std::wstring& text) {
  writeEach(getFile(), getTrace(), text);
  return *this;
}

logutil& logutil::operator<<(const wchar_t* text) { return *this << std::wstring(text != nullptr ? text : L""); }

logutil& logutil::operator<<(const std::string& text) { return *this << strStringToWChar(text); }

logutil& logutil::operator<<(const char* text) { return *this << std::string(text != nullptr ? text : ""); }

}  // namespace Orvex
