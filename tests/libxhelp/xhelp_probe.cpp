// xhelp_probe SCENARIO [ARG]: drives one help window on the X display of
// $DISPLAY, in a fresh process (the module's state is process-wide), and
// prints what it saw as "key=value" lines for test_htmlwin.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <XmHTML/XmHTML.h>
#include <Xm/Xm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "xhelp.h"

// The unwrapped XmHTMLAllocColor: with the --wrap link option, calls made inside the library reach
// __wrap_XmHTMLAllocColor below, which counts each one and then forwards it here.
extern "C" Pixel __real_XmHTMLAllocColor(Widget w, String color, Pixel def_pixel);

namespace {

// app, dpy and top are set once in main before any scenario runs, and every helper below reads
// them.
XtAppContext app;
Display *dpy;
Widget top;
// Incremented only by the wrapper, so scenario_colours can compare the count taken after each
// window opens.
int alloc_calls = 0;
// closes and close_data_seen are written only by on_close and are reported by print_close_state.
int closes = 0;
void *close_data_seen = nullptr;
// Counts destroy callbacks on window shells, so a report shows whether closing destroyed the shell
// as well as calling on_close.
int shell_destroyed = 0;
int alpha_calls = 0, beta_calls = 0;
// Only the address of tag matters: it is the close data given to every window from open_window,
// and close_data_ok compares against it, so the value 42 itself is never checked.
int tag = 42;

// The monotonic clock keeps pump's deadline unaffected by wall-clock changes; tv_sec 5 with
// tv_nsec 250000000 gives 5250.
long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Handles events for `ms` milliseconds.
void pump(int ms) {
  // A zero or negative ms returns at once without handling any event.
  const long end = now_ms() + ms;
  while (now_ms() < end) {
    // XSync makes the server process every request sent so far, including fake XTest input, so the
    // resulting events are queued before XtAppPending looks; one event per pass lets the deadline
    // be rechecked, and the 5 ms sleep keeps the loop from spinning when nothing is pending.
    XSync(dpy, False);
    if (XtAppPending(app))
      XtAppProcessEvent(app, XtIMAll);
    else
      usleep(5000);
  }
}

// Keeps only the data of the latest close.
void on_close(void *data) {
  ++closes;
  close_data_seen = data;
}

void on_shell_destroy(Widget, XtPointer, XtPointer) { ++shell_destroyed; }
void on_alpha(Widget, XtPointer, XtPointer) { ++alpha_calls; }
void on_beta(Widget, XtPointer, XtPointer) { ++beta_calls; }

// Never returns null: a failed creation prints window=none and exits with status 2. The destroy
// callback is added before pumping, and the 400 ms pump lets the window map and lay out before any
// click or geometry read.
BPT_htmlwin *open_window(const char *message, BPT_action_item *actions = nullptr, int count = 0) {
  BPT_htmlwin *win = new_BPT_htmlwin(top, message, on_close, &tag, actions, count);
  if (win == nullptr) {
    std::printf("window=none\n");
    std::exit(2);
  }
  XtAddCallback(win->shell, XmNdestroyCallback, on_shell_destroy, nullptr);
  pump(400);
  return win;
}

// Press and release mouse button 1 at a point of the screen.
void click_at(int x, int y) {
  // Motion, press and release are each synced and pumped, so the server and the toolkit handle
  // them as separate events in that order; the last 300 ms lets callbacks run by the release
  // finish.
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
  XSync(dpy, False);
  pump(50);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XSync(dpy, False);
  pump(50);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  pump(300);
}

void click_widget(Widget w) {
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
  Position x = 0, y = 0;
  // XTest needs root coordinates, so the widget's centre is translated: an 80x30 button whose
  // corner is at root 100,200 is clicked at 140,215.
  XtTranslateCoords(w, width / 2, height / 2, &x, &y);
  click_at(x, y);
}

// Unmanaged children are left out, and the names are joined with commas in the order of the row's
// child list.
std::string button_names(Widget row) {
  WidgetList kids = nullptr;
  Cardinal n = 0;
  XtVaGetValues(row, XmNchildren, &kids, XmNnumChildren, &n, NULL);
  std::string names;
  for (Cardinal k = 0; k < n; ++k) {
    if (!XtIsManaged(kids[k])) continue;
    if (!names.empty()) names += ",";
    names += XtName(kids[k]);
  }
  return names;
}

Widget find_button(Widget row, const char *name) {
  // The leading "*" lets XtNameToWidget match the name at any depth below row, not only among its
  // direct children; the result is null when nothing matches.
  std::string path = std::string("*") + name;
  return XtNameToWidget(row, path.c_str());
}

void send_wm_delete(Widget shell) {
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  // Builds the message a window manager sends when the user closes a window: type WM_PROTOCOLS,
  // format 32 because the data are longs, and WM_DELETE_WINDOW in the first data word.
  ev.xclient.type = ClientMessage;
  ev.xclient.window = XtWindow(shell);
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask XSendEvent delivers the event to the client that created the
  // destination window, which is this process.
  XSendEvent(dpy, XtWindow(shell), False, NoEventMask, &ev);
  XSync(dpy, False);
  pump(300);
}

void print_close_state(const char *prefix) {
  // close_data_ok is 1 only when the latest close data was &tag, so it stays 0 when no close
  // happened at all.
  std::printf("%scloses=%d\n%sclose_data_ok=%d\n%sshell_destroyed=%d\n", prefix, closes, prefix,
              close_data_seen == &tag ? 1 : 0, prefix, shell_destroyed);
}

Widget work_area(Widget html) {
  // Falls back to the XmNworkWindow resource when no child is named workWindow; the result can
  // still be null.
  Widget work = XtNameToWidget(html, "workWindow");
  if (work == nullptr) XtVaGetValues(html, XmNworkWindow, &work, NULL);
  return work;
}

// Clicks on the first anchor found in the visible part of the document.
bool click_first_anchor(Widget html) {
  // Scans the work area every 3 pixels across and 2 down, row by row from the top left, so the
  // first hit is the topmost anchor met. XmHTMLXYToInfo is given work-area coordinates, and the
  // click lands 2 pixels right and below the hit point so it falls inside the anchor. Nothing is
  // clicked when there is no work area or no anchor.
  Widget work = work_area(html);
  if (work == nullptr) return false;
  Dimension width = 0, height = 0;
  XtVaGetValues(work, XmNwidth, &width, XmNheight, &height, NULL);
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 3) {
      XmHTMLInfoStructure *info = XmHTMLXYToInfo(html, x, y);
      if (info != nullptr && info->anchor != nullptr) {
        Position rx = 0, ry = 0;
        XtTranslateCoords(work, x + 2, y + 2, &rx, &ry);
        click_at(rx, ry);
        return true;
      }
    }
  }
  return false;
}

// The vertical scroll bar's value: how far the document is scrolled.
int top_line(Widget html) {
  Widget vsb = XtNameToWidget(html, "verticalScrollBar");
  // Stays -1 when no child named verticalScrollBar is found.
  int value = -1;
  if (vsb != nullptr) XtVaGetValues(vsb, XmNvalue, &value, NULL);
  return value;
}

// Reports the managed buttons, the Quit label's text and the widths of the button, its rendered
// label and the row, then clicks Quit and reports the close state. Returns 1 without clicking when
// no Quit button exists; label_width is -1 when the label or the render table could not be read.
int scenario_quit() {
  BPT_htmlwin *win = open_window("Hello from the <b>help</b> window");
  std::printf("buttons=%s\n", button_names(win->action_area).c_str());
  Widget quit = find_button(win->action_area, "Quit");
  if (quit == nullptr) return 1;
  XmString label = nullptr;
  XtVaGetValues(quit, XmNlabelString, &label, NULL);
  char *text = nullptr;
  if (label)
    text = static_cast<char *>(
        XmStringUnparse(label, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
  std::printf("quit_label=%s\n", text ? text : "");
  XmRenderTable fonts = nullptr;
  Dimension quit_width = 0, row_width = 0;
  XtVaGetValues(quit, XmNrenderTable, &fonts, XmNwidth, &quit_width, NULL);
  XtVaGetValues(win->action_area, XmNwidth, &row_width, NULL);
  std::printf("quit_width=%d\nlabel_width=%d\nrow_width=%d\n", quit_width,
              label && fonts ? XmStringWidth(fonts, label) : -1, row_width);
  XtFree(text);
  XmStringFree(label);
  click_widget(quit);
  print_close_state("");
  return 0;
}

// Without the callback the window is made directly, with no close callback and no close data, so
// the destroy callback and the pump are repeated here, and a failed creation returns 1 instead of
// exiting.
int scenario_wmclose(bool with_callback) {
  BPT_htmlwin *win = with_callback ? open_window("Close me")
                                   : new_BPT_htmlwin(top, "Close me", nullptr, nullptr, nullptr, 0);
  if (win == nullptr) return 1;
  if (!with_callback) {
    XtAddCallback(win->shell, XmNdestroyCallback, on_shell_destroy, nullptr);
    pump(400);
  }
  send_wm_delete(win->shell);
  print_close_state("");
  return 0;
}

// The close state is printed once after Beta is clicked and again after the window-manager close,
// each under its own prefix. The shell is read before the click, so nothing reads win after a
// button has run.
int scenario_actions() {
  BPT_action_item items[2] = {{"Alpha", on_alpha, nullptr, nullptr, "first", 0},
                              {"Beta", on_beta, nullptr, nullptr, "second", 0}};
  BPT_htmlwin *win = open_window("Two buttons", items, 2);
  std::printf("buttons=%s\n", button_names(win->action_area).c_str());
  Widget shell = win->shell;
  click_widget(find_button(win->action_area, "Beta"));
  std::printf("alpha_calls=%d\nbeta_calls=%d\n", alpha_calls, beta_calls);
  print_close_state("after_beta_");
  send_wm_delete(shell);
  print_close_state("");
  return 0;
}

int scenario_size() {
  BPT_htmlwin *win = open_window("Size");
  Dimension w = 0, h = 0;
  XtVaGetValues(win->html, XmNwidth, &w, XmNheight, &h, NULL);
  // Prints the size held in the record beside the size the HTML widget really has, then the screen
  // size and the shell's position for comparison.
  std::printf("record=%dx%d\nwidget=%dx%d\n", win->width, win->height, w, h);
  Screen *scr = XtScreen(top);
  std::printf("screen=%dx%d\n", WidthOfScreen(scr), HeightOfScreen(scr));
  Position x = 0, y = 0;
  XtVaGetValues(win->shell, XmNx, &x, XmNy, &y, NULL);
  std::printf("shell_at=%d,%d\n", x, y);
  return 0;
}

int scenario_colours() {
  BPT_htmlwin *a = open_window("<html><body><a href=\"http://a.example/\">a</a></body></html>");
  // Taken between the two openings, so alloc_after_second minus alloc_after_first is what the
  // second window allocated.
  const int after_first = alloc_calls;
  BPT_htmlwin *b = open_window("<html><body><a href=\"http://b.example/\">b</a></body></html>");
  Pixel fa = 0, fb = 0, va = 0, vb = 0;
  XtVaGetValues(a->html, XmNanchorForeground, &fa, XmNanchorVisitedForeground, &va, NULL);
  XtVaGetValues(b->html, XmNanchorForeground, &fb, XmNanchorVisitedForeground, &vb, NULL);
  XColor want_fg, want_vfg;
  Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
  // The expected pixels are what the default colormap gives for #ffdd00 and #ffcc99, so fg_right
  // and vfg_right are 1 only when the anchors use those colours from that colormap.
  XParseColor(dpy, cmap, "#ffdd00", &want_fg);
  XParseColor(dpy, cmap, "#ffcc99", &want_vfg);
  XAllocColor(dpy, cmap, &want_fg);
  XAllocColor(dpy, cmap, &want_vfg);
  std::printf("alloc_after_first=%d\nalloc_after_second=%d\n", after_first, alloc_calls);
  std::printf("fg_same=%d\nvfg_same=%d\nfg_right=%d\nvfg_right=%d\n", fa == fb, va == vb,
              fa == want_fg.pixel, va == want_vfg.pixel);
  return 0;
}

// The link to #end is at the top and the named anchor comes after 300 filler paragraphs, so
// following the link must scroll well down.
std::string long_page_with_jump() {
  std::string page = "<html><body><p><a href=\"#end\">JUMP TO THE END</a></p>\n";
  for (int k = 0; k < 300; ++k) page += "<p>filler line " + std::to_string(k) + "</p>\n";
  page += "<p><a name=\"end\">THE END</a></p></body></html>";
  return page;
}

int scenario_jump() {
  const std::string page = long_page_with_jump();
  BPT_htmlwin *win = open_window(page.c_str());
  std::printf("top_before=%d\n", top_line(win->html));
  std::printf("clicked=%d\n", click_first_anchor(win->html) ? 1 : 0);
  // Extra time for a scroll started by the click before the value is read again.
  pump(300);
  std::printf("top_after=%d\n", top_line(win->html));
  return 0;
}

// The shown document on one line.
std::string source_line(Widget html) {
  std::string src = XmHTMLTextGetSource(html);
  // Newlines become spaces so the whole source fits on one key=value line.
  for (char &c : src)
    if (c == '\n') c = ' ';
  return src;
}

// Opens a window on `message`, clicks its first link (twice when asked),
// then reports the document shown and leftover children.
int scenario_page(const char *message, int clicks) {
  // clicked counts only clicks that found an anchor; a clicks of 0 or below clicks nothing.
  BPT_htmlwin *win = open_window(message);
  int done = 0;
  for (int k = 0; k < clicks; ++k) {
    done += click_first_anchor(win->html) ? 1 : 0;
    pump(300);
  }
  std::printf("clicked=%d\n", done);
  pump(700);
  std::printf("source=%s\n", source_line(win->html).c_str());
  int status = 0;
  // waitpid fails with ECHILD only when the process has no children at all; a running or unreaped
  // child gives 0 or its pid and is reported as some.
  const pid_t child = waitpid(-1, &status, WNOHANG);
  std::printf("children=%s\n", child < 0 && errno == ECHILD ? "none" : "some");
  std::printf("pid=%ld\n", static_cast<long>(getpid()));
  return 0;
}

// Clicks the link (twice when asked), then reports leftover children.
int scenario_link(const char *url, int clicks) {
  // Builds a one-link page around url and runs scenario_page on it.
  std::string page = std::string("<html><body><p><a href=\"") + url +
                     "\">FOLLOW THIS LINK</a></p><p>text</p></body></html>";
  return scenario_page(page.c_str(), clicks);
}

int scenario_alter() {
  BPT_htmlwin *win = open_window("<html><body><p>first document</p></body></html>");
  std::string before = XmHTMLTextGetSource(win->html);
  // An empty text, a null text and a null window are each passed, and together they must leave the
  // source unchanged.
  BPT_htmlwin_alter(win, "");
  BPT_htmlwin_alter(win, nullptr);
  BPT_htmlwin_alter(nullptr, "ignored");
  pump(100);
  std::string after = XmHTMLTextGetSource(win->html);
  std::printf("unchanged=%d\n", before == after ? 1 : 0);
  // The source after this call is printed as it comes back, along with the button names, so a
  // change to the action area also shows.
  BPT_htmlwin_alter(win, "ploc:second <i>document</i>");
  pump(100);
  std::string changed = XmHTMLTextGetSource(win->html);
  std::printf("changed_to=%s\n", changed.c_str());
  std::printf("buttons=%s\n", button_names(win->action_area).c_str());
  return 0;
}

int scenario_badargs() {
  // A second application shell that is never realized, offered as a parent that has no window.
  Widget unrealized = XtVaAppCreateShell("other", "Other", applicationShellWidgetClass, dpy,
                                         XmNwidth, 10, XmNheight, 10, NULL);
  // Each check prints 1 when creation returned null; closes is printed last to show whether any
  // refused creation ran on_close.
  std::printf("null_parent=%d\n",
              new_BPT_htmlwin(nullptr, "x", on_close, nullptr, nullptr, 0) == nullptr);
  std::printf("unrealized=%d\n",
              new_BPT_htmlwin(unrealized, "x", on_close, nullptr, nullptr, 0) == nullptr);
  std::printf("null_message=%d\n",
              new_BPT_htmlwin(top, nullptr, on_close, nullptr, nullptr, 0) == nullptr);
  std::printf("empty_message=%d\n",
              new_BPT_htmlwin(top, "", on_close, nullptr, nullptr, 0) == nullptr);
  std::printf("closes=%d\n", closes);
  return 0;
}

}  // namespace

// Counts the module's colour allocations (linked with --wrap).
extern "C" Pixel __wrap_XmHTMLAllocColor(Widget w, String color, Pixel def_pixel) {
  // Arguments and result pass through unchanged.
  ++alloc_calls;
  return __real_XmHTMLAllocColor(w, color, def_pixel);
}

int main(int argc, char *argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xhelp_probe SCENARIO [ARG]\n");
    return 2;
  }
  // Line buffering writes each key=value line out as soon as it is printed, so lines printed
  // before an abnormal end are not lost in the buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  XtToolkitInitialize();
  app = XtCreateApplicationContext();
  // Only the program name is handed to XtOpenDisplay, so scenario arguments are never parsed as
  // toolkit options; the null display name means $DISPLAY is used.
  int xargc = 1;
  char *xargv[] = {argv[0], nullptr};
  dpy = XtOpenDisplay(app, nullptr, "xhelp_probe", "XhelpProbe", nullptr, 0, &xargc, xargv);
  if (dpy == nullptr) {
    std::fprintf(stderr, "xhelp_probe: no display\n");
    return 2;
  }
  // The 200x60 parent shell is realized and pumped before any scenario runs.
  top = XtVaAppCreateShell("probe", "XhelpProbe", applicationShellWidgetClass, dpy, XmNwidth, 200,
                           XmNheight, 60, XmNx, 40, XmNy, 40, NULL);
  XtRealizeWidget(top);
  pump(100);
  // link and page need ARG and take an optional click count, read with atoi and 1 by default; an
  // unknown name, or link or page without ARG, ends with status 2. Otherwise the scenario's result
  // is the exit status.
  const std::string s = argv[1];
  if (s == "quit") return scenario_quit();
  if (s == "wmclose") return scenario_wmclose(true);
  if (s == "wmclose-null") return scenario_wmclose(false);
  if (s == "actions") return scenario_actions();
  if (s == "size") return scenario_size();
  if (s == "colours") return scenario_colours();
  if (s == "jump") return scenario_jump();
  if (s == "link" && argc > 2) return scenario_link(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
  if (s == "page" && argc > 2) return scenario_page(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
  if (s == "alter") return scenario_alter();
  if (s == "badargs") return scenario_badargs();
  std::fprintf(stderr, "xhelp_probe: unknown scenario %s\n", argv[1]);
  return 2;
}
