/*
 * Answers a request path from the embedded table: the path is resolved to an entry, the entry is
 * decompressed, and the content type is read from the key that answered. The functions keep no
 * state and take the table as a parameter. An entry pointer points into that table and is valid as
 * long as the table is.
 */
#include "app/shell/assets/asset_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace keltro::shell {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const AssetEntry& entry) { return entry.key == key; });
  return it == table.end() ? nullptr : &*it;
}

const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view path) {
  if (const auto* entry = find_asset(table, path)) return entry;
  std::string candidate(path);
  if (const auto* entry = find_asset(table, candidate + ".html")) return entry;
  // The slash goes so that the next key has no double one: "/news/" tries "/news/index.html", and
  // "/" becomes empty and finds "/index.html".
  if (!candidate.empty() && candidate.back() == '/') candidate.pop_back();
  if (const auto* entry = find_asset(table, candidate + "/index.html")) return entry;
  // An unknown path gets the start page, so null comes back only when the table has no
  // "/index.html".
  return find_asset(table, "/index.html");
}

core::Result<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // Holds the room in the buffer before the call and the count of bytes written after it.
  std::size_t decoded = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  // An empty file still has a (tiny) stream; give the decoder a byte to write
  // into so that it never sees a null buffer.
  std::uint8_t spare = 0;
  if (out.empty()) target = &spare;
  auto status = BrotliDecoderDecompress(entry.compressed_size, entry.data, &decoded, target);
  // A stream shorter than the table says decodes without error, so the count is checked as well.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    return core::fail("decompress {}: damaged Brotli stream", entry.key);
  }
  return out;
}

std::string_view asset_content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
      {".webp", "image/webp"},
  }};
  // The comparison is case-sensitive: "/A.PNG" falls through to the general binary type.
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

core::Result<ServedAsset> serve_asset(std::span<const AssetEntry> table, std::string_view path) {
  const AssetEntry* entry = resolve_asset(table, path);
  if (entry == nullptr) return core::fail("no asset answers {}", path);
  auto bytes = decompress_asset(*entry);
  if (!bytes) return std::unexpected(bytes.error());
  return ServedAsset{std::string(entry->key), std::string(asset_content_type(entry->key)),
                     std::move(*bytes)};
}

}  // namespace keltro::shell
