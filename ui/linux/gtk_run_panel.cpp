#include "ui/linux/gtk_run_panel.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/no_program.h"
#include "app/printable.h"
#include "resources/product.h"
#include "ui/linux/gtk_dialogs.h"
#include "ui/linux/gtk_settings_window.h"

namespace tovik {

namespace {

constexpr const char* kTitle = TOVIK_PRODUCT_NAME;
// The bar's position is asked for in whole steps out of this many and divided by it again: 250,000
// steps make a fraction of 0.25.
constexpr int kBarSteps = 1'000'000;
constexpr guint kRefreshMs = 100;

// Sets the name that assistive technology reads, for widgets whose own content does not say what
// they are.
void name(GtkWidget* widget, const char* text) { atk_object_set_name(gtk_widget_get_accessible(widget), text); }

}  // namespace

GtkRunPanel::GtkRunPanel(GtkWindow* window, Owner owner) : window_(window), owner_(std::move(owner)) {
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    g_object_ref_sink(box_);
    heading_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(heading_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(heading_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_no_show_all(heading_, TRUE);

    // While the run goes on: the bar, Abort, and the status line.
    progress_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* bar_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    bar_ = gtk_progress_bar_new();
    name(bar_, "Progress");
    gtk_widget_set_size_request(bar_, 320, -1);
    gtk_widget_set_valign(bar_, GTK_ALIGN_CENTER);
    GtkWidget* abort = gtk_button_new_with_label("Abort");
    gtk_box_pack_start(GTK_BOX(bar_row), bar_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(bar_row), abort, FALSE, FALSE, 0);
    status_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status_), 0);
    gtk_box_pack_start(GTK_BOX(progress_), bar_row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(progress_), status_, FALSE, FALSE, 0);

    // After a complete run: what it made, where, and two buttons.
    summary_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    summary_text_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(summary_text_), 0);
    // A long summary (what was left out, the folders passed over) wraps
    // rather than making the window as wide as the screen.
    gtk_label_set_line_wrap(GTK_LABEL(summary_text_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(summary_text_), 60);
    archive_label_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(archive_label_), 0);
    gtk_label_set_selectable(GTK_LABEL(archive_label_), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(archive_label_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(archive_label_), 60);
    name(archive_label_, "Archive");
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 8);
    GtkWidget* open_folder = gtk_button_new_with_label("Open folder");
    close_ = gtk_button_new_with_label("Close");
    gtk_container_add(GTK_CONTAINER(buttons), open_folder);
    gtk_container_add(GTK_CONTAINER(buttons), close_);
    gtk_box_pack_start(GTK_BOX(summary_), summary_text_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(summary_), archive_label_, FALSE, FALSE, 0);
    // Shown only where the owner offers it.
    remember_ = gtk_check_button_new_with_mnemonic("_Remember this folder");
    gtk_widget_set_no_show_all(remember_, TRUE);
    gtk_box_pack_start(GTK_BOX(summary_), remember_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(summary_), buttons, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(box_), heading_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), progress_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), summary_, FALSE, FALSE, 0);

    g_signal_connect(abort, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<GtkRunPanel*>(self)->request_abort(); }),
                     this);
    g_signal_connect(open_folder, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* panel = static_cast<GtkRunPanel*>(self);
                         gchar* folder = g_path_get_dirname(panel->archive_.c_str());
                         const std::optional<std::string> problem = open_with_desktop(folder);
                         g_free(folder);
                         if (problem) panel->tell(*problem);
                     }),
                     this);
    g_signal_connect(remember_, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer self) {
                         auto* panel = static_cast<GtkRunPanel*>(self);
                         if (panel->remember_toggled_) panel->remember_toggled_();
                     }),
                     this);
    g_signal_connect(close_, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<GtkRunPanel*>(self)->owner_.closed(); }),
                     this);
    refresh_ = g_timeout_add(
        kRefreshMs,
        +[](gpointer self) -> gboolean {
            static_cast<GtkRunPanel*>(self)->redraw();
            return G_SOURCE_CONTINUE;
        },
        this);
    gtk_widget_show_all(box_);
    gtk_widget_hide(summary_);
}

GtkRunPanel::~GtkRunPanel() {
    // The timer goes first, since its next tick would draw on widgets that no longer exist.
    stop_drawing();
    // Destroying takes the box out of its container and ends its children with their handlers; the
    // unref then drops the panel's own reference.
    gtk_widget_destroy(box_);
    g_object_unref(box_);
}

void GtkRunPanel::stop_drawing() {
    if (refresh_ != 0) g_source_remove(refresh_);
    // Zero means no timer, so a second call, such as the destructor's after the owner's, does
    // nothing.
    refresh_ = 0;
}

void GtkRunPanel::set_heading(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(heading_), text.c_str());
    gtk_widget_set_visible(heading_, !text.empty());
}

void GtkRunPanel::offer_remember(bool ticked, std::function<void()> toggled) {
    // Set before the callback: the box as it shows first is no choice of the user's.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember_), ticked);
    remember_toggled_ = std::move(toggled);
    gtk_widget_show(remember_);
}

bool GtkRunPanel::remember_ticked() const {
    // Asks for the box's own visible flag, not its parents', so the answer holds even while the
    // summary around it is hidden.
    return gtk_widget_get_visible(remember_) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember_));
}

void GtkRunPanel::show_message(const std::string& text) {
    // Also on standard error, for whoever started the program from a terminal.
    std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
    on_main_and_wait([this, text] {
        if (owner_.keeps_results) {
            messages_.push_back(text);
            return;
        }
        message_box(text);
    });
}

void GtkRunPanel::tell(const std::string& text) {
    std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
    message_box(text);
}

void GtkRunPanel::message_box(const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
    run_dialog(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void GtkRunPanel::on_waiting(const std::string& text) {
    std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
}

bool GtkRunPanel::offer_action(const std::string& text, const std::string& action) {
    std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
    constexpr gint kActionChosen = 1;
    gint answer = GTK_RESPONSE_NONE;
    on_main_and_wait([&] {
        // Kept with the rest, the message says how to mend it by hand.
        if (owner_.keeps_results) {
            messages_.push_back(text);
            return;
        }
        GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                                   text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK, action.c_str(), kActionChosen, nullptr);
        // What the message asks for is what Enter does.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kActionChosen);
        answer = run_dialog(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    });
    return answer == kActionChosen;
}

void GtkRunPanel::show_summary(const RunSummary& summary) {
    on_main_and_wait([this, summary] {
        if (owner_.keeps_results) {
            summary_made_ = summary;
            return;
        }
        archive_ = summary.archive;
        gtk_label_set_text(GTK_LABEL(summary_text_), summary_text(summary).c_str());
        gtk_label_set_text(GTK_LABEL(archive_label_), printable(summary.archive).c_str());
        gtk_widget_hide(progress_);
        gtk_widget_show(summary_);
        gtk_widget_grab_focus(close_);
        shows_summary_ = true;
        if (summary_shown_) summary_shown_();
    });
    // Also for whoever started the program from a terminal; once the
    // window shows it.
    std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s: %s\n", summary_text(summary).c_str(),
                 printable(summary.archive).c_str());
}

// Closing the settings window in whatever way other than a successful save counts as cancelled.
SettingsAnswer GtkRunPanel::ask_for_settings(const std::string& message) {
    bool saved = false;
    on_main_and_wait([this, &message, &saved] { saved = run_gtk_settings_window(window_, message); });
    return saved ? SettingsAnswer::saved : SettingsAnswer::cancelled;
}

void GtkRunPanel::run_finished() {
    on_main_and_wait([this] {
        finished_ = true;
        // A last drawing, as the timer's latest may be up to 100 ms old.
        redraw();
        // The worker stays blocked until the owner's callback has returned.
        owner_.finished(shows_summary_);
    });
}

void GtkRunPanel::redraw() {
    const ProgressSnapshot now = snapshot();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_),
                                  static_cast<double>(bar_position(now, kBarSteps)) / kBarSteps);
    if (now.files_total != 0) gtk_label_set_text(GTK_LABEL(status_), status().c_str());
}

void GtkRunPanel::on_main(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Must not be called on the main thread: it would wait for a job that only that thread can run,
// and hang.
void GtkRunPanel::on_main_and_wait(std::function<void()> work) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    on_main([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        // Notified with the lock still held: the waiting thread cannot return, and so destroy the
        // mutex and the condition on its stack, before this call is over.
        done_cv.notify_one();
    });
    std::unique_lock lock(mutex);
    // The test covers a job that finished before the wait began, as well as wakeups without a
    // cause.
    done_cv.wait(lock, [&] { return done; });
}

std::optional<std::string> GtkRunPanel::open_with_desktop(const std::string& path) {
    // The opener hands the path to the program the desktop's associations
    // name for its type; without one it fails on its own, where nobody
    // sees it (or opens a web browser). Asked first, the associations say
    // what the user can do.
    const bool folder = g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
    gchar* type = folder ? g_strdup("inode/directory") : g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    GAppInfo* handler = g_app_info_get_default_for_type(type, FALSE);
    g_free(type);
    if (handler == nullptr) return no_program_message(folder ? Opened::folder : Opened::zip_file);
    g_object_unref(handler);
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(path.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        const std::string problem = "Cannot open " + printable(path) + ": " + error->message;
        g_error_free(error);
        return problem;
    }
    return std::nullopt;
}

}  // namespace tovik
