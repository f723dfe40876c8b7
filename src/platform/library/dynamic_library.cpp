#include "platform/library/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace tsl::platform {
namespace {

// Whether the loaded object `handle` was mapped from the file `descriptor` holds open: the
// mapping that contains its dynamic section names the file's device and inode.
bool is_mapped_from(void* handle, int descriptor) {
    struct stat file {};
    link_map* map = nullptr;
    if (::fstat(descriptor, &file) != 0 || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 ||
        map == nullptr || map->l_ld == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(map->l_ld);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return false;
    }
    bool same = false;
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu", &start, &end, &major,
                        &minor, &inode) == 5 &&
            start <= address && address < end) {
            same = inode == file.st_ino && makedev(major, minor) == file.st_dev;
            break;
        }
    }
    std::fclose(maps);
    return same;
}

}  // namespace

// The library is closed before its descriptor, so the descriptor's path names it until then.
DynamicLibrary::~DynamicLibrary() {
    ::dlclose(handle_);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
    ::dlerror();  // clears an older failure
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) {
        const char* why = ::dlerror();
        return fail(why != nullptr ? why : "the symbol's address is null");
    }
    return address;
}

Result<std::shared_ptr<DynamicLibrary>> DynamicLibrary::load(const std::filesystem::path& path,
                                                             Residency residency) {
    const int kept = residency == Residency::ForProcess ? RTLD_NODELETE : 0;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kept);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fail(why != nullptr ? why : "the library could not be loaded");
    }
    return std::shared_ptr<DynamicLibrary>(new DynamicLibrary(handle, OpenFile()));
}

Result<std::shared_ptr<DynamicLibrary>> DynamicLibrary::load(const OpenFile& file) {
    int minimum = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int descriptor = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, minimum);
        if (descriptor < 0) {
            return fail(Error("the file's descriptor could not be duplicated")
                            .caused_by(std::error_code(errno, std::system_category()).message()));
        }
        OpenFile own(descriptor);
        const auto name = own.descriptor_path();
        if (void* resident = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
            // The loader answers with an object it already has: this very file (loaded before
            // under another name), or an older library once loaded under this name.
            if (is_mapped_from(resident, descriptor)) {
                return std::shared_ptr<DynamicLibrary>(
                    new DynamicLibrary(resident, std::move(own)));
            }
            ::dlclose(resident);
            minimum = descriptor + 1;  // `own` closes this one; try a higher number
            continue;
        }
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            return fail(why != nullptr ? why : "the library could not be loaded");
        }
        return std::shared_ptr<DynamicLibrary>(new DynamicLibrary(handle, std::move(own)));
    }
    return fail("no free descriptor path names an unloaded library");
}

}  // namespace tsl::platform
