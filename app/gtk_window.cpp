#include "app/gtk_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include "app/run_backup.h"

namespace tovik {

namespace {

class GtkProgressWindow final : public ProgressWindow {
public:
    GtkProgressWindow() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Tovik Backup");
        gtk_window_set_icon_name(GTK_WINDOW(window_), "tovik-backup");
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_container_set_border_width(GTK_CONTAINER(window_), 10);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        bar_ = gtk_progress_bar_new();
        gtk_widget_set_size_request(bar_, 240, -1);
        gtk_widget_set_valign(bar_, GTK_ALIGN_CENTER);
        GtkWidget* abort = gtk_button_new_with_label("Abort");
        gtk_box_pack_start(GTK_BOX(box), bar_, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), abort, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window_), box);
        g_signal_connect(abort, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<GtkProgressWindow*>(self)->request_abort();
                         }), this);
        // Close requests are ignored until the run has finished.
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             return static_cast<GtkProgressWindow*>(self)->finished_ ? FALSE : TRUE;
                         }), this);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
                interrupt_run(*static_cast<GtkProgressWindow*>(self));
                return G_SOURCE_CONTINUE;
            }, this);
        }
        gtk_widget_show_all(window_);
    }

    void set_range(uint16_t maximum) override {
        on_main_and_wait([this, maximum] {
            progress_.set_range(maximum);
            redraw();
        });
    }
    void set_step(int step) override {
        on_main_and_wait([this, step] { progress_.step = step; });
    }
    void step() override {
        on_main([this] {
            progress_.advance();
            redraw();
        });
    }
    void show_message(const std::string& text) override {
        // Also on standard error, for whoever started the program from a terminal.
        std::fprintf(stderr, "Tovik Backup: %s\n", text.c_str());
        on_main_and_wait([this, text] {
            GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                       GTK_BUTTONS_OK, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), "Tovik Backup");
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
        });
    }
    void run_finished() override {
        on_main_and_wait([this] {
            finished_ = true;
            gtk_widget_destroy(window_);
            gtk_main_quit();
        });
    }

private:
    void redraw() {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), progress_.fraction());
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
    GtkWidget* bar_ = nullptr;
    ProgressPosition progress_;
    bool finished_ = false;
};

}  // namespace

std::optional<RunOutcome> run_with_gtk_window(const std::string& source) {
    if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
    GtkProgressWindow window;
    RunOutcome outcome = RunOutcome::failed;
    std::thread worker([&] { outcome = run_backup(source, window); });
    gtk_main();
    worker.join();
    return outcome;
}

}  // namespace tovik
