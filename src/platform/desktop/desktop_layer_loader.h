#pragma once
// Loads the desktop layer's shared object (libtessaline-desktop.so, built beside the executable)
// and makes its DesktopLayer. The object and the desktop libraries it needs stay loaded for the
// rest of the process: GTK and WebKitGTK cannot be unloaded.
#include "common/error.h"
#include "platform/desktop/desktop_layer.h"

#include <filesystem>

namespace tsl::platform::desktop {

inline constexpr const char* kDesktopLayerFile = "libtessaline-desktop.so";

/// Loads the layer from `file` and makes its DesktopLayer. Fails with
/// "the desktop layer {file} cannot be loaded" and the loader's reason when the file or one of
/// the desktop libraries it needs is missing, or when the file was built from another version of
/// the interface.
Result<DesktopLayerPtr> load_desktop_layer(const std::filesystem::path& file);

}  // namespace tsl::platform::desktop
