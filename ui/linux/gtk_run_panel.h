// One run's progress and summary, as GTK widgets: the bar, Abort and the
// status line while it goes on; what it made, Open folder and Close (and,
// where its owner offers it, "Remember this folder") after a complete run.
// The progress window holds one alone; the main window one per folder it
// backs up. GTK runs on the main thread only; the run's worker
// reaches the panel through idle callbacks, waiting where the run must wait.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/progress_window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tovik {

class GtkRunPanel final : public ProgressWindow {
public:
    // What the panel's owner does when the run has ended (`summary`: a
    // complete run's summary shows) and when the user closes the summary.
    struct Owner {
        std::function<void(bool summary)> finished;
        std::function<void()> closed;
        // Set, the run's messages and summary are kept for the owner to show
        // (messages(), summary()) rather than shown: no message box holds
        // up a run, and the panel shows only the run's progress.
        bool keeps_results = false;
    };

    // The panel's widgets, not yet in a window; `window` owns the messages.
    GtkRunPanel(GtkWindow* window, Owner owner);
    ~GtkRunPanel() override;
    GtkRunPanel(const GtkRunPanel&) = delete;
    GtkRunPanel& operator=(const GtkRunPanel&) = delete;

    GtkWidget* widget() const { return box_; }
    // A line above the bar: which folder is backed up.
    void set_heading(const std::string& text);
    bool finished() const { return finished_; }
    bool shows_summary() const { return shows_summary_; }
    // The Close button, which has the focus once the summary shows.
    GtkWidget* close_button() const { return close_; }
    // Stops drawing; the widgets stay until their window goes.
    void stop_drawing();
    // Called on GTK's main thread once the summary shows, before the run
    // has quite ended.
    void when_summary_shows(std::function<void()> shown) { summary_shown_ = std::move(shown); }
    // Puts "Remember this folder" into the summary, ticked or not at first;
    // `toggled` is called whenever the user ticks or unticks it. Without
    // it, the summary has no box.
    void offer_remember(bool ticked, std::function<void()> toggled);
    // Whether the box is ticked; false where there is none.
    bool remember_ticked() const;
    // What the run said and made, where the owner keeps them; read on
    // GTK's main thread.
    const std::vector<std::string>& messages() const { return messages_; }
    const std::optional<RunSummary>& summary() const { return summary_made_; }

    void show_message(const std::string& text) override;
    bool offer_action(const std::string& text, const std::string& action) override;
    void show_summary(const RunSummary& summary) override;
    SettingsAnswer ask_for_settings(const std::string& message) override;
    void run_finished() override;

    // Runs `work` on GTK's main thread, later.
    static void on_main(std::function<void()> work);
    // Runs `work` on GTK's main thread and returns once it has.
    static void on_main_and_wait(std::function<void()> work);
    // Shows `path` (the archive, or a folder) with the desktop's opener
    // (xdg-open); what failed when it cannot, for the caller to show as its
    // other failures.
    static std::optional<std::string> open_with_desktop(const std::string& path);

private:
    // The status line says it; standard error too, as the messages.
    void on_waiting(const std::string& text) override;
    void redraw();
    // On GTK's main thread: a message box over the window, and standard error.
    void tell(const std::string& text);
    void message_box(const std::string& text);

    GtkWindow* window_;
    Owner owner_;
    GtkWidget* box_ = nullptr;
    GtkWidget* heading_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* summary_ = nullptr;
    GtkWidget* summary_text_ = nullptr;
    GtkWidget* archive_label_ = nullptr;
    GtkWidget* close_ = nullptr;
    GtkWidget* remember_ = nullptr;
    std::function<void()> summary_shown_;
    std::function<void()> remember_toggled_;
    std::string archive_;
    std::vector<std::string> messages_;
    std::optional<RunSummary> summary_made_;
    unsigned refresh_ = 0;
    bool shows_summary_ = false;
    bool finished_ = false;
};

}  // namespace tovik
