// BPT_action_area: a row of Motif push buttons.
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>

#include "bpt_xutil.h"

namespace {

// Pixels before each button, and on each side of a button's label.
constexpr int kGap = 8;
constexpr int kLabelMargin = 12;

Widget make_button(Widget row, const BPT_action_item &item, Widget previous) {
  const char *label = item.label ? item.label : "";
  XmString text = XmStringCreateLocalized(const_cast<char *>(label));
  Arg args[14];
  Cardinal n = 0;
  XtSetArg(args[n], XmNlabelString, text);
  ++n;
  // Sized to its label (with some room around it), left to right.
  if (previous != nullptr) {
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_WIDGET);
    ++n;
    XtSetArg(args[n], XmNleftWidget, previous);
    ++n;
  } else {
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM);
    ++n;
  }
  XtSetArg(args[n], XmNleftOffset, kGap);
  ++n;
  XtSetArg(args[n], XmNmarginWidth, kLabelMargin);
  ++n;
  XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM);
  ++n;
  XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM);
  ++n;
  XtSetArg(args[n], XmNtraversalOn, True);
  ++n;
#ifdef XmNtoolTipString
  XmString tip =
      item.hint_text ? XmStringCreateLocalized(const_cast<char *>(item.hint_text)) : nullptr;
  if (tip != nullptr) {
    XtSetArg(args[n], XmNtoolTipString, tip);
    ++n;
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
  Widget row = XtVaCreateWidget("action_area", xmFormWidgetClass, parent, XmNborderWidth, 0,
                                XmNtraversalOn, True, NULL);
  Widget previous = nullptr;
  for (int k = 0; k < count; ++k) previous = make_button(row, items[k], previous);
  XtManageChild(row);
  return row;
}
