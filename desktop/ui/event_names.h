// The names of the events the core sends to every window, one table for
// the senders' payload tests and the pages. Exact texts.
#pragma once

#include <array>
#include <string_view>

namespace hv::ui {

inline constexpr std::string_view kStateEvent = "state";
inline constexpr std::string_view kChatDownloadEvent = "chat-dl";
inline constexpr std::string_view kSnapEvent = "hv-snap";
inline constexpr std::string_view kUpdateAvailableEvent = "update-available";
inline constexpr std::string_view kRecSavedEvent = "rec-saved";
inline constexpr std::string_view kDeepLinkEvent = "deep-link";
inline constexpr std::string_view kTrLineEvent = "tr_line";
inline constexpr std::string_view kTrStatusEvent = "tr_status";
inline constexpr std::string_view kTrPackEvent = "tr_pack";
// Listened to by the main window; the core never sends it.
inline constexpr std::string_view kKeyframeResetEvent = "keyframe-reset";

inline constexpr std::array<std::string_view, 9> kCoreEvents = {
    kStateEvent,  kChatDownloadEvent, kSnapEvent,    kUpdateAvailableEvent, kRecSavedEvent,
    kDeepLinkEvent, kTrLineEvent,     kTrStatusEvent, kTrPackEvent};

}  // namespace hv::ui
