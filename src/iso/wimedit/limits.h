// Tunables of the WIM editor.
#pragma once

namespace olvenk::wimedit {

// Threads that compress the added files while a copy is written (2): the files are a few
// megabytes, everything else is copied as it is stored, so more threads would only crowd the
// server's other work.
inline constexpr unsigned kCompressThreads = 2;
// The image Microsoft's boot.wim boots (Windows Setup), used when a WIM marks none bootable.
inline constexpr int kSetupImage = 2;

}  // namespace olvenk::wimedit
