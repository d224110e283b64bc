#include <Orvex/logutil.h>

#include <Orvex/utils.h>

#include <platform/system.h>

#include <clocale>
#include <fstream>
#include <locale>
#include <memory>
#include <streambuf>

namespace Orvex {

std::wostream* logutil::pDebugOutputFile = nullptr;
std::wostream* logutil::pDbgTrace = nullptr;

namespace {

// Collects everything written to it and sends it to the diagnostic channel on flush. It has
// no put area, so every character goes straight into the collected text.
class DebugOutputBuffer : public std::wstreambuf {
 public:
  ~DebugOutputBuffer() override { send(); }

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
    send();
    return 0;
  }

 private:
  void send() {
    if (text_.empty()) return;
    OutputDebugStringW(text_.c_str());
    text_.clear();
  }

  std::wstring text_;
};

// Made on the first call; lives until the library is unloaded. Being constructed while the
// service instance is being made, it is destroyed after it and sends what it still holds.
DebugOutputBuffer& debugOutputBuffer() {
  static DebugOutputBuffer buffer;
  return buffer;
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
  const char* name = std::setlocale(LC_CTYPE, nullptr);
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
  pDbgTrace = nullptr;
  pDebugOutputFile = nullptr;
  getFile();
  getTrace();
  if (pDebugOutputFile == nullptr && pDbgTrace == nullptr) return;

  *this << L"\nSession started : " << dateAndTime() << L"\n\n";

  *this << L"Current working dir at : ";
  char cwd[260] = {};
  // An undeterminable directory is written as an empty text.
  writeEach(pDebugOutputFile, pDbgTrace, _getcwd(cwd, sizeof cwd) != nullptr ? strStringToWChar(cwd) : L"");
  writeEach(pDebugOutputFile, pDbgTrace, L"\n");

  std::wstring module = getOrvexModuleFileName();
  *this << L"Loaded file : ";
  writeEach(pDebugOutputFile, pDbgTrace, module);
  writeEach(pDebugOutputFile, pDbgTrace, L" Version : ");
  writeEach(pDebugOutputFile, pDbgTrace, dumpDLLVersion(module));
  writeEach(pDebugOutputFile, pDbgTrace, L"\n");
}

logutil::~logutil() {
  if (pDebugOutputFile != nullptr || pDbgTrace != nullptr) {
    writeEach(pDebugOutputFile, pDbgTrace, L"\nSession ended : " + dateAndTime() + L"\n\n");
  }
  delete pDebugOutputFile;
  pDebugOutputFile = nullptr;
  delete pDbgTrace;
  pDbgTrace = nullptr;
}

logutil& logutil::operator=(const logutil&) { return *this; }

std::wostream* logutil::getFile() {
  if (pDebugOutputFile == nullptr && fileTracingEnabled()) {
    std::string path = strWCharToString(getOrvexModuleDirectory() + L"debug_output.txt");
    auto file = std::make_unique<std::wofstream>();
    file->imbue(processLocale());
    file->open(path, std::ios::out | std::ios::app);
    pDebugOutputFile = file.release();
  }
  return pDebugOutputFile;
}

std::wostream* logutil::getTrace() {
  if (pDbgTrace == nullptr) pDbgTrace = new std::wostream(&debugOutputBuffer());
  return pDbgTrace;
}

logutil& logutil::operator<<(const std::wstring& text) {
  writeEach(pDebugOutputFile, pDbgTrace, text);
  return *this;
}

logutil& logutil::operator<<(const wchar_t* text) { return *this << std::wstring(text != nullptr ? text : L""); }

logutil& logutil::operator<<(const std::string& text) { return *this << strStringToWChar(text); }

logutil& logutil::operator<<(const char* text) { return *this << std::string(text != nullptr ? text : ""); }

}  // namespace Orvex
