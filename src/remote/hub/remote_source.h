#pragma once
// Where a remote request comes from; every refusal of the hub is one warning
// whose text begins with it.

#include <string_view>

namespace keltro::remote {

enum class RemoteSource { control_api, udp };

// "control api" or "udp".
constexpr std::string_view source_text(RemoteSource source) {
  return source == RemoteSource::control_api ? "control api" : "udp";
}

// How the source names a list: "fader" or "list".
constexpr std::string_view unit_word(RemoteSource source) {
  return source == RemoteSource::control_api ? "fader" : "list";
}

}  // namespace keltro::remote
