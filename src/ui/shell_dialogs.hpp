#pragma once
// The dialogs the shell shows for the page: the confirmation question, the message, and the open-file and
// save-file choosers (GTK's native file chooser, which goes through the desktop portal where there is one).
// Each is shown without a nested main loop, so the bridge keeps answering other calls while one is open,
// and each answers the page exactly once: by the operator's response, or as declined or cancelled when
// the dialog goes away without one.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "core/command.hpp"
#include "ui/bridge_router.hpp"

namespace brelqadin {

// `fallback_title` titles a dialog for which the page gave none.

// true for accept, false for decline.
void show_confirm(GtkWindow* parent, const HostRequest& request, const std::string& fallback_title,
                  std::function<void(Answer)> reply);

// null once the operator has dismissed it.
void show_message(GtkWindow* parent, const HostRequest& request, const std::string& fallback_title,
                  std::function<void(Answer)> reply);

// The chosen path (a list of paths for a multiple open), or null when cancelled.
void show_file_dialog(GtkWindow* parent, const HostRequest& request, const std::string& fallback_title,
                      std::function<void(Answer)> reply);

}  // namespace brelqadin
