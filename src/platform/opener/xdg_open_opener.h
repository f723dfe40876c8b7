#pragma once
// The desktop opener: starts `xdg-open` (looked up on PATH) with the file as its one argument,
// straight from an argument vector, never through a shell. Thread-safe.
#include "platform/opener/document_opener.h"

#include <chrono>
#include <string>

namespace tsl::platform {

class XdgOpenOpener final : public DocumentOpener {
public:
    /// `program` is looked up on PATH; `wait` bounds how long a still-running opener is awaited
    /// before it counts as started (it is then reaped in the background).
    explicit XdgOpenOpener(std::string program = "xdg-open",
                           std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

    /// Fails with "the desktop could not open it (code N)": N is the opener's exit status, 128
    /// plus the signal that ended it, or the system error number when it could not be started.
    Status open(const std::filesystem::path& canonical_file) override;

private:
    std::string program_;
    std::chrono::milliseconds wait_;
};

}  // namespace tsl::platform
