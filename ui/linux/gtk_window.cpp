#include "ui/linux/gtk_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <csignal>
#include <optional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/printable.h"
#include "app/remember_offer.h"
#include "app/run_backup.h"
#include "platform/platform.h"
#include "resources/product.h"
#include "ui/linux/gtk_dialogs.h"
#include "ui/linux/gtk_module.h"
#include "ui/linux/gtk_run_panel.h"
#include "ui/linux/gtk_settings_window.h"

namespace tovik {

namespace {

constexpr const char* kTitle = TOVIK_PRODUCT_NAME;
constexpr guint kSummarySeconds = 10;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The progress window of a run started with a path: one run's panel in a
// window of its own, which closes when the run has ended, or 10 seconds
// after a complete run's summary shows unless the user is reading it. The
// summary may offer to remember the folder; closing it writes the choice.
class GtkProgressWindow {
public:
    explicit GtkProgressWindow(std::string source) : source_(std::move(source)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), kTitle);
        gtk_window_set_icon_name(GTK_WINDOW(window_), "tovik-backup");
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_container_set_border_width(GTK_CONTAINER(window_), 10);
        panel_.emplace(GTK_WINDOW(window_),
                       GtkRunPanel::Owner{[this](bool summary) { finished(summary); }, [this] { close_clicked(); }});
        gtk_container_add(GTK_CONTAINER(window_), panel_->widget());
        panel_->when_summary_shows([this] { offer_remember(); });

        // Close requests are ignored until the run has finished.
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* window = static_cast<GtkProgressWindow*>(self);
                             if (window->panel_->finished()) window->close();
                             return TRUE;
                         }),
                         this);
        // A user who points at the summary or types is reading it: it stays.
        // Motion, not entering: a window that appears under a resting pointer
        // is entered without being read.
        for (const char* event : {"motion-notify-event", "key-press-event", "button-press-event"}) {
            g_signal_connect(window_, event, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                                 static_cast<GtkProgressWindow*>(self)->keep_open();
                                 return FALSE;
                             }),
                             this);
        }
        gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
        for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
            signal_sources_[i] = g_unix_signal_add(
                kInterrupts[i],
                +[](gpointer self) -> gboolean {
                    static_cast<GtkProgressWindow*>(self)->interrupted();
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        gtk_widget_show(window_);
    }

    ProgressWindow& progress() { return *panel_; }

    // The run goes elsewhere: nothing of this window may outlive it. Its
    // signal sources would otherwise keep GLib's handlers, which take the
    // signals for a main loop that never runs again, and point at a window
    // that is gone.
    void withdraw() {
        for (guint& source : signal_sources_) {
            if (source != 0) g_source_remove(source);
            source = 0;
        }
        panel_->stop_drawing();
        if (window_ != nullptr) gtk_widget_destroy(window_);
        window_ = nullptr;
    }

private:
    // A signal stops the run as Abort does, and the second ends the process,
    // as on the terminal; whatever dialog is open (a message the run waits
    // on, the settings window) closes, so that nothing holds up the abort.
    // Once the run has ended, the window closes as Close does.
    void interrupted() {
        end_dialogs();
        if (closing_) return;
        if (panel_->finished()) {
            close();
            return;
        }
        close_when_finished_ = true;
        interrupt_run(*panel_);
    }

    void finished(bool summary) {
        if (!summary || close_when_finished_) {
            close();
            return;
        }
        if (kept_open_) return;
        auto_close_ = g_timeout_add_seconds(
            kSummarySeconds,
            +[](gpointer self) -> gboolean {
                auto* window = static_cast<GtkProgressWindow*>(self);
                window->auto_close_ = 0;
                window->close();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void close_clicked() {
        // The summary shows a moment before the run has quite ended: the
        // window closes then.
        if (panel_->finished()) {
            close();
        } else {
            close_when_finished_ = true;
        }
    }

    // As the list is when the summary shows. Ticking or unticking is
    // reading the summary: it stays.
    void offer_remember() {
        offer_ = remember_offer(platform::current(), source_);
        if (offer_.shown()) panel_->offer_remember(offer_.ticked, [this] { keep_open(); });
    }

    // Once, however the summary closes (Close, the close box, by itself).
    void write_remember_choice() {
        const RememberOffer offer = std::exchange(offer_, {});
        const auto problem = remember_when_closed(platform::current(), offer, panel_->remember_ticked());
        if (!problem) return;
        std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", problem->c_str());
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_OK, "%s", problem->c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
        run_dialog(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    void keep_open() {
        if (auto_close_ != 0) g_source_remove(auto_close_);
        auto_close_ = 0;
        // The summary shows a moment before the run has ended and the
        // timer starts: what the user did meanwhile counts as well.
        if (panel_->shows_summary()) kept_open_ = true;
    }

    void close() {
        closing_ = true;
        keep_open();
        if (window_ != nullptr) write_remember_choice();
        panel_->stop_drawing();
        if (window_ != nullptr) gtk_widget_destroy(window_);
        window_ = nullptr;
        gtk_main_quit();
    }

    std::string source_;
    RememberOffer offer_;
    GtkWidget* window_ = nullptr;
    std::optional<GtkRunPanel> panel_;
    guint auto_close_ = 0;
    guint signal_sources_[std::size(kInterrupts)] = {};
    bool close_when_finished_ = false;
    bool kept_open_ = false;
    // Set once the window goes: a signal while it writes the choice only
    // closes the message that may say why it could not.
    bool closing_ = false;
};

// A display that is named but cannot be opened (a server that is gone, an
// ssh session without its forwarding) leaves the run on the terminal; the
// user who expected a window is told why there is none.
}  // namespace

bool open_gtk_display() {
    if (gtk_init_check(nullptr, nullptr)) return true;
    const char* name = named_display();
    std::fprintf(stderr, "tovik-backup: the window could not be shown: the display %s could not be opened\n",
                 name != nullptr ? name : "");
    return false;
}

std::optional<RunOutcome> run_with_gtk_window(const std::string& source) {
    if (!open_gtk_display()) return std::nullopt;
    GtkProgressWindow window(source);
    RunOutcome outcome = RunOutcome::failed;
    std::thread worker;
    try {
        worker = std::thread([&] { outcome = run_backup(platform::current(), source, window.progress()); });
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
