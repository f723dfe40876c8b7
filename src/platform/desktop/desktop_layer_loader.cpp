/*
 * Gives the generic plugin loader the layer's names, entry-point symbols and interface string,
 * then wraps the object it returns in a DesktopLayerPtr, or passes the loader's error on
 * unchanged.
 */
#include "platform/desktop/desktop_layer_loader.h"

#include "platform/library/plugin_library.h"

#include <utility>

namespace tsl::platform::desktop {

Result<DesktopLayerPtr> load_desktop_layer(const std::filesystem::path& file) {
    auto layer = load_plugin_object<DesktopLayer>(
        file,
        PluginEntryPoints{"desktop layer", "desktop layer", "desktop", kDesktopLayerInterfaceSymbol,
                          kDesktopLayerCreateSymbol, TSL_DESKTOP_LAYER_INTERFACE});
    if (!layer) {
        return fail(std::move(layer).error());
    }
    return DesktopLayerPtr(*layer);
}

}  // namespace tsl::platform::desktop
