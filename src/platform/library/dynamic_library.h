#pragma once
// Shared libraries loaded at run time (dlopen, dlsym, dlclose), by path or from an open file. A
// loaded library is shared by everything made from it and closed when the last holder goes.
// Thread-safe: the dynamic loader serialises itself; a handle never changes after loading.
#include "common/error.h"
#include "platform/files/open_file.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tsl::platform {

class DynamicLibrary {
public:
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    /// The address of an exported symbol, or the loader's text for why it is not there.
    Result<void*> symbol(const char* name) const;

    /// Whether closing the last holder unloads the library, or it stays mapped for the rest of the
    /// process (for libraries that register themselves with others and cannot be unloaded).
    enum class Residency { UntilClosed, ForProcess };

    /// Loads `path` with every symbol bound now and kept local to the library. The error is the
    /// loader's own text.
    static Result<std::shared_ptr<DynamicLibrary>> load(
        const std::filesystem::path& path, Residency residency = Residency::UntilClosed);

    /// Loads the very file that `file` holds open, through a descriptor of its own that stays
    /// open while the library is held. The loader knows libraries by name, so a descriptor path
    /// that still names an older library (one that stays resident after its last close) is never
    /// used: the descriptor moves to a number whose path names nothing loaded.
    static Result<std::shared_ptr<DynamicLibrary>> load(const OpenFile& file);

private:
    DynamicLibrary(void* handle, OpenFile file) : handle_(handle), file_(std::move(file)) {}
    void* handle_;
    OpenFile file_;
};

}  // namespace tsl::platform
