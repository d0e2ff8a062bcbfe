// The frame-placing content view of host windows (see frame_box.h).
#include "webview/frame_box.h"

#include <algorithm>

namespace quorvel::webview {
namespace {

GQuark frame_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-child-frame");
  return q;
}

void set_frame(GtkWidget* child, const PointFrame& frame) {
  auto* stored = static_cast<PointFrame*>(g_object_get_qdata(G_OBJECT(child), frame_quark()));
  if (!stored) {
    stored = new PointFrame();
    g_object_set_qdata_full(G_OBJECT(child), frame_quark(), stored,
                            [](gpointer p) { delete static_cast<PointFrame*>(p); });
  }
  *stored = frame;
}

}  // namespace
}  // namespace quorvel::webview

extern "C" {

typedef struct {
  GtkWidget parent_instance;
} QuorvelFrameBox;

typedef struct {
  GtkWidgetClass parent_class;
} QuorvelFrameBoxClass;

G_DEFINE_TYPE(QuorvelFrameBox, quorvel_frame_box, GTK_TYPE_WIDGET)

static void quorvel_frame_box_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* min_baseline,
                                      int* nat_baseline) {
  // The children's frames are the chrome's business; they never size the window.
  *minimum = 0;
  *natural = 0;
  *min_baseline = -1;
  *nat_baseline = -1;
}

static void quorvel_frame_box_size_allocate(GtkWidget* widget, int, int, int) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_should_layout(child)) continue;
    quorvel::webview::PointFrame f = quorvel::webview::frame_box_frame(child);
    // GTK wants every child measured before it is allocated; a child is never given less than its minimum.
    int min_w = 0, min_h = 0, nat = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min_w, &nat, nullptr, nullptr);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &min_h, &nat, nullptr, nullptr);
    int w = std::max<int>(f.width, min_w), h = std::max<int>(f.height, min_h);
    graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(f.x), static_cast<float>(f.y));
    gtk_widget_allocate(child, w, h, -1, gsk_transform_translate(nullptr, &at));
  }
}

static void quorvel_frame_box_dispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
  G_OBJECT_CLASS(quorvel_frame_box_parent_class)->dispose(object);
}

static void quorvel_frame_box_class_init(QuorvelFrameBoxClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = quorvel_frame_box_dispose;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->measure = quorvel_frame_box_measure;
  widget_class->size_allocate = quorvel_frame_box_size_allocate;
}

static void quorvel_frame_box_init(QuorvelFrameBox*) {}

}  // extern "C"

namespace quorvel::webview {

GtkWidget* frame_box_new() { return GTK_WIDGET(g_object_new(quorvel_frame_box_get_type(), nullptr)); }

void frame_box_put(GtkWidget* box, GtkWidget* child, const PointFrame& frame) {
  set_frame(child, frame);
  gtk_widget_set_parent(child, box);
}

void frame_box_move(GtkWidget* box, GtkWidget* child, const PointFrame& frame) {
  // Showing a tab puts its view at the page area each time: an unchanged frame must not lay out every
  // child again while the shown page is waiting to paint.
  auto* stored = static_cast<PointFrame*>(g_object_get_qdata(G_OBJECT(child), frame_quark()));
  if (stored && *stored == frame) return;
  set_frame(child, frame);
  if (gtk_widget_get_parent(child) == box) gtk_widget_queue_allocate(box);
}

void frame_box_remove(GtkWidget* box, GtkWidget* child) {
  if (gtk_widget_get_parent(child) == box) gtk_widget_unparent(child);
}

PointFrame frame_box_frame(GtkWidget* child) {
  auto* stored = static_cast<PointFrame*>(g_object_get_qdata(G_OBJECT(child), frame_quark()));
  return stored ? *stored : PointFrame{};
}

}  // namespace quorvel::webview
