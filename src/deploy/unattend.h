// The Windows answer file (unattend.xml) for a deployment, and XML text escaping.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::deploy {

struct UnattendInput {
  std::string ComputerName;
  std::string Organization;
  std::string TimeZone;
  std::string Locale;
  std::string Keyboard;
  std::string UILanguage;  // a language the image holds (its WIM's default); "" means Locale
  std::string ProductKey;
  std::string AdminUser;
  std::string AdminPassword;
  std::string JoinType;
  std::string Workgroup;
  std::string Domain;
  std::string DomainOU;
  std::string DomainUser;
  std::string DomainPassword;
  std::string Arch;
};

// The answer file: XML 1.0 (utf-8), two spaces per level, ending in a line feed. The
// "specialize" pass sets the computer name, organisation, time zone and product key, the
// locale, and a domain join (JoinType "domain"; a user written DOMAIN\user keeps only user)
// or a workgroup join (when Workgroup is set); "oobeSystem" sets the locale again, hides the
// set-up screens and adds the local administrator (AdminUser, default "LocalAdmin") with
// AdminPassword in plain text, then the time zone. Optional elements are left out when their
// value is empty. Defaults: Arch "amd64", Locale "en-US", Keyboard = Locale, UILanguage =
// Locale (setup stops on a UI language the image does not hold). Every value is
// escaped with xesc.
// Fails when Arch is not "amd64", "arm64" or "x86" (it is written into attributes as it is),
// or when AdminPassword or DomainPassword holds characters XML cannot carry (escaping would
// silently change the password Windows sets).
Result<std::string> Unattend(UnattendInput in);

// XML text escaping: & < > " ' become &amp; &lt; &gt; &#34; &#39;, tab, line feed and
// carriage return become &#x9; &#xA; &#xD;, and bytes that are not valid UTF-8 or characters
// XML 1.0 does not allow become U+FFFD.
std::string xesc(std::string_view s);

}  // namespace olvenk::deploy
