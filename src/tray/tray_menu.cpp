/*
 * Turns the capture state and the HUD flag into what the tray shows: each item's id, text, enabled
 * state and separator, plus the icon's tooltip. A chosen item comes back as its id, which
 * tray_menu_action matches against the ids from tray_item_id, so both directions share one table
 * of names. The functions keep no state; a caller asks again whenever the capture state or mode
 * changes.
 */
#include "tray/tray_menu.h"

namespace tsl::tray {

using app::CaptureState;

std::string_view tray_item_id(TrayItem item) {
    switch (item) {
        case TrayItem::Show:
            return "show";
        case TrayItem::WindowMode:
            return "window-mode";
        case TrayItem::Resume:
            return "resume";
        case TrayItem::Pause:
            return "pause";
        case TrayItem::Stop:
            return "stop";
        case TrayItem::Quit:
            return "quit";
    }
    // Reached only by a value outside the enumerators, since the switch covers all six.
    return "show";
}

std::string_view tray_item_text(TrayItem item, bool hud) {
    switch (item) {
        case TrayItem::Show:
            return "Show Tessaline";
        case TrayItem::WindowMode:
            return hud ? "Switch to full window" : "Switch to HUD";
        case TrayItem::Resume:
            return "Resume listening";
        case TrayItem::Pause:
            return "Pause listening";
        case TrayItem::Stop:
            return "Stop — end the session and wipe the transcript";
        case TrayItem::Quit:
            return "Quit — ends the session first (waits at most 1.5 s)";
    }
    return "";
}

bool tray_item_enabled(TrayItem item, CaptureState state, bool hud) {
    // A degraded device still counts as listening; a lost one does not.
    const bool listening = state == CaptureState::Running || state == CaptureState::Paused ||
                           state == CaptureState::DeviceDegraded;
    switch (item) {
        case TrayItem::Show:
        case TrayItem::Quit:
            return true;
        case TrayItem::WindowMode:
            // HUD mode can be left in any state, but entering it needs a listening session.
            return hud || listening;
        case TrayItem::Resume:
            return state == CaptureState::Paused;
        case TrayItem::Pause:
            return state == CaptureState::Running || state == CaptureState::DeviceDegraded;
        case TrayItem::Stop:
            // A lost device still leaves a session to end, so Stop stays enabled although Pause
            // and Resume are off.
            return listening || state == CaptureState::DeviceLost;
    }
    return false;
}

bool tray_item_follows_separator(TrayItem item) {
    return item == TrayItem::Resume || item == TrayItem::Quit;
}

std::optional<std::uint8_t> tray_menu_action(std::string_view id) {
    for (const TrayItem item : kTrayItems) {
        if (tray_item_id(item) == id) {
            return static_cast<std::uint8_t>(item);
        }
    }
    return std::nullopt;
}

std::string tray_tooltip(CaptureState state, app::CaptureFailure failure, std::string_view title) {
    if (state == CaptureState::Idle) {
        return "Tessaline — Ready";
    }
    if (state == CaptureState::DeviceDegraded) {
        // Every failure other than Transcription, including none at all, gets the audio text.
        return failure == app::CaptureFailure::Transcription
                   ? "Tessaline — Listening, STT problem (one source)"
                   : "Tessaline — Listening, audio problem (one source)";
    }
    return std::string(title);
}

}  // namespace tsl::tray
