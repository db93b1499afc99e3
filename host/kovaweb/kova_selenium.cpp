// The Selenium-driven browser switch.
#include <cstdio>

#include "kova_util.h"
#include "kova_web.h"

/* kova_uses_selenium
 *   returns non-zero when KOVA_USE_SELENIUM is a yes value. */
extern "C" int kova_uses_selenium(void) { return KOVA_yesenv("KOVA_USE_SELENIUM"); }

/* selenium_open_webpage
 *   url  in   address to open (not changed)
 *   returns -1: no Selenium driver is part of this installation. */
extern "C" int selenium_open_webpage(const char *url) {
  if (url == nullptr) return -1;
  std::fflush(stdout);
  std::fprintf(stderr, "** no Selenium-driven browser in this installation; not opened: %s\n", url);
  return -1;
}
