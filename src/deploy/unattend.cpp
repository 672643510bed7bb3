// The answer file template, written line by line, and xesc.
#include "deploy/unattend.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "deploy/messages.h"

namespace olvenk::deploy {
namespace {

// No angle brackets here or in kComponent, because Writer::Open adds them. Close gets the bare
// element name without the attributes.
constexpr std::string_view kRoot =
    "unattend xmlns=\"urn:schemas-microsoft-com:unattend\""
    " xmlns:wcm=\"http://schemas.microsoft.com/WMIConfig/2002/State\"";
// The placeholders take the component's name and the architecture. Both go in unescaped, so
// Unattend checks Arch against its fixed list before anything is written.
constexpr std::string_view kComponent =
    "component name=\"{}\" processorArchitecture=\"{}\" publicKeyToken=\"31bf3856ad364e35\""
    " language=\"neutral\" versionScope=\"nonSxS\"";

// The characters XML 1.0 allows. Other control characters, surrogates, U+FFFE and U+FFFF cannot
// appear even as character references.
bool xmlChar(const Rune& r) {
  std::uint32_t c = r.cp;
  return r.valid && (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
                     (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF));
}

bool xmlSafe(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto r = DecodeRune(s, i);
    if (!xmlChar(r)) return false;
    i += r.size;
  }
  return true;
}

// Writes the document one line at a time at the current depth.
class Writer {
 public:
  void Line(std::string_view text) {
    out_.append(2 * depth_, ' ');
    out_.append(text);
    out_.push_back('\n');
  }
  // The depth grows after the start tag and shrinks before the end tag, so both line up. Each Open
  // needs its Close: depth_ is unsigned and would wrap below zero.
  void Open(std::string_view startTag) {
    Line(fmt::format("<{}>", startTag));
    ++depth_;
  }
  void Close(std::string_view name) {
    --depth_;
    Line(fmt::format("</{}>", name));
  }
  // Only the value is escaped; the name must already be a valid tag.
  void Element(std::string_view name, std::string_view value) {
    Line(fmt::format("<{0}>{1}</{0}>", name, xesc(value)));
  }
  // An empty value leaves the element out entirely, instead of writing an empty setting.
  void Optional(std::string_view name, std::string_view value) {
    if (!value.empty()) Element(name, value);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  std::size_t depth_ = 0;
};

// Called once for each settings pass. Locale serves both the system and the user locale.
void internationalCore(Writer& w, const UnattendInput& in) {
  w.Open(fmt::format(kComponent, "Microsoft-Windows-International-Core", in.Arch));
  w.Element("InputLocale", in.Keyboard);
  w.Element("SystemLocale", in.Locale);
  w.Element("UILanguage", in.UILanguage);
  w.Element("UserLocale", in.Locale);
  w.Close("component");
}

}  // namespace

std::string xesc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto r = DecodeRune(s, i);
    switch (r.cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      // XML parsers turn a plain carriage return into a line feed, so only a reference brings it
      // through unchanged.
      case '\r': out += "&#xD;"; break;
      default:
        if (xmlChar(r)) {
          out.append(s.substr(i, r.size));
        } else {
          // U+FFFD in UTF-8 replaces what XML cannot hold, so the document stays well-formed.
          out += "\xEF\xBF\xBD";
        }
    }
    i += r.size;
  }
  return out;
}

// The input is taken by value, so defaults and the trimmed user name stay in this copy.
Result<std::string> Unattend(UnattendInput in) {
  if (in.Arch.empty()) in.Arch = "amd64";
  if (in.Arch != "amd64" && in.Arch != "arm64" && in.Arch != "x86") {
    return Fail(fmt::format(fmt::runtime(msg::kUnknownArch), Quote(in.Arch)));
  }
  // Passwords are refused instead of passed on to xesc, whose replacement character would silently
  // set a different password.
  if (!xmlSafe(in.AdminPassword)) {
    return Fail(fmt::format(fmt::runtime(msg::kPasswordNotWritable), msg::kAdminPasswordName));
  }
  if (!xmlSafe(in.DomainPassword)) {
    return Fail(fmt::format(fmt::runtime(msg::kPasswordNotWritable), msg::kDomainPasswordName));
  }
  // Locale comes first because the next two fall back on it: "de-DE" alone also sets the keyboard
  // and the display language.
  if (in.Locale.empty()) in.Locale = "en-US";
  if (in.Keyboard.empty()) in.Keyboard = in.Locale;
  if (in.UILanguage.empty()) in.UILanguage = in.Locale;
  if (in.AdminUser.empty()) in.AdminUser = "LocalAdmin";
  const bool domain = in.JoinType == "domain";
  if (domain) {
    // "CORP\joe" becomes "joe", since the domain is written in its own element. A name without a
    // backslash stays as it is.
    if (auto slash = in.DomainUser.find('\\'); slash != std::string::npos) in.DomainUser.erase(0, slash + 1);
  }

  Writer w;
  w.Line(R"(<?xml version="1.0" encoding="utf-8"?>)");
  w.Open(kRoot);

  w.Open(R"(settings pass="specialize")");
  w.Open(fmt::format(kComponent, "Microsoft-Windows-Shell-Setup", in.Arch));
  w.Element("ComputerName", in.ComputerName);
  w.Optional("RegisteredOrganization", in.Organization);
  w.Optional("RegisteredOwner", in.Organization);
  w.Optional("TimeZone", in.TimeZone);
  w.Optional("ProductKey", in.ProductKey);
  w.Close("component");
  internationalCore(w, in);
  // A domain join takes precedence, and Workgroup is then ignored. With neither, the component is
  // left out.
  if (domain || !in.Workgroup.empty()) {
    w.Open(fmt::format(kComponent, "Microsoft-Windows-UnattendedJoin", in.Arch));
    w.Open("Identification");
    if (domain) {
      w.Open("Credentials");
      w.Element("Domain", in.Domain);
      w.Element("Username", in.DomainUser);
      w.Element("Password", in.DomainPassword);
      w.Close("Credentials");
      w.Element("JoinDomain", in.Domain);
      w.Optional("MachineObjectOU", in.DomainOU);
    } else {
      w.Element("JoinWorkgroup", in.Workgroup);
    }
    w.Close("Identification");
    w.Close("component");
  }
  w.Close("settings");

  w.Open(R"(settings pass="oobeSystem")");
  internationalCore(w, in);
  w.Open(fmt::format(kComponent, "Microsoft-Windows-Shell-Setup", in.Arch));
  w.Open("OOBE");
  for (const char* hide : {"HideEULAPage", "HideOEMRegistrationScreen", "HideOnlineAccountScreens",
                           "HideWirelessSetupInOOBE", "HideLocalAccountScreen"}) {
    w.Element(hide, "true");
  }
  w.Element("ProtectYourPC", "3");
  w.Close("OOBE");
  w.Open("UserAccounts");
  w.Open("LocalAccounts");
  w.Open(R"(LocalAccount wcm:action="add")");
  w.Element("Name", in.AdminUser);
  w.Element("DisplayName", in.AdminUser);
  w.Element("Group", "Administrators");
  w.Open("Password");
  w.Element("Value", in.AdminPassword);
  // Tells Windows Setup that Value is the password itself and not an encoded form.
  w.Element("PlainText", "true");
  w.Close("Password");
  w.Close("LocalAccount");
  w.Close("LocalAccounts");
  w.Close("UserAccounts");
  w.Optional("TimeZone", in.TimeZone);
  w.Close("component");
  w.Close("settings");

  w.Close("unattend");
  return w.Take();
}

}  // namespace olvenk::deploy
