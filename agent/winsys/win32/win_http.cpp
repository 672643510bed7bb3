// HttpTransport over WinHTTP: one request, the reply's status and the body streamed.
#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include "winsys/limits.h"
#include "platform/windows/wide.h"
#include "winsys/real_system.h"

namespace olvenk::winsys {
namespace {

// Sends one HTTP request over a WinHTTP session that lives as long as the transport, and passes
// the reply on while it arrives. Do splits the address, connects, sends and waits for the headers;
// it then calls onReply once and onData for each block read. An error from WinHTTP or from a
// callback ends the call at once, and the handle wrappers close the request and the connection.
// The bytes received are finally held against the announced length, so a body cut short is an
// error.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

Error lastError(const char* what) {
  // Read first, since the calls below may overwrite the thread's last error.
  DWORD code = GetLastError();
  std::string text;
  HMODULE mod = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buf = nullptr;
  // WinHTTP keeps the texts of its own codes in its DLL's message table; codes not found there
  // fall back to ErrorText. FormatMessageW allocates buf, which LocalFree must release.
  if (mod &&
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, mod,
                     code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr) > 0 &&
      buf) {
    text = platform::win::Narrow(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = platform::win::ErrorText(code);
  return Error(fmt::format("{}: {}", what, text));
}

// Asks for the size in bytes first, then for the text. For a value of four characters the first
// call reports 10 bytes with the terminator, the buffer gets 6 characters, and the second call
// reports 8 bytes, so 4 characters remain. A missing header gives an empty string.
std::wstring header(HINTERNET req, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  out.resize(size / sizeof(wchar_t));
  return out;
}

class WinHttp final : public HttpTransport {
 public:
  WinHttp() {
    session_.h =
        WinHttpOpen(L"olvenk-agent", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session_.h) {
      const int connect = static_cast<int>(std::chrono::milliseconds(limits::kHttpConnect).count());
      const int receive = static_cast<int>(std::chrono::milliseconds(limits::kHttpReceive).count());
      // The order is resolve, connect, send, receive, in milliseconds: 30000 for the first two and
      // 120000 for the others.
      WinHttpSetTimeouts(session_.h, connect, connect, receive, receive);
    }
  }

  Result<HttpReply> Do(const HttpRequest& request, const std::function<Status(const HttpReply&)>& onReply,
                       const std::function<Status(std::string_view)>& onData) override {
    if (!session_.h) return std::unexpected(lastError("WinHttpOpen"));
    std::wstring url = platform::win::Wide(request.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 makes WinHttpCrackUrl return pointers into url instead of copies. The parts
    // are not NUL-terminated, so each must be taken with its length.
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &uc)) {
      return Failf("bad address {}", request.url);
    }
    std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
    // The query is split off as extra info: "/a?b=1" arrives as "/a" and "?b=1" and is joined
    // again here.
    if (uc.lpszExtraInfo) path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // Destroyed in reverse order, so the request closes before its connection.
    Handle conn, req;
    conn.h = WinHttpConnect(session_.h, host.c_str(), uc.nPort, 0);
    if (!conn.h) return std::unexpected(lastError("connect"));
    std::wstring method = platform::win::Wide(request.method);
    req.h =
        WinHttpOpenRequest(conn.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!req.h) return std::unexpected(lastError("open request"));
    std::wstring headers;
    for (const auto& h : request.headers) headers += platform::win::Wide(h) + L"\r\n";
    // A header length of -1 lets WinHTTP measure the NUL-terminated text. The whole body goes
    // along with this call, so both body lengths are the same.
    if (!WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1),
                            request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
                            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0)) {
      return std::unexpected(lastError("send"));
    }
    if (!WinHttpReceiveResponse(req.h, nullptr)) return std::unexpected(lastError("receive"));

    HttpReply reply;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    reply.status = static_cast<int>(status);
    std::string text = platform::win::Narrow(header(req.h, WINHTTP_QUERY_STATUS_TEXT));
    reply.statusLine = fmt::format("{} {}", reply.status, text);
    reply.contentRange = platform::win::Narrow(header(req.h, WINHTTP_QUERY_CONTENT_RANGE));
    // -1 means that no length was announced, as in a chunked reply; the check after the loop is
    // then skipped.
    std::int64_t expected = -1;
    std::string lengthText = platform::win::Narrow(header(req.h, WINHTTP_QUERY_CONTENT_LENGTH));
    if (!lengthText.empty()) {
      expected = 0;
      for (char c : lengthText) {
        if (c < '0' || c > '9') break;
        expected = expected * 10 + (c - '0');
      }
    }
    if (auto st = onReply(reply); !st) return std::unexpected(st.error());

    std::string buf(256 << 10, '\0');
    std::int64_t got = 0;
    for (;;) {
      DWORD n = 0;
      if (!WinHttpReadData(req.h, buf.data(), static_cast<DWORD>(buf.size()), &n)) {
        return std::unexpected(lastError("read"));
      }
      // A successful read of zero bytes marks the end of the body.
      if (n == 0) break;
      got += n;
      // The view points into buf, which the next read overwrites, so onData must use or copy the
      // bytes before it returns.
      if (auto st = onData(std::string_view(buf.data(), n)); !st) return std::unexpected(st.error());
    }
    if (expected >= 0 && got < expected) {
      return Failf("read: the connection closed after {} of {} bytes", got, expected);
    }
    return reply;
  }

 private:
  Handle session_;
};

}  // namespace

std::unique_ptr<HttpTransport> NewWinHttp() { return std::make_unique<WinHttp>(); }

}  // namespace olvenk::winsys
