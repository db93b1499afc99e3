/* kova_web.h -- the package's web-browser helpers (stand-in).
 *
 * Plain C ABI.  One thread at a time.
 */
#ifndef KOVA_WEB_H
#define KOVA_WEB_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The web browser command to start for a link: the value of environment
 * variable KOVA_WEB_BROWSER when it is set and not blank (a program path,
 * possibly followed by options of its own), otherwise the full path of the
 * first of the usual browser programs found in a directory of PATH, or
 * NULL when there is none.  The text lives in storage of this helper that
 * the next call overwrites; do not free or change it. */
KOVA_EXPORT const char *GetKovaWebBrowser(void);

/* Non-zero when web pages are to be opened through the package's
 * Selenium-driven browser: environment variable KOVA_USE_SELENIUM is set
 * to a yes value. */
KOVA_EXPORT int kova_uses_selenium(void);

/* Opens `url` in the Selenium-driven browser.  This installation has no
 * such driver: the call prints a one-line message naming the address on
 * standard error and returns -1.  Returns -1 as well when url is NULL. */
KOVA_EXPORT int selenium_open_webpage(const char *url);

#ifdef __cplusplus
}
#endif
#endif
