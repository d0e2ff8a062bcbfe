// Extra mouse buttons: back (8 on X11) and forward (9) are taken before the engine sees them and
// replayed in the page as DOM events of buttons 3 and 4, going back or forward on a "mouseup" the page
// does not cancel. Every press of a button or key is noted as the user's activation of the view, and the
// keys pressed since the last Enter or click are counted while the view keeps the keyboard.
#include "webview/internal.h"
#include "webview/logic.h"

namespace quorvel::webview {
namespace {

constexpr unsigned kBackButton = 8;
constexpr unsigned kForwardButton = 9;

unsigned dom_buttons(GdkModifierType mods, unsigned extra) {
  unsigned b = extra;
  if (mods & GDK_BUTTON1_MASK) b |= 1;
  if (mods & GDK_BUTTON3_MASK) b |= 2;
  if (mods & GDK_BUTTON2_MASK) b |= 4;
  return b;
}

void replay(ViewState& state, GtkGestureClick* gesture, bool up, int n_press, double x, double y) {
  unsigned button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  unsigned bit = button == kBackButton ? 8u : 16u;
  if (up) {
    state.extra_buttons_down &= ~bit;
  } else {
    state.extra_buttons_down |= bit;
  }
  GdkModifierType mods = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
  ExtraButtonEvent e;
  e.up = up;
  e.button = button == kBackButton ? 3 : 4;
  e.x = x;
  e.y = y;
  e.buttons = dom_buttons(mods, state.extra_buttons_down);
  e.click_count = n_press;
  e.ctrl = (mods & GDK_CONTROL_MASK) != 0;
  e.meta = (mods & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
  e.shift = (mods & GDK_SHIFT_MASK) != 0;
  e.alt = (mods & GDK_ALT_MASK) != 0;
  std::string script = extra_button_script(e);
  webkit_web_view_evaluate_javascript(state.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      state.cancellable, nullptr, nullptr);
}

bool is_extra(GtkGestureClick* gesture) {
  unsigned b = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  return b == kBackButton || b == kForwardButton;
}

void on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  state->last_user_press_us = g_get_monotonic_time();
  state->keys_since_enter = 0;
  if (!is_extra(gesture) || !state->alive) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  replay(*state, gesture, false, n_press, x, y);
}

void on_released(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!is_extra(gesture) || !state->alive) return;
  replay(*state, gesture, true, n_press, x, y);
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  // Escape is how a user gets out of something, never a request for more.
  if (keyval != GDK_KEY_Escape) state->last_user_press_us = g_get_monotonic_time();
  // Shift or Control alone types nothing (input tools press and release them around their keys).
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  const bool modifier = event != nullptr && gdk_key_event_is_modifier(event);
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) state->keys_since_enter = 0;
  else if (!modifier) ++state->keys_since_enter;
  return FALSE;
}

// Keys typed on in a view count only while it keeps the keyboard.
void on_focus_left_forget_typed_keys(GtkEventControllerFocus*, gpointer data) { static_cast<ViewState*>(data)->keys_since_enter = 0; }

}  // namespace

bool take_user_activation(ViewState& state) {
  gint64 pressed = state.last_user_press_us;
  if (pressed == 0 || g_get_monotonic_time() - pressed > kUserActivationUs) return false;
  state.last_user_press_us = 0;
  return true;
}

void connect_view_input(ViewState& state) {
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  g_signal_connect(click, "pressed", G_CALLBACK(on_pressed), &state);
  g_signal_connect(click, "released", G_CALLBACK(on_released), &state);
  gtk_widget_add_controller(GTK_WIDGET(state.view), GTK_EVENT_CONTROLLER(click));
  state.controllers.push_back(GTK_EVENT_CONTROLLER(click));
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), &state);
  gtk_widget_add_controller(GTK_WIDGET(state.view), keys);
  state.controllers.push_back(keys);
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(on_focus_left_forget_typed_keys), &state);
  gtk_widget_add_controller(GTK_WIDGET(state.view), focus);
  state.controllers.push_back(focus);
}

}  // namespace quorvel::webview
