// Texts of the image and ISO routes: audit actions.
#pragma once

namespace olvenk::api::imagemsg {

inline constexpr const char* kAuditUploadISO = "upload ISO";
inline constexpr const char* kAuditDeleteISO = "delete ISO";
inline constexpr const char* kAuditImport = "import Windows image";
inline constexpr const char* kAuditDeleteImage = "delete image";

}  // namespace olvenk::api::imagemsg
