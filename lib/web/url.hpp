#pragma once
// Addresses as error texts and logs show them.
#include <string>
#include <string_view>

namespace web {

// `url` without its user-info, query and fragment, where keys and tokens are put:
// "https://user:pw@ai.example/run?api_key=k#x" -> "https://ai.example/run"; an empty query's
// "?" stays. Any text is accepted, an address that does not parse included.
std::string RedactUrl(std::string_view url);

}  // namespace web
