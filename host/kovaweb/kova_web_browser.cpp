// GetKovaWebBrowser: the browser command, from the environment or PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kova_util.h"
#include "kova_web.h"

namespace {

// Looked for in every PATH directory, in this order.
const char *const kBrowserNames[] = {
    "firefox",   "firefox-esr", "chromium", "chromium-browser", "google-chrome", "epiphany-browser",
    "konqueror", "opera",       "mozilla",  "xdg-open",         nullptr};

char found[PATH_MAX + 1];

bool is_blank(const char *s) {
  for (; *s; ++s)
    if (!std::isspace(static_cast<unsigned char>(*s))) return false;
  return true;
}

bool is_executable_file(const char *path) {
  struct stat sb;
  return stat(path, &sb) == 0 && S_ISREG(sb.st_mode) && access(path, X_OK) == 0;
}

// Full path of `name` in one of the PATH directories, into `found`.
bool search_path(const char *name) {
  const char *path = std::getenv("PATH");
  if (path == nullptr) return false;
  while (*path) {
    const char *colon = std::strchr(path, ':');
    const size_t n = colon ? static_cast<size_t>(colon - path) : std::strlen(path);
    if (n > 0) {
      const int w = std::snprintf(found, sizeof found, "%.*s/%s", static_cast<int>(n), path, name);
      if (w > 0 && static_cast<size_t>(w) < sizeof found && is_executable_file(found)) return true;
    }
    path += n;
    if (*path == ':') ++path;
  }
  return false;
}

}  // namespace

/* GetKovaWebBrowser
 *   returns the browser command (storage of this helper), or NULL. */
extern "C" const char *GetKovaWebBrowser(void) {
  const char *env = my_getenv("KOVA_WEB_BROWSER");
  if (env != nullptr && !is_blank(env)) {
    const int w = std::snprintf(found, sizeof found, "%s", env);
    return (w > 0 && static_cast<size_t>(w) < sizeof found) ? found : nullptr;
  }
  for (const char *const *name = kBrowserNames; *name != nullptr; ++name)
    if (search_path(*name)) return found;
  return nullptr;
}
