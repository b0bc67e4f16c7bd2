/*
 * Turns GTK's drag signals on one widget into hover and dropped callbacks. Motion claims a drag
 * that offers text/uri-list; the drop then requests that data, which arrives in a separate signal
 * where the URIs become local paths. One heap-allocated state, shared by the four handlers, holds
 * the hover flag and marks the data request as this code's own.
 */
#include "host/native_drop.hpp"

#include <cstring>
#include <memory>

namespace tarnwick {
namespace {

struct DropState {
  FileDropHandlers handlers;
  bool hovering = false;
  bool awaitingData = false;
};

GdkAtom uriList() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offersFiles(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uriList()) return true;
  return false;
}

// Passes on changes only: motion fires repeatedly during a drag, but the handler hears true once
// until a leave or a finished drop resets it.
void setHover(DropState& state, bool over) {
  if (state.hovering == over) return;
  state.hovering = over;
  if (state.handlers.hover) state.handlers.hover(over);
}

gboolean onMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!offersFiles(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  setHover(*static_cast<DropState*>(data), true);
  return TRUE;
}

void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  setHover(*static_cast<DropState*>(data), false);
}

gboolean onDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!offersFiles(context)) return FALSE;
  // Set before the request, so onData can tell this reply from data the web view asked for.
  static_cast<DropState*>(data)->awaitingData = true;
  gtk_drag_get_data(widget, context, uriList(), time);
  return TRUE;
}

void onData(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
            guint, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!state.awaitingData) return;  // the web view's own drag
  state.awaitingData = false;
  // Stops the handlers that would run after this one, so the web view does not process the same
  // data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // only local files: other URIs have no path to read
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // Tells the source the drop failed when no URI gave a local path; FALSE means it must not delete
  // the originals.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  setHover(state, false);
  if (!paths.empty() && state.handlers.dropped) state.handlers.dropped(std::move(paths));
}

}  // namespace

void acceptFileDrops(GtkWidget* view, FileDropHandlers handlers) {
  auto* state = new DropState{std::move(handlers)};
  // The view owns the state and frees it along with itself; the handlers below only borrow the
  // pointer.
  g_object_set_data_full(G_OBJECT(view), "tarnwick-file-drops", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(onMotion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onLeave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onData), state);
}

}  // namespace tarnwick
