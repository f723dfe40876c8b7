#pragma once
// Opens a document in the program the desktop associates with it. An interface because the real
// desktop opener cannot run in tests; implementations must be safe to call from any thread.
#include "common/error.h"

#include <filesystem>

namespace tsl::platform {

class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    /// Opens the canonical file; fails with a text for the user.
    virtual Status open(const std::filesystem::path& canonical_file) = 0;
};

}  // namespace tsl::platform
