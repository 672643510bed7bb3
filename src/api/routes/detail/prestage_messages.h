// Texts of the pre-stage and batch routes: audit actions and targets.
#pragma once

namespace olvenk::api::prestagemsg {

inline constexpr const char* kAuditPrestage = "pre-stage machine";
inline constexpr const char* kAuditImport = "import pre-stage list";
inline constexpr const char* kImportTarget = "{} machines";  // number imported
inline constexpr const char* kAuditBatch = "start batch";

}  // namespace olvenk::api::prestagemsg
