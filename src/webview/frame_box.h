// The content view of a host window: a container that places each child at a frame of its own and asks
// nothing of the window's size for it. A GtkFixed measures its children at their size requests, so a
// child sized to its frame would keep the window from ever shrinking below it; here the frames are
// applied at allocation only, so children follow the window and the box's minimum is only what its own
// size request says. A later child draws on top of an earlier one and takes its clicks; whatever reaches
// beyond the box is clipped.
#pragma once

#include <gtk/gtk.h>

#include "webview/types.h"

namespace quorvel::webview {

GtkWidget* frame_box_new();
// Adds `child` on top of the others at `frame` (points, relative to the box).
void frame_box_put(GtkWidget* box, GtkWidget* child, const PointFrame& frame);
// Gives a child of the box a new frame.
void frame_box_move(GtkWidget* box, GtkWidget* child, const PointFrame& frame);
void frame_box_remove(GtkWidget* box, GtkWidget* child);
// The frame of a child of the box (as last put or moved).
PointFrame frame_box_frame(GtkWidget* child);

}  // namespace quorvel::webview
