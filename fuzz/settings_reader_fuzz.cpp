// The settings.json reader over arbitrary bytes. Whatever it keeps from a readable file must
// write out and read back as the same settings with no note: the load normalises completely.
#include "app/settings/settings_reader.h"
#include "app/settings/settings_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsl::app;
    const LoadedSettings loaded =
        read_settings_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (loaded.unreadable) {
        if (!loaded.issue || !(loaded.records == SettingsRecords{})) {
            std::abort();
        }
        return 0;
    }
    const auto text = settings_document_text(loaded.records);
    if (!text) {
        std::abort();
    }
    const LoadedSettings again = read_settings_text(*text);
    if (again.unreadable || again.issue || !(again.records == loaded.records)) {
        std::abort();
    }
    return 0;
}
