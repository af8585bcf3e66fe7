#include "ui/shell_dialogs.hpp"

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

// A modal message box with the page's text shown as plain text, never as markup.
GtkWidget* message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const HostRequest& r,
                       const std::string& fallback_title) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             buttons, "%s", r.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), r.title.empty() ? fallback_title.c_str() : r.title.c_str());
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
  GtkWidget* dialog =
      message_box(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, request, fallback_title);
  answer_on_response(dialog, {std::move(reply),
                              [](gpointer, gint response) {
                                return answer_json(response == GTK_RESPONSE_OK ? "true" : "false");
                              },
                              answer_json("false"), destroy_widget});
  gtk_widget_show(dialog);
}

void show_message(GtkWindow* parent, const HostRequest& request, const std::string& fallback_title,
                  Reply reply) {
  GtkWidget* dialog = message_box(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, request, fallback_title);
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
