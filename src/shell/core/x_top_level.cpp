#include "shell/core/x_top_level.h"

namespace quorvel::shell {

::Window x_top_level_of(Display* dpy, ::Window xid) {
  ::Window root = DefaultRootWindow(dpy), current = xid;
  while (true) {
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, current, &r, &parent, &children, &count)) return current;
    if (children) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
}

}  // namespace quorvel::shell
