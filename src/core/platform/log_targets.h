/*
 * Names to pass to logger(), which keeps one logger for each distinct text, so the text decides
 * both which logger a call gets and the name shown in its records. Each view points to a string
 * literal, so threads and log messages can hold it without a copy.
 */
#pragma once
// The names of the program's log targets, one place for all of them.

#include <string_view>

namespace keltro::core::log_target {

inline constexpr std::string_view config = "keltro_core::config";
inline constexpr std::string_view session = "keltro_core::session";
inline constexpr std::string_view ui = "keltro_core::ui";
inline constexpr std::string_view import_folder = "keltro_core::import_folder";
inline constexpr std::string_view remote_access = "keltro_core::remote_access";
inline constexpr std::string_view udp = "keltro_core::udp";
inline constexpr std::string_view ws_api = "keltro_core::ws_api";
inline constexpr std::string_view audio_engine = "keltro_audio::engine";
inline constexpr std::string_view audio_decode = "keltro_audio::decode";
inline constexpr std::string_view audio_devices = "keltro_audio::devices";
inline constexpr std::string_view playout = "keltro_playout";
inline constexpr std::string_view playout_library = "keltro_playout::library";
inline constexpr std::string_view playout_control = "keltro_playout::control";
// Also the target of the log sinks' own notices and of failures in their writer threads.
inline constexpr std::string_view app = "quorvalen_keltro_lib";
inline constexpr std::string_view webview_guard = "quorvalen_keltro_lib::webview_guard";

}  // namespace keltro::core::log_target
