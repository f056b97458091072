#include "ui/linux/gtk_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <functional>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/printable.h"
#include "app/run_backup.h"
#include "resources/product.h"
#include "ui/linux/gtk_module.h"
#include "ui/linux/gtk_settings_window.h"

namespace tovik {

namespace {

constexpr const char* kTitle = TOVIK_PRODUCT_NAME;
constexpr int kBarSteps = 1'000'000;
constexpr guint kRefreshMs = 100;
constexpr guint kSummarySeconds = 10;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

class GtkProgressWindow final : public ProgressWindow {
public:
    GtkProgressWindow() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), kTitle);
        gtk_window_set_icon_name(GTK_WINDOW(window_), "tovik-backup");
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_container_set_border_width(GTK_CONTAINER(window_), 10);
        GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);

        // While the run goes on: the bar, Abort, and the status line.
        progress_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        GtkWidget* bar_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        bar_ = gtk_progress_bar_new();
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
        GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
        gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
        gtk_box_set_spacing(GTK_BOX(buttons), 8);
        GtkWidget* open_folder = gtk_button_new_with_label("Open folder");
        GtkWidget* close = close_ = gtk_button_new_with_label("Close");
        gtk_container_add(GTK_CONTAINER(buttons), open_folder);
        gtk_container_add(GTK_CONTAINER(buttons), close);
        gtk_box_pack_start(GTK_BOX(summary_), summary_text_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(summary_), archive_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(summary_), buttons, FALSE, FALSE, 0);

        gtk_box_pack_start(GTK_BOX(rows), progress_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(rows), summary_, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window_), rows);

        g_signal_connect(abort, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<GtkProgressWindow*>(self)->request_abort();
                         }), this);
        g_signal_connect(open_folder, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<GtkProgressWindow*>(self)->open_folder();
                         }), this);
        g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             auto* window = static_cast<GtkProgressWindow*>(self);
                             // The summary shows a moment before the run has
                             // quite ended: the window closes then.
                             if (window->finished_) {
                                 window->close();
                             } else {
                                 window->close_when_finished_ = true;
                             }
                         }), this);
        // Close requests are ignored until the run has finished.
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* window = static_cast<GtkProgressWindow*>(self);
                             if (window->finished_) window->close();
                             return TRUE;
                         }), this);
        // A user who points at the summary or types is reading it: it stays.
        // Motion, not entering: a window that appears under a resting pointer
        // is entered without being read.
        for (const char* event : {"motion-notify-event", "key-press-event", "button-press-event"}) {
            g_signal_connect(window_, event, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                                 static_cast<GtkProgressWindow*>(self)->keep_open();
                                 return FALSE;
                             }), this);
        }
        gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
        for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
            signal_sources_[i] = g_unix_signal_add(kInterrupts[i], +[](gpointer self) -> gboolean {
                interrupt_run(*static_cast<GtkProgressWindow*>(self));
                return G_SOURCE_CONTINUE;
            }, this);
        }
        refresh_ = g_timeout_add(kRefreshMs, +[](gpointer self) -> gboolean {
            static_cast<GtkProgressWindow*>(self)->redraw();
            return G_SOURCE_CONTINUE;
        }, this);
        gtk_widget_show_all(window_);
        gtk_widget_hide(summary_);
    }

    void show_message(const std::string& text) override {
        // Also on standard error, for whoever started the program from a terminal.
        std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
        on_main_and_wait([this, text] {
            GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                       GTK_BUTTONS_OK, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
        });
    }
    bool offer_action(const std::string& text, const std::string& action) override {
        std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
        constexpr gint kActionChosen = 1;
        gint answer = GTK_RESPONSE_NONE;
        on_main_and_wait([&] {
            GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                       GTK_BUTTONS_NONE, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
            gtk_dialog_add_buttons(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK, action.c_str(), kActionChosen, nullptr);
            // What the message asks for is what Enter does.
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), kActionChosen);
            answer = gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
        });
        return answer == kActionChosen;
    }
    void show_summary(const RunSummary& summary) override {
        on_main_and_wait([this, summary] {
            archive_ = summary.archive;
            gtk_label_set_text(GTK_LABEL(summary_text_), summary_text(summary).c_str());
            gtk_label_set_text(GTK_LABEL(archive_label_), printable(summary.archive).c_str());
            gtk_widget_hide(progress_);
            gtk_widget_show(summary_);
            gtk_widget_grab_focus(close_);
            shows_summary_ = true;
        });
        // Also for whoever started the program from a terminal; once the
        // window shows it.
        std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s: %s\n", summary_text(summary).c_str(),
                     printable(summary.archive).c_str());
    }
    SettingsAnswer ask_for_settings(const std::string& message) override {
        bool saved = false;
        on_main_and_wait([this, &message, &saved] { saved = run_gtk_settings_window(GTK_WINDOW(window_), message); });
        return saved ? SettingsAnswer::saved : SettingsAnswer::cancelled;
    }
    void run_finished() override {
        on_main_and_wait([this] {
            finished_ = true;
            redraw();
            if (!shows_summary_ || close_when_finished_) {
                close();
                return;
            }
            if (kept_open_) return;
            auto_close_ = g_timeout_add_seconds(kSummarySeconds, +[](gpointer self) -> gboolean {
                auto* window = static_cast<GtkProgressWindow*>(self);
                window->auto_close_ = 0;
                window->close();
                return G_SOURCE_REMOVE;
            }, this);
        });
    }

    // The run goes elsewhere: nothing of this window may outlive it. Its
    // signal sources would otherwise keep GLib's handlers, which take the
    // signals for a main loop that never runs again, and point at a window
    // that is gone.
    void withdraw() {
        for (guint& source : signal_sources_) {
            if (source != 0) g_source_remove(source);
            source = 0;
        }
        if (refresh_ != 0) g_source_remove(refresh_);
        refresh_ = 0;
        if (window_ != nullptr) gtk_widget_destroy(window_);
        window_ = nullptr;
    }

private:
    void redraw() {
        const ProgressSnapshot now = snapshot();
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_),
                                      static_cast<double>(bar_position(now, kBarSteps)) / kBarSteps);
        if (now.files_total != 0) gtk_label_set_text(GTK_LABEL(status_), status().c_str());
    }

    void keep_open() {
        if (auto_close_ != 0) g_source_remove(auto_close_);
        auto_close_ = 0;
        // The summary shows a moment before the run has ended and the
        // timer starts: what the user did meanwhile counts as well.
        if (shows_summary_) kept_open_ = true;
    }

    // The archive's folder in the desktop's file manager.
    void open_folder() {
        keep_open();
        gchar* folder = g_path_get_dirname(archive_.c_str());
        gchar* argv[] = {const_cast<gchar*>("xdg-open"), folder, nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
            std::fprintf(stderr, TOVIK_PRODUCT_NAME ": cannot open %s: %s\n", printable(folder).c_str(), error->message);
            g_error_free(error);
        }
        g_free(folder);
    }

    void close() {
        keep_open();
        if (refresh_ != 0) g_source_remove(refresh_);
        refresh_ = 0;
        if (window_ != nullptr) gtk_widget_destroy(window_);
        window_ = nullptr;
        gtk_main_quit();
    }

    static void on_main(std::function<void()> work) {
        auto* job = new std::function<void()>(std::move(work));
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        }, job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    static void on_main_and_wait(std::function<void()> work) {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        on_main([&] {
            work();
            std::lock_guard lock(mutex);
            done = true;
            done_cv.notify_one();
        });
        std::unique_lock lock(mutex);
        done_cv.wait(lock, [&] { return done; });
    }

    GtkWidget* window_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* summary_ = nullptr;
    GtkWidget* summary_text_ = nullptr;
    GtkWidget* archive_label_ = nullptr;
    GtkWidget* close_ = nullptr;
    std::string archive_;
    guint refresh_ = 0;
    guint auto_close_ = 0;
    guint signal_sources_[std::size(kInterrupts)] = {};
    bool shows_summary_ = false;
    bool close_when_finished_ = false;
    bool kept_open_ = false;
    bool finished_ = false;
};

// A display that is named but cannot be opened (a server that is gone, an
// ssh session without its forwarding) leaves the run on the terminal; the
// user who expected a window is told why there is none.
bool open_display() {
    if (gtk_init_check(nullptr, nullptr)) return true;
    const char* name = named_display();
    std::fprintf(stderr, "tovik-backup: the window could not be shown: the display %s could not be opened\n",
                 name != nullptr ? name : "");
    return false;
}

}  // namespace

std::optional<int> run_gtk_settings_alone() {
    if (!open_display()) return std::nullopt;
    run_gtk_settings_window(nullptr, "");
    return 0;
}

std::optional<RunOutcome> run_with_gtk_window(const std::string& source) {
    if (!open_display()) return std::nullopt;
    GtkProgressWindow window;
    RunOutcome outcome = RunOutcome::failed;
    std::thread worker;
    try {
        worker = std::thread([&] { outcome = run_backup(source, window); });
    } catch (const std::system_error& e) {
        // No thread for the run (a process limit): the window cannot be
        // drawn while the run goes on, so the run goes to the terminal,
        // which does without one.
        std::fprintf(stderr, "tovik-backup: the window could not be shown: no thread for the run: %s\n", e.what());
        window.withdraw();
        return std::nullopt;
    }
    gtk_main();
    worker.join();
    return outcome;
}

}  // namespace tovik
