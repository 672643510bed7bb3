// Text between the system's UTF-8 and the UTF-16 of the Windows API, and Windows error texts.
#pragma once

#include <string>

namespace olvenk::svc::win {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
// The system's message for a Win32 error code, without its trailing line break
// ("The service process could not connect to the service controller.").
std::string ErrorText(unsigned long code);

}  // namespace olvenk::svc::win
