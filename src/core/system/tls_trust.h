#pragma once
// The certificate authorities that HTTPS fetches and mail submission trust:
// the system's store, or in its place one bundle file that the embedding
// program names (the headless test host trusts a test authority this way).

#include <filesystem>
#include <optional>
#include <string>

namespace keltro::core {

// From now on, TLS peers are verified against the certificates of this PEM
// bundle alone; an empty path goes back to the system's store.
void set_tls_trust_file(const std::filesystem::path& bundle);

// The bundle set above, or none for the system's store.
std::optional<std::string> tls_trust_file();

}  // namespace keltro::core
