#pragma once
// The application's fixed configuration: names of the product and of the
// operating-system objects made from its identifier, and the main window.

#include <string_view>

namespace keltro::shell {

inline constexpr std::string_view kProductName = "Quorvalen Keltro";
inline constexpr std::string_view kIdentifier = "ch.pendrawick.quorvalen.keltro";
inline constexpr std::string_view kProductVersion = "35.12.4";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Keltro";
inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 800;

// The page of the main window, served from the embedded assets.
inline constexpr std::string_view kAppScheme = "keltro";
inline constexpr std::string_view kAppOrigin = "keltro://app";
inline constexpr std::string_view kStartPage = "/index.html";

// The only foreign origin the page may show in a frame (the news page).
inline constexpr std::string_view kNewsOrigin = "https://www.pendrawick.ch";

// Seconds the watchdog waits for the main window to be shown.
inline constexpr int kWatchdogSeconds = 45;

}  // namespace keltro::shell
