#pragma once
// The front-end's files built into the program: a table of path and
// Brotli-compressed content, generated at build time, and the lookup that
// answers the web view's requests from it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::shell {

// One embedded file: its key (the path from "/"), its bytes as one Brotli
// stream and the size of the bytes once decompressed.
struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

// The table the program was linked with (generated).
std::span<const AssetEntry> embedded_assets();

// The content-security-policy hashes ("sha256-...") of the inline scripts of
// the table's "/index.html" (generated with the table).
std::span<const std::string_view> embedded_page_script_hashes();

// The entry with exactly this key, if any.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key);

// The entry that answers a request path: the path itself, else the path with
// ".html", else with "/index.html", else "/index.html".
const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view path);

// The entry's content, decompressed.
core::Result<std::string> decompress_asset(const AssetEntry& entry);

// The content type of a key, by its extension.
std::string_view asset_content_type(std::string_view key);

// A served asset: the key that answered, its content type and bytes.
struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string bytes;
};

// resolve_asset, then decompress_asset; no value when nothing answers.
core::Result<ServedAsset> serve_asset(std::span<const AssetEntry> table, std::string_view path);

}  // namespace keltro::shell
