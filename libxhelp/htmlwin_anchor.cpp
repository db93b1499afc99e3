// anchorCB: a followed link goes to the widget (a jump inside the
// document), into the window (a local page), to the web browser (http,
// https, mailto: never an address that could pass for an option), or is
// refused with a one-line message.
#include <XmHTML/XmHTML.h>

#include <cstdlib>
#include <cstring>

#include "dbg_trace.h"
#include "kova_util.h"
#include "kova_web.h"
#include "xhelp_private.h"

namespace {

// The browser command, looked up on the first link that needs it.
char *webb = nullptr;
// 1: not looked up yet; 2: looked up; 0: the no-browser message was shown.
int first = 1;

void look_up_browser() {
  const char *found = GetKovaWebBrowser();
  webb = found != nullptr ? strdup(found) : nullptr;
  first = 2;
}

void tell_no_browser() {
  INFO_message("No command line Web browser program found in your path.");
  ININFO_message("Set environment variable KOVA_WEB_BROWSER to the full");
  ININFO_message("pathname of a browser than can be started from the Unix");
  ININFO_message("command line -- e.g., '/usr/local/bin/mozilla'");
}

}  // namespace

/* anchorCB
 *   anchor  in/out  the widget's anchor record: url_type and href are
 *                   read; doit and visited are set for a jump inside the
 *                   document, which the widget then follows itself */
extern "C" void anchorCB(Widget w, XtPointer, XtPointer anchor) {
  ENTRY("anchorCB");
  XmHTMLAnchorCallbackStruct *cbs = reinterpret_cast<XmHTMLAnchorCallbackStruct *>(anchor);
  if (cbs == nullptr) EXRETURN;
  if (cbs->url_type == ANCHOR_JUMP) {
    cbs->doit = True;
    cbs->visited = True;
    EXRETURN;
  }
  if (cbs->href == nullptr) EXRETURN;
  char *local = nullptr;
  switch (xhelp_link_kind(cbs->href, &local)) {
    case XHELP_LINK_LOCAL:
      xhelp_open_local(w, cbs->href, local, xhelp_page_base(w));
      std::free(local);
      EXRETURN;
    case XHELP_LINK_REFUSED:
      xhelp_refuse_link(cbs->href, "only http, https and mailto addresses go to the browser");
      EXRETURN;
    default: break;
  }
  if (first == 1) look_up_browser();
  if (kova_uses_selenium()) {
    selenium_open_webpage(cbs->href);
    EXRETURN;
  }
  if (webb != nullptr) {
    xhelp_start_browser(webb, cbs->href);
  } else if (first == 2) {
    tell_no_browser();
    first = 0;
  }
  EXRETURN;
}
