/*
 * Fetches a URL into memory with one blocking libcurl transfer. http_get parses the URL, checks
 * its scheme, sets the options and runs the transfer, during which curl hands each piece of the
 * body to collect, which gathers it in a Sink. The two wrappers differ in their limits and in
 * whether the reason for a failure reaches the caller.
 */
#include "core/system/http_fetch.h"

#include <memory>

#include <curl/curl.h>

#include "core/platform/unicode.h"
#include "core/system/curl_easy.h"
#include "core/system/tls_trust.h"

namespace keltro::core {
namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Shared by http_get and collect for one transfer; over_limit tells a stop for size from other
// write errors, which curl reports alike.
struct Sink {
  CURL* handle = nullptr;
  std::string body;
  std::uint64_t limit = 0;
  bool over_limit = false;
  bool reserved = false;
};

// Runs on curl's stack: no exception may leave it.
size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * count;
  try {
    // Counts the bytes that really arrive, since a server may announce no length. A body of
    // exactly the limit passes; one byte more stops the transfer.
    if (sink->body.size() + bytes > sink->limit) {
      sink->over_limit = true;
      return 0;  // ends the transfer with a write error
    }
    // Tried only on the first piece, when the headers are known. An unknown length (-1) or one
    // above the limit reserves nothing, and the body grows as it arrives.
    if (!sink->reserved) {
      sink->reserved = true;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && static_cast<std::uint64_t>(announced) <= sink->limit) {
        sink->body.reserve(static_cast<std::size_t>(announced));
      }
    }
    sink->body.append(data, bytes);
    return bytes;
  } catch (...) {
    return 0;
  }
}

}  // namespace

Result<std::string> http_get(const std::string& url, const HttpLimits& limits) {
  try {
    CurlEasy handle = new_curl_easy();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || !handle) return fail("out of memory");
    // With flags 0 curl guesses no scheme, so a bare host name is refused here.
    if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
      return fail(curl_url_strerror(code));
    }
    char* scheme_text = nullptr;
    if (CURLUcode code = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_text, 0); code != CURLUE_OK) {
      return fail(curl_url_strerror(code));
    }
    std::string scheme = scheme_text;
    curl_free(scheme_text);
    if (scheme != "http" && scheme != "https") {
      return fail("Protocol \"{}\" not supported or disabled in libcurl", scheme);
    }

    Sink sink;
    sink.handle = handle.get();
    sink.limit = limits.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, a redirect may not fall back to plain http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // Stops early when the announced length is too large; collect covers bodies whose length is
    // not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    const auto trust = tls_trust_file();
    if (trust) {
      curl_easy_setopt(h, CURLOPT_CAINFO, trust->c_str());
      // Turns off curl's default certificate directory, so that only the named bundle counts.
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    CURLcode code = curl_easy_perform(h);
    // Tested before the code, which would only speak of a failed write.
    if (sink.over_limit) return fail(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
    if (code != CURLE_OK) {
      if (error_buffer[0] != '\0') return fail(error_buffer);
      return fail(curl_easy_strerror(code));
    }
    return std::move(sink.body);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

std::optional<std::string> http_get_text(const std::string& url) {
  auto body = http_get(url, kTextFetchLimits);
  if (!body) return std::nullopt;
  return to_valid_utf8(*body);
}

Result<std::string> http_get_bytes(const std::string& url) { return http_get(url, kBytesFetchLimits); }

}  // namespace keltro::core
