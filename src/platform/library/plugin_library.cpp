/*
 * Finds and loads plugins, refusing one whose interface digest differs from the caller's. Each
 * failure puts the loader's or the check's reason under one message that names the plugin and its
 * file. Looking up the create function does not call it; that is left to the caller.
 */
#include "platform/library/plugin_library.h"

#include "platform/library/dynamic_library.h"
#include "platform/paths/app_directories.h"

#include <cstring>

namespace tsl::platform {

Result<std::filesystem::path> plugin_file_beside_executable(std::string_view what,
                                                            std::string_view file) {
    auto folder = paths::app_resource_directory();
    if (!folder) {
        return fail(Error(fmt::format("the {} cannot be found", what))
                        .caused_by(std::move(folder).error()));
    }
    return *folder / file;
}

Error plugin_load_error(const std::filesystem::path& file, const PluginEntryPoints& entry) {
    return Error(fmt::format("the {} {} cannot be loaded", entry.plugin_name, file.string()));
}

Result<void*> load_plugin_entry(const std::filesystem::path& file, const PluginEntryPoints& entry) {
    // Resident: the objects it makes, and the libraries under them, may outlive every holder.
    auto library = DynamicLibrary::load(file, DynamicLibrary::Residency::ForProcess);
    if (!library) {
        return fail(plugin_load_error(file, entry).caused_by(std::move(library).error()));
    }
    auto interface_symbol = (*library)->symbol(entry.interface_symbol);
    if (!interface_symbol) {
        return fail(plugin_load_error(file, entry).caused_by(std::move(interface_symbol).error()));
    }
    // Both symbols are looked up before any plugin code is called through them, so a file lacking
    // either one fails here.
    auto create_symbol = (*library)->symbol(entry.create_symbol);
    if (!create_symbol) {
        return fail(plugin_load_error(file, entry).caused_by(std::move(create_symbol).error()));
    }
    using Interface = const char* (*)();
    const char* built_from = reinterpret_cast<Interface>(*interface_symbol)();
    // The digests are compared as text, since the two strings live in different objects and their
    // addresses differ.
    if (std::strcmp(built_from, entry.interface_digest) != 0) {
        return fail(plugin_load_error(file, entry)
                        .caused_by(fmt::format(
                            "it was built from another version of the {} interface (rebuild it)",
                            entry.interface_name)));
    }
    // The address outlives `library`, which goes out of scope here, because the load was made
    // resident.
    return *create_symbol;
}

}  // namespace tsl::platform
