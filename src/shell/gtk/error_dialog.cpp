/*
 * Shows a blocking GTK error box, running its own main loop until the user answers.
 */
#include "shell/gtk/error_dialog.h"

#include <gtk/gtk.h>

#include <string>

namespace velto::gtk {

void show_fatal_error_dialog(std::string_view message) {
    const std::string text(message);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "velto cannot start");
    // Passed as an argument, not as the format, so a percent sign in the message is shown
    // literally.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "velto");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace velto::gtk
