#include "ui/shell_dialogs.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "ui/file_dialog.hpp"

namespace brelqadin {
namespace {

using Reply = std::function<void(Answer)>;

// The page's reply to one dialog, kept with the dialog's response handler: answered by the response, or
// when the handler goes with the dialog (its window closed) without one.
struct PendingAnswer {
  Reply reply;
  std::function<Answer(gpointer dialog, gint response)> answer;
  Answer if_gone;
  void (*release)(gpointer dialog);  // done with the dialog once it has answered
};

void on_response(gpointer dialog, gint response, gpointer p) {
  auto* pending = static_cast<PendingAnswer*>(p);
  if (pending->reply) {
    Reply reply = std::exchange(pending->reply, nullptr);
    reply(pending->answer(dialog, response));
  }
  pending->release(dialog);
}

void answer_on_response(gpointer dialog, PendingAnswer pending) {
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new PendingAnswer(std::move(pending)),
      +[](gpointer p, GClosure*) {
        std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(p));
        if (pending->reply) pending->reply(pending->if_gone);
      },
      GConnectFlags{});
}

void destroy_widget(gpointer dialog) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// Room the dialog keeps around its text on the monitor: its frame and title, its padding and the buttons.
constexpr int kDialogRoomX = 96;
constexpr int kDialogRoomY = 180;
constexpr int kTextMinSide = 120;

// The work area of the monitor the window is on (the primary monitor while the window has none).
GdkRectangle monitor_workarea(GtkWindow* parent) {
  GdkRectangle area{0, 0, 1280, 800};
  GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  if (!display) return area;
  GdkWindow* window = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// A modal box with the page's text shown as plain text, never as markup. Whatever the text, the box fits
// on the window's monitor with its buttons in sight: lines wrap at words, a word too long for a line
// breaks between characters, and a text taller than the monitor scrolls inside the box. The buttons keep
// the order and focus of the stock message box: Cancel first and focused, so Return declines.
GtkWidget* message_box(GtkWindow* parent, bool question, const HostRequest& r,
                       const std::string& fallback_title) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      r.title.empty() ? fallback_title.c_str() : r.title.c_str(), parent,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
  if (question) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);

  GtkWidget* label = gtk_label_new(r.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 72);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  // A break inside a long word (an address, a path, a token) shows no hyphen the text does not hold.
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);

  const GdkRectangle area = monitor_workarea(parent);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroller),
                                            std::max(kTextMinSide, area.width - kDialogRoomX));
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller),
                                             std::max(kTextMinSide, area.height - kDialogRoomY));
  gtk_container_add(GTK_CONTAINER(scroller), label);
  gtk_widget_set_margin_start(scroller, 18);
  gtk_widget_set_margin_end(scroller, 18);
  gtk_widget_set_margin_top(scroller, 18);
  gtk_widget_set_margin_bottom(scroller, 12);
  gtk_widget_set_vexpand(scroller, TRUE);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
  gtk_widget_show_all(scroller);
  // The text scrolls with the keyboard too, but the first button keeps the focus the stock box gave it.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog),
                                                           question ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK));
  return dialog;
}

Answer chosen_files(GtkFileChooser* chooser, bool multiple) {
  std::vector<std::string> paths;
  std::string remote;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* f = files; f; f = f->next) {
    if (char* path = g_file_get_path(G_FILE(f->data))) {
      paths.emplace_back(path);
      g_free(path);
    } else if (remote.empty()) {
      char* uri = g_file_get_uri(G_FILE(f->data));
      remote = uri ? uri : "?";
      g_free(uri);
    }
  }
  g_slist_free_full(files, g_object_unref);
  if (!remote.empty()) return answer_error("the chosen file " + remote + " is not on this computer");
  return chosen_paths_answer(paths, multiple);
}

}  // namespace

void show_confirm(GtkWindow* parent, const HostRequest& request, const std::string& fallback_title,
                  Reply reply) {
  GtkWidget* dialog = message_box(parent, true, request, fallback_title);
  answer_on_response(dialog, {std::move(reply),
                              [](gpointer, gint response) {
                                return answer_json(response == GTK_RESPONSE_OK ? "true" : "false");
                              },
                              answer_json("false"), destroy_widget});
  gtk_widget_show(dialog);
}

void show_message(GtkWindow* parent, const HostRequest& request, const std::string& fallback_title,
                  Reply reply) {
  GtkWidget* dialog = message_box(parent, false, request, fallback_title);
  answer_on_response(dialog, {std::move(reply), [](gpointer, gint) { return answer_null(); }, answer_null(),
                              destroy_widget});
  gtk_widget_show(dialog);
}

void show_file_dialog(GtkWindow* parent, const HostRequest& request, const std::string& fallback_title,
                      Reply reply) {
  const FileDialogOptions& o = request.file;
  const bool saving = request.op == HostOp::save_file;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      o.title.empty() ? fallback_title.c_str() : o.title.c_str(), parent,
      saving ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !saving && o.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
  for (const auto& filter : o.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(f, filter_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, f);
  }
  // The page's path is a suggestion for where the chooser starts; the shell itself opens nothing there.
  const DialogStart start = dialog_start(o.default_path);
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (saving && !start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());

  const bool multiple = !saving && o.multiple;
  answer_on_response(native, {std::move(reply),
                              [multiple](gpointer d, gint response) {
                                return response == GTK_RESPONSE_ACCEPT
                                           ? chosen_files(GTK_FILE_CHOOSER(d), multiple)
                                           : answer_null();
                              },
                              answer_null(), g_object_unref});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace brelqadin
