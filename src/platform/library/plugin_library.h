#pragma once
// Our own shared objects that one mode loads at run time (the desktop layer, the audio backend),
// so that the other modes start without the libraries they need. Each exports two C functions:
// one that names the digest of the interface it was built from, and one that makes its object.
// Thread-safe: the dynamic loader serialises itself.
#include "common/error.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <utility>

namespace tsl::platform {

struct PluginEntryPoints {
    /// What the object is, for its messages ("desktop layer", "audio backend").
    const char* plugin_name = nullptr;
    /// What its create function makes ("desktop layer", "audio host").
    const char* made_name = nullptr;
    /// What its interface is ("desktop", "audio").
    const char* interface_name = nullptr;
    /// `const char* (*)()`: the digest of the interface the object was built from.
    const char* interface_symbol = nullptr;
    /// The function that makes the object's instance.
    const char* create_symbol = nullptr;
    /// The digest of the interface this side was built from.
    const char* interface_digest = nullptr;
};

/// `file` in the program's resource folder, beside the running executable, where our run-time
/// loaded objects are built. Fails with "the {what} cannot be found" over the reason the folder
/// is unknown.
Result<std::filesystem::path> plugin_file_beside_executable(std::string_view what,
                                                            std::string_view file);

/// Loads `file` for the rest of the process (with the libraries it needs), checks that it was
/// built from this side's interface and returns the address of its create function. Fails with
/// "the {plugin} {file} cannot be loaded" and the loader's text, or "it was built from another
/// version of the {interface} interface (rebuild it)".
Result<void*> load_plugin_entry(const std::filesystem::path& file, const PluginEntryPoints& entry);

/// "the {plugin} {file} cannot be loaded".
Error plugin_load_error(const std::filesystem::path& file, const PluginEntryPoints& entry);

/// Loads `file` as load_plugin_entry does and makes its object with its create function
/// (`T* (*)()`), which the caller then owns; "it made no {made}" when that gives none.
template <class T>
Result<T*> load_plugin_object(const std::filesystem::path& file, const PluginEntryPoints& entry) {
    auto create = load_plugin_entry(file, entry);
    if (!create) {
        return fail(std::move(create).error());
    }
    T* made = reinterpret_cast<T* (*)()>(*create)();
    if (made == nullptr) {
        return fail(plugin_load_error(file, entry)
                        .caused_by(fmt::format("it made no {}", entry.made_name)));
    }
    return made;
}

}  // namespace tsl::platform
