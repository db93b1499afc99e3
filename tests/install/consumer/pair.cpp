// pair.cpp -- the same outside program as pair.c, built as C++ (the public
// headers compile as either), with a little C++ of its own.
#include <string>

#include "pair.c"

namespace {
// Runs before main: the C++ runtime is set up and used.
const std::string kGreeting = std::string("pair") + "++";
}  // namespace
