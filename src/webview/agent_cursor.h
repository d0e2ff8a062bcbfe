// The agent's pointer over a page view: a widget of the window drawn just above the view (never part of
// the page, which cannot see, move or hide it), that takes no input. It follows the view's frame and
// visibility. Included only by src/webview/*.cpp.
#pragma once

#include <gtk/gtk.h>

namespace quorvel::webview {

struct AgentCursor;

// The cursor of `view` in `box` (made on first use; never for a view outside a frame box).
AgentCursor* agent_cursor_of(GtkWidget* box, GtkWidget* view, bool create);
void agent_cursor_set_on(AgentCursor& cursor, bool on);
// A point of the page's viewport in CSS pixels, with the viewport size it was measured in.
void agent_cursor_move(AgentCursor& cursor, double x, double y, double viewport_width, double viewport_height,
                       bool pulse, bool text);
// The view moved, or was shown, hidden or held: the cursor goes with it.
void agent_cursor_follow(GtkWidget* box, GtkWidget* view);
void agent_cursor_remove(GtkWidget* box, GtkWidget* view);

}  // namespace quorvel::webview
