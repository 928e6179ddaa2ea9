#pragma once
// E-mail addresses as the feedback mail accepts them: "local@domain" with a
// dot-atom local part (UTF-8 allowed) and a domain of dot-separated labels or
// an address literal in brackets. Nothing that could end a header line or
// smuggle another address (white space, control characters, quotes, angle
// brackets, commas) is ever part of an accepted address.

#include <string_view>

namespace keltro::app {

bool is_mail_address(std::string_view text);

}  // namespace keltro::app
