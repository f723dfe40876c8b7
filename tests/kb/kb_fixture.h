#pragma once
// Small helpers that build knowledge folders for the tests at run time.
#include "kb/kb_records.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tsl::kb::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

/// Writes `count` notes named note<i>.md with a short body below `folder`.
inline void write_notes(const fs::path& folder, int count, const std::string& prefix = "note") {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        write_file(folder / (prefix + std::to_string(i) + ".md"),
                   "note " + std::to_string(i) + "\n");
    }
}

/// A folder source record as the page would list it.
inline KbSourceSpec folder_spec(const std::string& id, const std::string& path,
                                bool enabled = true) {
    KbSourceSpec spec;
    spec.id = id;
    spec.label = "Label " + id;
    spec.type = "folder";
    spec.path = path;
    spec.enabled = enabled;
    return spec;
}

}  // namespace tsl::kb::test
