// BPT_action_area: a row of Motif push buttons.
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>

#include "bpt_xutil.h"

namespace {

// Each button takes this many form positions; the gap between two is 1.
constexpr int kButtonSpan = 8;

Widget make_button(Widget row, const BPT_action_item &item, int k) {
  const char *label = item.label ? item.label : "";
  XmString text = XmStringCreateLocalized(const_cast<char *>(label));
  Arg args[12];
  Cardinal n = 0;
  XtSetArg(args[n], XmNlabelString, text); ++n;
  XtSetArg(args[n], XmNleftAttachment, XmATTACH_POSITION); ++n;
  XtSetArg(args[n], XmNleftPosition, k * (kButtonSpan + 1) + 1); ++n;
  XtSetArg(args[n], XmNrightAttachment, XmATTACH_POSITION); ++n;
  XtSetArg(args[n], XmNrightPosition, k * (kButtonSpan + 1) + 1 + kButtonSpan); ++n;
  XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM); ++n;
  XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM); ++n;
  XtSetArg(args[n], XmNtraversalOn, True); ++n;
#ifdef XmNtoolTipString
  XmString tip = item.hint_text ? XmStringCreateLocalized(const_cast<char *>(item.hint_text)) : nullptr;
  if (tip != nullptr) {
    XtSetArg(args[n], XmNtoolTipString, tip); ++n;
  }
#endif
  Widget button = XmCreatePushButton(row, const_cast<char *>(label), args, n);
  XmStringFree(text);
#ifdef XmNtoolTipString
  if (tip != nullptr) XmStringFree(tip);
#endif
  if (item.emphasis) {
    Colormap cmap = 0;
    XtVaGetValues(button, XmNcolormap, &cmap, NULL);
    XColor exact, screen;
    if (XAllocNamedColor(XtDisplay(button), cmap, "red3", &screen, &exact))
      XtVaSetValues(button, XmNforeground, screen.pixel, NULL);
  }
  if (item.func_CB != nullptr) XtAddCallback(button, XmNactivateCallback, item.func_CB, item.data);
  XtManageChild(button);
  return button;
}

}  // namespace

/* BPT_action_area
 *   parent  in   manager widget that receives the row
 *   items   in   `count` button descriptions (read during the call only)
 *   returns the managed row widget, owned by parent, or NULL. */
extern "C" Widget BPT_action_area(Widget parent, BPT_action_item *items, int count) {
  if (parent == nullptr || items == nullptr || count < 1) return nullptr;
  Widget row = XtVaCreateWidget("action_area", xmFormWidgetClass, parent,
                                XmNfractionBase, count * (kButtonSpan + 1) + 1,
                                XmNborderWidth, 0, XmNtraversalOn, True, NULL);
  for (int k = 0; k < count; ++k) make_button(row, items[k], k);
  XtManageChild(row);
  return row;
}
