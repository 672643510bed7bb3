// The closed sets of words of the records and answers (statuses, modes, event kinds) as enum
// values, each declared once with its exact text: files, answers, events and the dashboard all
// carry these texts.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace olvenk::model {

template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// Declares `enum class Name` from LIST, where LIST(X) names X(kConstant, "text") for each value,
// and its table of texts, found by TextsOf(Name) in this namespace.
#define OLVENK_ENUM_CONSTANT(constant, text) constant,
#define OLVENK_ENUM_ENTRY(constant, text) {E::constant, text},
#define OLVENK_ENUM(Name, LIST)                                        \
  enum class Name { LIST(OLVENK_ENUM_CONSTANT) };                      \
  struct Name##Texts {                                                 \
    using E = Name;                                                    \
    static constexpr EnumText<E> kTable[] = {LIST(OLVENK_ENUM_ENTRY)}; \
  };                                                                   \
  constexpr std::span<const EnumText<Name>> TextsOf(Name) { return Name##Texts::kTable; }

// What a deployment is doing; "waiting", "ready", "running" and "firstboot" are active.
#define OLVENK_DEPLOYMENT_STATUS(X) \
  X(kWaiting, "waiting")            \
  X(kReady, "ready")                \
  X(kRunning, "running")            \
  X(kFirstboot, "firstboot")        \
  X(kDone, "done")                  \
  X(kFailed, "failed")              \
  X(kCancelled, "cancelled")
OLVENK_ENUM(DeploymentStatus, OLVENK_DEPLOYMENT_STATUS)

// A background job's state.
#define OLVENK_JOB_STATUS(X) \
  X(kQueued, "queued")       \
  X(kRunning, "running")     \
  X(kDone, "done")           \
  X(kFailed, "failed")
OLVENK_ENUM(JobStatus, OLVENK_JOB_STATUS)

// An imported Windows image's state.
#define OLVENK_IMAGE_STATUS(X) \
  X(kImporting, "importing")   \
  X(kReady, "ready")           \
  X(kError, "error")
OLVENK_ENUM(ImageStatus, OLVENK_IMAGE_STATUS)

// A health check's outcome.
#define OLVENK_CHECK_STATUS(X) \
  X(kOK, "ok")                 \
  X(kWarn, "warn")             \
  X(kFail, "fail")
OLVENK_ENUM(CheckStatus, OLVENK_CHECK_STATUS)

// What an ISO of the library holds.
#define OLVENK_ISO_KIND(X) \
  X(kWindows, "windows")   \
  X(kLinux, "linux")       \
  X(kUtility, "utility")   \
  X(kOther, "other")
OLVENK_ENUM(ISOKind, OLVENK_ISO_KIND)

// What an update check does with a new version of an application or driver pack.
#define OLVENK_UPDATE_MODE(X) \
  X(kOff, "off")              \
  X(kNotify, "notify")        \
  X(kPublish, "publish")      \
  X(kDownload, "download")
OLVENK_ENUM(UpdateMode, OLVENK_UPDATE_MODE)

// How a batch takes machines: the next ones that boot, up to a count, or a list of pre-stages.
#define OLVENK_BATCH_MODE(X) \
  X(kCount, "count")         \
  X(kList, "list")
OLVENK_ENUM(BatchMode, OLVENK_BATCH_MODE)

// How the server answers DHCP: ProxyDHCP beside another server, as the network's DHCP server, or
// not at all.
#define OLVENK_BOOT_MODE(X) \
  X(kProxy, "proxy")        \
  X(kFull, "full")          \
  X(kOff, "off")
OLVENK_ENUM(BootMode, OLVENK_BOOT_MODE)

// The version ring of a build: which version of each application and driver pack it installs.
#define OLVENK_RING(X)         \
  X(kProduction, "production") \
  X(kPilot, "pilot")
OLVENK_ENUM(Ring, OLVENK_RING)

// Where new versions of an application come from.
#define OLVENK_SOURCE_TYPE(X) \
  X(kManual, "manual")        \
  X(kWinget, "winget")        \
  X(kURL, "url")
OLVENK_ENUM(SourceType, OLVENK_SOURCE_TYPE)

// The record kind an event names.
#define OLVENK_EVENT_KIND(X)   \
  X(kApp, "app")               \
  X(kBatch, "batch")           \
  X(kBuild, "build")           \
  X(kClient, "client")         \
  X(kDeployment, "deployment") \
  X(kDevice, "device")         \
  X(kDriver, "driver")         \
  X(kHealth, "health")         \
  X(kImage, "image")           \
  X(kISO, "iso")               \
  X(kJob, "job")               \
  X(kPrestage, "prestage")     \
  X(kSettings, "settings")
OLVENK_ENUM(EventKind, OLVENK_EVENT_KIND)

#undef OLVENK_ENUM
#undef OLVENK_ENUM_ENTRY
#undef OLVENK_ENUM_CONSTANT

// Every enum above, once: the generic checks of their tables expand this list.
#define OLVENK_ENUM_TYPES(X) \
  X(DeploymentStatus)        \
  X(JobStatus)               \
  X(ImageStatus)             \
  X(CheckStatus)             \
  X(ISOKind)                 \
  X(UpdateMode)              \
  X(BatchMode)               \
  X(BootMode)                \
  X(Ring)                    \
  X(SourceType)              \
  X(EventKind)

// An enum of this file: one with a table of texts.
template <class E>
concept Enumerated = std::is_enum_v<E> && requires(E e) {
  { TextsOf(e) } -> std::same_as<std::span<const EnumText<E>>>;
};

// The text of a value.
template <Enumerated E>
constexpr std::string_view Text(E e) {
  return TextsOf(e)[static_cast<std::size_t>(e)].text;
}

// The value whose text this is exactly (case and spaces count); nothing for any other text.
template <Enumerated E>
constexpr std::optional<E> FromText(std::string_view text) {
  for (const auto& t : TextsOf(E{})) {
    if (t.text == text) return t.value;
  }
  return std::nullopt;
}

// True when text is the text of one of the values given.
template <Enumerated E, std::same_as<E>... More>
constexpr bool IsText(std::string_view text, E first, More... more) {
  auto v = FromText<E>(text);
  return v && ((*v == first) || ... || (*v == more));
}

// Writes the text to a stream (test failures print it); templated on the stream so that this
// header needs no stream header.
template <class Stream, Enumerated E>
  requires requires(Stream& s, std::string_view t) { s << t; }
Stream& operator<<(Stream& s, E e) {
  s << Text(e);
  return s;
}

}  // namespace olvenk::model
