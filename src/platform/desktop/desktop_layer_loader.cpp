#include "platform/desktop/desktop_layer_loader.h"

#include "platform/library/dynamic_library.h"
#include "platform/paths/app_directories.h"

#include <fmt/format.h>

#include <cstring>

namespace tsl::platform::desktop {

Result<std::filesystem::path> desktop_layer_beside_executable() {
    auto folder = paths::app_resource_directory();
    if (!folder) {
        return fail(
            Error("the desktop layer cannot be found").caused_by(std::move(folder.error())));
    }
    return *folder / kDesktopLayerFile;
}

Result<DesktopLayerPtr> load_desktop_layer(const std::filesystem::path& file) {
    const auto cannot_load = [&file] {
        return Error(fmt::format("the desktop layer {} cannot be loaded", file.string()));
    };
    auto library = DynamicLibrary::load(file, DynamicLibrary::Residency::ForProcess);
    if (!library) {
        return fail(cannot_load().caused_by(std::move(library.error())));
    }
    auto interface_symbol = (*library)->symbol(kDesktopLayerInterfaceSymbol);
    auto create_symbol = (*library)->symbol(kDesktopLayerCreateSymbol);
    if (!interface_symbol || !create_symbol) {
        return fail(cannot_load().caused_by(
            std::move(interface_symbol ? create_symbol.error() : interface_symbol.error())));
    }
    const char* built_from = reinterpret_cast<DesktopLayerInterface>(*interface_symbol)();
    if (std::strcmp(built_from, TSL_DESKTOP_LAYER_INTERFACE) != 0) {
        return fail(cannot_load().caused_by(
            "it was built from another version of the desktop interface (rebuild it)"));
    }
    DesktopLayer* layer = reinterpret_cast<DesktopLayerCreate>(*create_symbol)();
    if (layer == nullptr) {
        return fail(cannot_load().caused_by("it made no desktop layer"));
    }
    return DesktopLayerPtr(layer);
}

}  // namespace tsl::platform::desktop
