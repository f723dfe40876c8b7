/*
 * Takes one snapshot of the program's roots and pins and resolves the preference over it with the
 * current host profile.
 */
#include "stt/selection/installed_preference.h"

#include "stt/candidate/host_profile.h"

namespace tsl::stt {

tl::expected<SttSelection, std::string> resolve_stt_preference(app::SttPreference preference) {
    const auto installation = installed_pilot();
    return resolve_stt_preference(installation.roots, host_profile(), installation.pins,
                                  preference);
}

}  // namespace tsl::stt
