// User-facing texts of the deployment engine: errors, step names and fixed words it writes.
#pragma once

namespace olvenk::deploy::msg {

// Build resolution.
inline constexpr const char* kInheritanceLoop = "build inheritance loops back on itself";

// Defaults and fixed words of a resolved build.
inline constexpr const char* kRingProduction = "production";
inline constexpr const char* kRingPilot = "pilot";
inline constexpr const char* kFinishLogon = "logon";
inline constexpr const char* kDriversAuto = "auto";

// First-boot plan: an application without an installable version.
inline constexpr const char* kNoInstaller = "No installer has been uploaded or downloaded yet";

// The extract command of a driver package that the first-boot agent installs as an MSI.
inline constexpr const char* kFirstbootMSI = "firstboot-msi";

// Answer file.
inline constexpr const char* kUnknownArch = "unsupported processor architecture {}";
inline constexpr const char* kPasswordNotWritable =
    "The {} contains characters that cannot be written into a Windows answer file";
inline constexpr const char* kAdminPasswordName = "administrator password";
inline constexpr const char* kDomainPasswordName = "domain join password";

// Random source.
inline constexpr const char* kRandomFailed = "random source";

// Step and application result statuses written by the server.
inline constexpr const char* kPending = "pending";
inline constexpr const char* kSkipped = "skipped";

// Deployment steps: key and name, in list order.
struct StepText {
  const char* key;
  const char* name;
};
inline constexpr StepText kStepIdentify{"identify", "Identify hardware"};
inline constexpr StepText kStepDisk{"disk", "Prepare disk"};
inline constexpr StepText kStepImage{"image", "Apply Windows"};
inline constexpr StepText kStepDrivers{"drivers", "Add drivers"};
inline constexpr StepText kStepConfigure{"configure", "Configure Windows"};
inline constexpr StepText kStepSetup{"setup", "Windows setup"};
inline constexpr StepText kStepApps{"apps", "Install applications"};
inline constexpr StepText kStepScripts{"scripts", "Scripts and settings"};
inline constexpr StepText kStepFinish{"finish", "Finish"};

}  // namespace olvenk::deploy::msg

namespace olvenk::deploy::msg {

// Computer names typed by a technician, and naming patterns.
inline constexpr const char* kNameTooLong = "{} is {} characters long, and Windows keeps only the first 15.";
inline constexpr const char* kNameHyphenEnd = "A \"-\" at the start or end of a name is left out.";
inline constexpr const char* kNameDigitsOnly =
    "This name would be empty or digits only, so it is replaced by \"PC-\" and six random characters.";
inline constexpr const char* kPatternUnbounded =
    "Names can be longer than 15 characters: {} has no length limit, and Windows keeps only the first 15. "
    "Limit it, as in {}.";
inline constexpr const char* kPatternTooLong =
    "Names can be up to {} characters long, and Windows keeps only the first 15.";
inline constexpr const char* kPatternBadChars = "Windows refuses {} in computer names; they are left out.";
inline constexpr const char* kPatternUnknownToken = "{} is not a naming token and gives nothing.";

}  // namespace olvenk::deploy::msg
