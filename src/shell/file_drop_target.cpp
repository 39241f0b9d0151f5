#include "shell/file_drop_target.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/callback_guard.hpp"
#include "shell/bridge_script.hpp"
#include "shell/file_drop.hpp"
#include "shell/gtk_shell.hpp"

namespace tamsork::shell {
namespace {

// Files dragged onto a window from outside are the shell's: the page hears of them through the
// drag events, and WebKit, which would open a dropped file in place of the page, never sees
// them. Every other drag (the page's own drag and drop, text, links) is left to WebKit. GTK 3
// tells of a drop with "drag-leave" first, so a leave is reported only once it is clear no drop
// followed it.
class FileDropTarget {
 public:
  FileDropTarget(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;
  ~FileDropTarget() {
    if (leave_source_ != 0) g_source_remove(leave_source_);
  }

  // Connected before WebKit's class handlers, which run last.
  static void attach(GtkShell* shell, WebKitWebView* view, const std::string& label) {
    auto* target = new FileDropTarget(shell, label);
    g_object_set_data_full(G_OBJECT(view), "tamsork-file-drop", target,
                           [](gpointer data) { delete static_cast<FileDropTarget*>(data); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), target);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), target);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), target);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), target);
  }

 private:
  enum class Kind {
    none,    // no drag over the view
    asking,  // the drag offers a URI list, which has been asked for
    files,   // the shell's: the list names local files
    webkit,  // WebKit's
  };

  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) {
    return guarded("Following a drag", FALSE, [&]() -> gboolean {
      return static_cast<FileDropTarget*>(data)->motion(widget, context, x, y, time);
    });
  }
  static gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer data) {
    return guarded("Taking a drop", FALSE, [&]() -> gboolean {
      return static_cast<FileDropTarget*>(data)->drop(context, x, y, time);
    });
  }
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                      GtkSelectionData* selection, guint, guint time, gpointer data) {
    guarded("Reading a dragged URI list", [&] {
      static_cast<FileDropTarget*>(data)->received(widget, context, selection, time);
    });
  }
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    guarded("Ending a drag", [&] { static_cast<FileDropTarget*>(data)->leave(widget, context); });
  }
  static gboolean on_leave_settled(gpointer data) {
    guarded("Ending a drag", [&] { static_cast<FileDropTarget*>(data)->leave_settled(); });
    return G_SOURCE_REMOVE;
  }

  static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

  static bool offers_uri_list(GdkDragContext* context) {
    for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
      if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) return true;
    }
    return false;
  }

  static GdkDragAction file_action(GdkDragContext* context) {
    const GdkDragAction offered = gdk_drag_context_get_actions(context);
    return (offered & GDK_ACTION_COPY) != 0 ? GDK_ACTION_COPY
                                            : gdk_drag_context_get_suggested_action(context);
  }

  gboolean motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
    if (kind_ == Kind::none || context != context_) {
      begin(widget, context, time);
    } else if (leave_source_ != 0) {
      // Back over the view before the leave was told: it was never left.
      g_source_remove(leave_source_);
      leave_source_ = 0;
    }
    x_ = x;
    y_ = y;
    switch (kind_) {
      case Kind::webkit:
      case Kind::none:
        return FALSE;
      case Kind::asking:
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
      case Kind::files:
        emit(kDragOverEvent, drag_over_payload(x, y));
        gdk_drag_status(context, file_action(context), time);
        return TRUE;
    }
    return FALSE;
  }

  void begin(GtkWidget* widget, GdkDragContext* context, guint time) {
    if (leave_source_ != 0) {
      // The previous drag left; say so before this one enters.
      g_source_remove(leave_source_);
      leave_settled();
    }
    reset();
    context_ = context;
    // A drag that starts in this application (the page's own drag and drop) is never files.
    if (gtk_drag_get_source_widget(context) != nullptr || !offers_uri_list(context)) {
      kind_ = Kind::webkit;
      return;
    }
    kind_ = Kind::asking;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }

  void received(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection,
                guint time) {
    // WebKit asks for the data of the drags that are its own.
    if (kind_ != Kind::asking || context != context_) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    std::vector<std::string> paths;
    if (length > 0 && bytes != nullptr) {
      paths = file_paths_from_uri_list(
          std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    if (paths.empty()) {
      // Not files after all. WebKit takes the drag from its next motion on; one already dropped
      // cannot be handed back.
      if (drop_waiting_) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        reset();
      } else {
        kind_ = Kind::webkit;
      }
      return;
    }
    kind_ = Kind::files;
    paths_ = std::move(paths);
    emit(kDragEnterEvent, drag_paths_payload(paths_, x_, y_));
    if (drop_waiting_) return finish_drop(context, time);
    gdk_drag_status(context, file_action(context), time);
  }

  gboolean drop(GdkDragContext* context, gint x, gint y, guint time) {
    if (context != context_ || (kind_ != Kind::asking && kind_ != Kind::files)) return FALSE;
    if (leave_source_ != 0) {
      g_source_remove(leave_source_);
      leave_source_ = 0;
    }
    x_ = x;
    y_ = y;
    if (kind_ == Kind::asking) {
      drop_waiting_ = true;  // finished when the list arrives
      return TRUE;
    }
    finish_drop(context, time);
    return TRUE;
  }

  void finish_drop(GdkDragContext* context, guint time) {
    emit(kDragDropEvent, drag_paths_payload(paths_, x_, y_));
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset();
  }

  void leave(GtkWidget* widget, GdkDragContext* context) {
    if (context != context_) return;
    if (kind_ == Kind::webkit) return reset();
    if (kind_ == Kind::none) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (leave_source_ == 0) leave_source_ = g_idle_add(on_leave_settled, this);
  }

  void leave_settled() {
    leave_source_ = 0;
    if (drop_waiting_) return;  // the drop is answered when its list arrives
    if (kind_ == Kind::files) emit(kDragLeaveEvent, drag_leave_payload());
    reset();
  }

  void reset() {
    kind_ = Kind::none;
    context_ = nullptr;
    paths_.clear();
    drop_waiting_ = false;
  }

  void emit(const char* name, const std::string& payload) {
    shell_->evaluate(label_, event_script(name, payload));
  }

  GtkShell* shell_;
  std::string label_;
  Kind kind_ = Kind::none;
  GdkDragContext* context_ = nullptr;  // the drag this is about; compared, never used after
  std::vector<std::string> paths_;
  gint x_ = 0;
  gint y_ = 0;
  bool drop_waiting_ = false;
  guint leave_source_ = 0;
};

}  // namespace

void attach_file_drop_target(GtkShell* shell, WebKitWebView* view, const std::string& label) {
  FileDropTarget::attach(shell, view, label);
}

}  // namespace tamsork::shell
