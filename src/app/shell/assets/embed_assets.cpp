// Build tool: compresses every file of a folder with Brotli (quality 11,
// window 2^22) into a C++ source holding the asset table.
//
//   keltro_embed_assets <folder> <output.cpp>
//
// The output starts with a hash of the input; when the existing output names
// the same hash it is left untouched, so nothing downstream rebuilds.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "core/platform/base64.h"

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;
constexpr std::string_view kFormatVersion = "1";

struct InputFile {
  std::string key;
  std::string bytes;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("read " + path.string());
  return out.str();
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    line += "0x";
    line += kHex[c >> 4];
    line += kHex[c & 15];
    line += ',';
    if (i % 24 == 23) {
      out << line << '\n';
      line.clear();
    }
  }
  out << line << '\n';
}

// The inline <script> blocks of a page (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    std::size_t open_end = html.find('>', at);
    if (open_end == std::string::npos) break;
    std::string tag = html.substr(at, open_end - at);
    std::size_t close = html.find("</script>", open_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) {
      scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
    }
    at = close + 9;
  }
  return scripts;
}

// "sha256-{base64}" of a text, the form a content security policy names.
std::string csp_hash(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return "sha256-" + keltro::core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::cerr << "usage: keltro_embed_assets <folder> <output.cpp>\n";
    return 2;
  }
  fs::path folder = argv[1];
  fs::path output = argv[2];

  std::vector<InputFile> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::string key = "/" + fs::relative(item.path(), folder).generic_string();
    files.push_back({std::move(key), read_file(item.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return a.key < b.key; });

  std::uint64_t hash = fnv1a(14695981039346656037ULL, kFormatVersion);
  for (const auto& file : files) {
    hash = fnv1a(hash, file.key);
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, std::to_string(file.bytes.size()));
    hash = fnv1a(hash, file.bytes);
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "// input %016llx\n", static_cast<unsigned long long>(hash));

  {
    std::ifstream existing(output);
    std::string first;
    if (existing && std::getline(existing, first) && first + "\n" == stamp) return 0;
  }

  std::ostringstream out;
  out << stamp << "// Generated by keltro_embed_assets; do not edit.\n"
      << "#include \"app/shell/assets/asset_table.h\"\n\n"
      << "namespace keltro::shell {\n";
  if (files.empty()) {
    out << "std::span<const AssetEntry> embedded_assets() { return {}; }\n";
  } else {
    out << "namespace {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "const unsigned char kAsset" << i << "[] = {\n";
      write_bytes(out, compress(files[i].bytes));
      out << "};\n";
    }
    out << "const AssetEntry kTable[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "  {" << literal(files[i].key) << ", kAsset" << i << ", sizeof(kAsset" << i
          << "), " << files[i].bytes.size() << "},\n";
    }
    out << "};\n}  // namespace\n\n"
        << "std::span<const AssetEntry> embedded_assets() { return kTable; }\n";
  }
  std::vector<std::string> hashes;
  for (const auto& file : files) {
    if (file.key != "/index.html") continue;
    for (const auto& script : inline_scripts(file.bytes)) hashes.push_back(csp_hash(script));
  }
  out << "\nstd::span<const std::string_view> embedded_page_script_hashes() {\n";
  if (hashes.empty()) {
    out << "  return {};\n";
  } else {
    out << "  static const std::string_view kHashes[] = {\n";
    for (const auto& hash : hashes) out << "    " << literal(hash) << ",\n";
    out << "  };\n  return kHashes;\n";
  }
  out << "}\n}  // namespace keltro::shell\n";

  fs::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) throw std::runtime_error("write " + temporary.string());
  }
  fs::rename(temporary, output);
  return 0;
} catch (const std::exception& error) {
  std::cerr << "keltro_embed_assets: " << error.what() << '\n';
  return 1;
}
