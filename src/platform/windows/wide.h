// Text between UTF-8 and the UTF-16 of the Windows API, tool output, and Windows error texts.
#pragma once

#include <string>
#include <string_view>

namespace olvenk::platform::win {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// Tool output: UTF-8 when it already is, else text in the console's OEM code page.
std::string FromConsole(std::string_view bytes);
// The system's message for a Win32 error code, without its trailing line break
// ("The service process could not connect to the service controller.").
std::string ErrorText(unsigned long code);

}  // namespace olvenk::platform::win
