// UTF-8 and UTF-16 conversions and error texts over the Win32 API.
#include "platform/windows/wide.h"

#include <windows.h>

#include <fmt/format.h>

namespace olvenk::platform::win {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call has no output buffer and only measures. With an explicit length no terminator
  // is counted, so the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string FromConsole(std::string_view bytes) {
  if (bytes.empty()) return {};
  // MB_ERR_INVALID_CHARS makes the call return 0 on malformed UTF-8, so a positive count serves as
  // the validity test; plain ASCII passes as well.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) >
      0) {
    return std::string(bytes);
  }
  UINT cp = GetConsoleOutputCP();
  // A process without a console has no output code page and gets 0 here, so the system's OEM page
  // stands in.
  if (cp == 0) cp = GetOEMCP();
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return Narrow(w);
}

std::string ErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  // ALLOCATE_BUFFER makes the system store the address of its own buffer in buf, hence the cast
  // and the LocalFree below. IGNORE_INSERTS keeps placeholders such as %1 as text, since no
  // arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) out = Narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = fmt::format("Windows error {}", code);
  return out;
}

}  // namespace olvenk::platform::win
