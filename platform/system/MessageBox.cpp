// SPDX-License-Identifier: LGPL-2.1-or-later
// Message boxes: there is no desktop to show them on, so they go to the installed message
// sink or, by default, to the diagnostic channel and standard error.
#include "system/Utf8.h"

#include <platform/diagnostics.h>
#include <platform/system.h>

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

platform::MessageSink& installedSink() {
  static platform::MessageSink sink;
  return sink;
}

int showByDefault(const std::wstring& text, const std::wstring& caption, UINT type) {
  const std::wstring line = caption + L": " + text;
  // MB_ICONERROR shares bits with MB_ICONWARNING (0x30), so compare the whole icon field.
  const UINT icon = type & 0xF0u;
  platform::diag::write(icon == MB_ICONERROR ? platform::diag::Level::Error : platform::diag::Level::Warning, "message",
                        line);
  const std::string bytes = platform::text::toUtf8(line) + "\n";
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return IDOK;
}

}  // namespace

namespace platform {

MessageSink setMessageSink(MessageSink sink) {
  std::lock_guard lock(sinkMutex());
  std::swap(sink, installedSink());
  return sink;
}

}  // namespace platform

int MessageBoxW(HWND /*owner*/, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::wstring textValue = text != nullptr ? text : L"";
  // Windows captions a box without one "Error".
  const std::wstring captionValue = caption != nullptr ? caption : L"Error";
  platform::MessageSink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = installedSink();
  }
  // Called without the lock: a handler may install another handler or show a message itself.
  if (sink) return sink(textValue, captionValue, type);
  return showByDefault(textValue, captionValue, type);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::wstring wideText = platform::text::fromLocale(text != nullptr ? text : "");
  if (caption == nullptr) return MessageBoxW(owner, wideText.c_str(), nullptr, type);
  const std::wstring wideCaption = platform::text::fromLocale(caption);
  return MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), type);
}
