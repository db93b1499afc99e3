// message_text.h -- user-given text as it may appear in a one-line message.
#ifndef KOVA_KRVEX_MESSAGE_TEXT_H
#define KOVA_KRVEX_MESSAGE_TEXT_H

#include <string>

namespace krvex {

// `text` with bytes that are not printable ASCII (and the backslash) as
// \xHH, cut after 80 characters.
std::string shown(const std::string &text);
// shown(text) between single quotes.
std::string quoted(const std::string &text);

}  // namespace krvex

#endif
