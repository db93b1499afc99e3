// message_text.h -- user-given text as it may appear in a one-line message
// (the command-line layer's shown() and quoted()).
#ifndef KOVA_KRVEX_MESSAGE_TEXT_H
#define KOVA_KRVEX_MESSAGE_TEXT_H

#include "cli.h"

namespace krvex {

using kova_cli::quoted;
using kova_cli::shown;

}  // namespace krvex

#endif
