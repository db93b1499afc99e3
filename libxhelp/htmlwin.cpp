// The help window: creation, document replacement and the two ways of
// closing it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <XmHTML/XmHTML.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Protocols.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bpt_xutil.h"
#include "dbg_trace.h"
#include "xhelp_private.h"

namespace {

// The default action list: one "Quit" button that closes the window.
// Its callback data and flag are set each time a window uses it.
BPT_action_item HWIN_act[] = {{"Quit", BPT_htmlwin_CB, nullptr, nullptr, "Close window", 0}};

// Anchor colours, allocated by the first window and shared by all.
bool colours_ready = false;
Pixel afg = 0, afgv = 0;

// Pixels kept clear of the screen edges when placing a window.
constexpr int kEdgeGap = 58;

struct Placement {
  int x, y;
};

// Where the window opens: below the parent, or above or left of it when
// the parent is near the bottom or right edge of its screen.
Placement place_near(Widget parent) {
  int parent_height = 0;
  BPT_widget_geom(parent, nullptr, &parent_height, nullptr, nullptr);
  Position rx = 0, ry = 0;
  XtTranslateCoords(parent, 0, 0, &rx, &ry);
  Screen *scr = XtScreen(parent);
  const int sw = WidthOfScreen(scr), sh = HeightOfScreen(scr);
  Placement p;
  p.x = rx + 8;
  if (rx + kEdgeGap > sw)
    p.x = rx - 92;
  else if (rx <= -19)
    p.x = 1;
  const int bottom = ry + parent_height;
  p.y = bottom + 8;
  if (bottom + kEdgeGap > sh)
    p.y = ry - 100;
  else if (bottom <= -19)
    p.y = 1;
  return p;
}

// Smallest side of the document area: on a screen too small for the
// usual margins the window still has a positive size.
constexpr int kSmallestSide = 100;

// Document area size for a screen of sw by sh pixels.
void document_size(int sw, int sh, int *width, int *height) {
  *width = std::max((sw < 1022 ? sw : 1021) - 222, kSmallestSide);
  *height = std::max((sh < 1122 ? sh : 1121) - 222, kSmallestSide);
}

void allocate_anchor_colours(Widget form) {
  if (colours_ready) return;
  const Pixel white = WhitePixelOfScreen(XtScreen(form));
  afg = XmHTMLAllocColor(form, const_cast<char *>("#ffdd00"), white);
  afgv = XmHTMLAllocColor(form, const_cast<char *>("#ffcc99"), white);
  colours_ready = true;
}

Widget make_shell(Widget parent, const Placement &at, BPT_htmlwin *win) {
  Widget shell =
      XtVaCreatePopupShell("help", xmDialogShellWidgetClass, parent, XmNx, at.x, XmNy, at.y,
                           XmNborderWidth, 0, XmNborderColor, 0, XmNinitialResourcesPersistent,
                           False, XmNdeleteResponse, XmDO_NOTHING, NULL);
  Display *dpy = XtDisplay(shell);
  Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XmAddProtocolCallback(shell, protocols, delete_window, BPT_htmlwinkill_CB,
                        reinterpret_cast<XtPointer>(win));
  return shell;
}

Widget make_action_area(Widget form, BPT_htmlwin *win, BPT_action_item *actions, int count) {
  if (actions == nullptr) {
    HWIN_act[0].data = reinterpret_cast<XtPointer>(win);
    HWIN_act[0].emphasis = 1;
    actions = HWIN_act;
    count = 1;
  }
  Widget row = BPT_action_area(form, actions, count);
  if (row != nullptr)
    XtVaSetValues(row, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 4, NULL);
  return row;
}

Widget make_frame(Widget form, Widget action_area) {
  Arg args[14];
  Cardinal n = 0;
  if (action_area != nullptr) {
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET);
    ++n;
    XtSetArg(args[n], XmNtopWidget, action_area);
    ++n;
    XtSetArg(args[n], XmNtopOffset, 5);
    ++n;
  } else {
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM);
    ++n;
    XtSetArg(args[n], XmNtopOffset, 2);
    ++n;
  }
  XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM);
  ++n;
  XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM);
  ++n;
  XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM);
  ++n;
  XtSetArg(args[n], XmNleftOffset, 2);
  ++n;
  XtSetArg(args[n], XmNbottomOffset, 2);
  ++n;
  XtSetArg(args[n], XmNrightOffset, 2);
  ++n;
  XtSetArg(args[n], XmNshadowType, XmSHADOW_IN);
  ++n;
  XtSetArg(args[n], XmNshadowThickness, 5);
  ++n;
  return XtCreateManagedWidget("help", xmFrameWidgetClass, form, args, n);
}

// The document's colours: light text on a dark ground, on which both
// anchor colours (light yellow and light orange) read clearly.
const char kDocumentBackground[] = "#1c2533";
const char kDocumentForeground[] = "#ececec";

Widget make_html(Widget frame, int width, int height, const char *document) {
  Widget html = XtVaCreateManagedWidget(
      "help", xmHTMLWidgetClass, frame, XtVaTypedArg, XmNbackground, XmRString, kDocumentBackground,
      sizeof kDocumentBackground, XtVaTypedArg, XmNforeground, XmRString, kDocumentForeground,
      sizeof kDocumentForeground, XmNmarginWidth, 8, XmNmarginHeight, 8, XmNwidth, width, XmNheight,
      height, XmNvalue, document, XmNfontFamily, "adobe-helvetica-normal-*", XmNfontFamilyFixed,
      "adobe-courier-normal-*", XmNfontSizeFixedList, "14,10", XmNanchorButtons, False,
      XmNanchorForeground, afg, XmNanchorVisitedForeground, afgv, XmNimageProc, xhelp_load_picture,
      NULL);
  XtAddCallback(html, XmNactivateCallback, anchorCB, nullptr);
  XtAddCallback(html, XmNarmCallback, armCB, nullptr);
  return html;
}

// Common end of both ways of closing.
void close_window(BPT_htmlwin *win) {
  xhelp_remember_base(win->html, nullptr);
  if (win->on_close != nullptr) win->on_close(win->on_close_data);
  XtDestroyWidget(win->shell);
  XtFree(reinterpret_cast<char *>(win));
}

}  // namespace

/* new_BPT_htmlwin -- see xhelp.h. */
extern "C" BPT_htmlwin *new_BPT_htmlwin(Widget parent, const char *message,
                                        void (*on_close)(void *), void *on_close_data,
                                        BPT_action_item *actions, int action_count) {
  ENTRY("new_BPT_htmlwin");
  if (parent == nullptr || !XtIsRealized(parent) || message == nullptr || message[0] == '\0')
    RETURN(nullptr);
  Placement at = place_near(parent);

  BPT_htmlwin *win = reinterpret_cast<BPT_htmlwin *>(XtCalloc(1, sizeof(BPT_htmlwin)));
  win->on_close = on_close;
  win->on_close_data = on_close_data;
  win->shell = make_shell(parent, at, win);
  win->form =
      XtVaCreateWidget("help", xmFormWidgetClass, win->shell, XmNborderWidth, 0, XmNborderColor, 0,
                       XmNtraversalOn, True, XmNinitialResourcesPersistent, False, NULL);
  win->action_area = make_action_area(win->form, win, actions, action_count);
  win->frame = make_frame(win->form, win->action_area);
  allocate_anchor_colours(win->form);

  Screen *scr = XtScreen(parent);
  int width = 0, height = 0;
  document_size(WidthOfScreen(scr), HeightOfScreen(scr), &width, &height);

  char *document = htmlize(message);
  STATUS("create HTML widget");
  win->html = make_html(win->frame, width, height, document ? document : "");
  xhelp_remember_base(win->html, message);

  STATUS("manage HTML widgets");
  XtManageChild(win->form);
  XtPopup(win->shell, XtGrabNone);

  ZQP_sleep(16);
  ZQP_visibilize_widget(win->shell);
  int nx = at.x, ny = at.y;
  ZQP_xineramize(XtDisplay(win->shell), at.x, at.y, width, height, &nx, &ny);
  XtVaSetValues(win->shell, XmNx, nx, XmNy, ny, NULL);

  win->width = width;
  win->height = height;
  BPT_alter_widget_cursor(win->shell, -132, "#ffb700", "blue");
  if (document != message) std::free(document);

  STATUS("force HTML redisplay");
  ZQP_sleep(66);
  XmHTMLRedisplay(win->html);
  RETURN(win);
}

/* BPT_htmlwin_alter -- see xhelp.h. */
extern "C" void BPT_htmlwin_alter(BPT_htmlwin *window, const char *message) {
  ENTRY("BPT_htmlwin_alter");
  if (window == nullptr || message == nullptr || message[0] == '\0') EXRETURN;
  char *document = htmlize(message);
  if (document != nullptr) {
    XmHTMLTextSetString(window->html, document);
    xhelp_remember_base(window->html, message);
  }
  if (document != message) std::free(document);
  EXRETURN;
}

/* RefreshHTML_AtEvent -- see xhelp.h. */
extern "C" void RefreshHTML_AtEvent(Widget, XtPointer, XtPointer) {}

/* BPT_htmlwinkill_CB
 *   w       in   the shell (unused)
 *   window  in   the window's record, released here
 *   The window manager asked to close the window. */
extern "C" void BPT_htmlwinkill_CB(Widget, XtPointer window, XtPointer) {
  ENTRY("BPT_htmlwinkill_CB");
  BPT_htmlwin *win = reinterpret_cast<BPT_htmlwin *>(window);
  if (win != nullptr) close_window(win);
  EXRETURN;
}

/* BPT_htmlwin_CB
 *   w       in   the pressed button; only "Quit" closes
 *   window  in   the window's record, released when the window closes */
extern "C" void BPT_htmlwin_CB(Widget w, XtPointer window, XtPointer) {
  ENTRY("BPT_htmlwin_CB");
  const char *name = w != nullptr ? XtName(w) : "";
  BPT_htmlwin *win = reinterpret_cast<BPT_htmlwin *>(window);
  if (win == nullptr || name == nullptr || std::strcmp(name, "Quit") != 0) EXRETURN;
  close_window(win);
  EXRETURN;
}

/* armCB
 *   call_data  in   the toolkit's callback record with the button event
 *   Hands the button press on to the root window, so that a pointer grab
 *   held elsewhere in the program ends. */
extern "C" void armCB(Widget w, XtPointer, XtPointer call_data) {
  XmAnyCallbackStruct *cbs = reinterpret_cast<XmAnyCallbackStruct *>(call_data);
  if (w == nullptr || cbs == nullptr || cbs->event == nullptr) return;
  Display *dpy = XtDisplay(w);
  Window root = RootWindow(dpy, DefaultScreen(dpy));
  XEvent *ev = cbs->event;
  ev->xbutton.window = root;
  ev->xbutton.root = root;
  ev->xbutton.subwindow = root;
  ev->xbutton.send_event = True;
  XUngrabPointer(dpy, CurrentTime);
  XSendEvent(dpy, root, True, ButtonPressMask, ev);
  XFlush(dpy);
}
