#include "ui/linux/gtk_main_window.h"

#include <glib-unix.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/automatic_backups.h"
#include "app/backup_space.h"
#include "app/folder_results.h"
#include "app/folder_rows.h"
#include "app/printable.h"
#include "app/remembered_folders.h"
#include "app/progress_text.h"
#include "app/reminder.h"
#include "app/run_backup.h"
#include "app/run_messages.h"
#include "app/run_log.h"
#include "app/run_status.h"
#include "app/schedule.h"
#include "app/settings.h"
#include "platform/platform.h"
#include "resources/product.h"
#include "ui/linux/gtk_controls.h"
#include "ui/linux/gtk_dialogs.h"
#include "ui/linux/gtk_folder_chooser.h"
#include "ui/linux/gtk_restore_window.h"
#include "ui/linux/gtk_run_panel.h"
#include "ui/linux/gtk_settings_window.h"
#include "ui/linux/gtk_window.h"

namespace tovik {

namespace {

constexpr const char* kTitle = TOVIK_PRODUCT_NAME;
// The name the open main window has on the session bus, and the action by
// which another start shows it at a folder (empty for none).
constexpr const char* kApplicationId = "org.tovik.Backup";
constexpr const char* kShowAction = "show";
constexpr const char* kChooserTitle = "Choose a folder to back up";
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// What the window takes on a 1920×1080 screen at 200 % (960×540 in GTK's
// units), with room for the title bar and a panel: the list scrolls, and so
// do the runs' panels beyond their share.
constexpr int kWidth = 640;
constexpr int kHeight = 460;
// The lines of a backup's folders scroll beyond this; the picked one's
// details and buttons below them never do.
constexpr int kResultsHeight = 90;
// How often the window looks for runs started anywhere (run_status.h).
constexpr guint kLiveMs = 1000;

enum Column { kShown, kWhen, kSize, kComplete, kReminder, kLastRun, kLastRunDetail, kIndex, kColumns };

// How many runs of the log the window shows.
constexpr std::size_t kRunsShown = 8;

// Another line of a message made of several.
void add_line(std::string& text, const std::string& line) {
    // The break goes between lines, not after them: "" and "a" give "a", then "b" gives "a\nb".
    // Callers can therefore test the text for emptiness to know whether there is something to say.
    if (!text.empty()) text += '\n';
    text += line;
}

void name(GtkWidget* widget, const char* text) { atk_object_set_name(gtk_widget_get_accessible(widget), text); }

GtkWidget* button(const char* mnemonic) {
    GtkWidget* b = gtk_button_new_with_mnemonic(mnemonic);
    // The name a screen reader says, without the mnemonic's underline.
    std::string shown;
    // Every underscore is dropped, so "Sho_w in folder" is read as "Show in folder". A label meant
    // to show an underscore would lose it in the spoken name.
    for (const char* c = mnemonic; *c != '\0'; ++c) {
        if (*c != '_') shown += *c;
    }
    name(b, shown.c_str());
    return b;
}

class MainWindow {
public:
    explicit MainWindow(const std::string& shown_folder) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), kTitle);
        gtk_window_set_icon_name(GTK_WINDOW(window_), "tovik-backup");
        gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(rows), 12);
        gtk_container_add(GTK_CONTAINER(window_), rows);

        notice_ = notice_label();
        gtk_box_pack_start(GTK_BOX(rows), notice_, FALSE, FALSE, 0);

        build_list();
        GtkWidget* list_label = gtk_label_new_with_mnemonic("_Folders backed up:");
        gtk_label_set_xalign(GTK_LABEL(list_label), 0);
        gtk_label_set_mnemonic_widget(GTK_LABEL(list_label), tree_);
        gtk_box_pack_start(GTK_BOX(rows), list_label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(rows), list_scroller_, TRUE, TRUE, 0);
        // The room the backups have: what is free, what they take, and a
        // warning when the next ones would not fit.
        space_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(space_), 0);
        gtk_label_set_line_wrap(GTK_LABEL(space_), TRUE);
        gtk_widget_set_no_show_all(space_, TRUE);
        gtk_box_pack_start(GTK_BOX(rows), space_, FALSE, FALSE, 0);

        // The window's main actions in its header bar, where GNOME's own
        // applications have theirs: adding to the list and the settings
        // before the title, backing up after it, beside the window's own
        // buttons, so that the title stays about in the middle.
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_title(GTK_HEADER_BAR(header), kTitle);
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
        add_ = button("_Add folder…");
        settings_ = button("_Settings…");
        back_up_ = button("_Back up now");
        gtk_style_context_add_class(gtk_widget_get_style_context(back_up_), GTK_STYLE_CLASS_SUGGESTED_ACTION);
        gtk_header_bar_pack_start(GTK_HEADER_BAR(header), add_);
        gtk_header_bar_pack_start(GTK_HEADER_BAR(header), settings_);
        gtk_header_bar_pack_end(GTK_HEADER_BAR(header), back_up_);
        gtk_window_set_titlebar(GTK_WINDOW(window_), header);

        // What is done with the selected folders: taken off the list, and
        // their last backup.
        GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        remove_ = button("_Remove");
        open_ = button("_Open the last backup");
        show_ = button("Sho_w in folder");
        gtk_box_pack_start(GTK_BOX(actions), remove_, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(actions), show_, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(actions), open_, FALSE, FALSE, 0);
        add_restore_button(actions);
        gtk_box_pack_start(GTK_BOX(rows), actions, FALSE, FALSE, 0);
        build_schedule(rows);

        build_results(rows);

        // What the log of runs holds, newest first, folded away until asked for.
        last_runs_ = gtk_expander_new_with_mnemonic("_Last runs");
        last_runs_text_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(last_runs_text_), 0);
        gtk_label_set_ellipsize(GTK_LABEL(last_runs_text_), PANGO_ELLIPSIZE_MIDDLE);
        gtk_container_add(GTK_CONTAINER(last_runs_), last_runs_text_);
        gtk_box_pack_start(GTK_BOX(rows), last_runs_, FALSE, FALSE, 0);

        connect(add_, &MainWindow::add_folder);
        connect(remove_, &MainWindow::remove_folders);
        connect(open_, &MainWindow::open_last_backup);
        connect(show_, &MainWindow::show_in_folder);
        connect(settings_, &MainWindow::open_settings);
        connect(back_up_, &MainWindow::back_up_now);
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<MainWindow*>(self)->close();
                             return TRUE;
                         }),
                         this);
        for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
            signal_sources_[i] = g_unix_signal_add(
                kInterrupts[i],
                +[](gpointer self) -> gboolean {
                    static_cast<MainWindow*>(self)->interrupted();
                    return G_SOURCE_CONTINUE;
                },
                this);
        }

        refresh();
        live_ = g_timeout_add(
            kLiveMs,
            +[](gpointer self) -> gboolean {
                static_cast<MainWindow*>(self)->look_for_runs();
                return G_SOURCE_CONTINUE;
            },
            this);
        gtk_widget_show_all(window_);
        // The pane of Back up now is shown part by part as a backup goes.
        for (GtkWidget* part : {runs_, results_scroller_, results_details_}) gtk_widget_hide(part);
        gtk_widget_grab_focus(tree_);
        if (!shown_folder.empty()) show_last_run(shown_folder);
        // The first start: the backup folder is what there is to set first,
        // over the window, as a run asks for it.
        if (load_settings(platform::current()).state == SettingsState::no_folder) {
            g_idle_add(
                +[](gpointer self) -> gboolean {
                    auto* window = static_cast<MainWindow*>(self);
                    run_gtk_settings_window(GTK_WINDOW(window->window_), kMessageSetFolder);
                    window->refresh();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
    }

    ~MainWindow() {
        if (live_ != 0) g_source_remove(live_);
        for (guint& source : signal_sources_) {
            if (source != 0) g_source_remove(source);
        }
        if (worker_.joinable()) worker_.join();
        panels_.clear();
        if (window_ != nullptr) gtk_widget_destroy(window_);
    }

    // Another start of the main window, or a notification's click: this
    // window, in front, at the folder named.
    void present(const std::string& folder) {
        gtk_window_present(GTK_WINDOW(window_));
        if (!folder.empty()) {
            refresh();
            show_last_run(folder);
        }
    }

private:
    template <typename Action>
    void connect(GtkWidget* widget, Action action) {
        struct Call {
            MainWindow* window;
            Action action;
        };
        g_signal_connect_data(
            widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                auto* call = static_cast<Call*>(data);
                (call->window->*(call->action))();
            }),
            new Call{this, action}, +[](gpointer data, GClosure*) { delete static_cast<Call*>(data); },
            GConnectFlags{});
    }

    void build_list() {
        store_ = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                    G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
        tree_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
        g_object_unref(store_);
        name(tree_, "Folders backed up");
        const struct {
            const char* title;
            Column column;
            bool expand;
            float xalign;
        } columns[] = {
            {"Folder", kShown, true, 0},       {"Last backup", kWhen, false, 0},  {"Size", kSize, false, 1},
            {"Complete", kComplete, false, 0}, {"Reminder", kReminder, false, 0}, {"Last run", kLastRun, false, 0},
        };
        for (const auto& c : columns) {
            GtkCellRenderer* cell = gtk_cell_renderer_text_new();
            g_object_set(cell, "xalign", c.xalign, nullptr);
            if (c.expand) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
            // The end of why a run failed goes, which the row's tooltip, the
            // pane of Back up now and the log say whole.
            if (c.column == kLastRun) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, "width-chars", 18, nullptr);
            GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(c.title, cell, "text", c.column,
                                                                                 nullptr);
            gtk_tree_view_column_set_expand(column, c.expand);
            gtk_tree_view_column_set_resizable(column, TRUE);
            gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), column);
        }
        gtk_tree_view_set_tooltip_column(GTK_TREE_VIEW(tree_), kLastRunDetail);
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
        gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
        g_signal_connect(selection, "changed", G_CALLBACK(+[](GtkTreeSelection*, gpointer self) {
                             static_cast<MainWindow*>(self)->update_buttons();
                         }),
                         this);
        list_scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(list_scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(list_scroller_), GTK_SHADOW_IN);
        gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(list_scroller_), 96);
        // The focus goes to the list inside; the frame around it is nothing
        // a screen reader should stop at.
        gtk_widget_set_can_focus(list_scroller_, FALSE);
        gtk_container_add(GTK_CONTAINER(list_scroller_), tree_);

        // Folders dropped from the file manager. Copy or link only: a drop
        // answered as a move would have the file manager delete what it
        // dragged.
        static const GtkTargetEntry uri_list[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        gtk_drag_dest_set(list_scroller_, GTK_DEST_DEFAULT_ALL, uri_list, 1,
                          static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
        g_signal_connect(list_scroller_, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                        gpointer self) { static_cast<MainWindow*>(self)->dropped(data); }),
                         this);
    }

    // The list as the settings hold it now, and each folder's last backup
    // as the disk holds it now.
    void refresh() {
        platform::Platform& os = platform::current();
        list_ = read_remembered_folders(os);
        rows_ = folder_rows(os, list_);
        log_ = read_run_log(os);
        log_size_ = os.file_size(os.run_log_path());
        live_runs_ = running_backups(os);
        add_last_runs(rows_, log_, live_runs_);
        const std::vector<std::size_t> selected = selection();
        gtk_list_store_clear(store_);
        const LoadedSettings loaded = load_settings(os);
        const std::string backup_folder = loaded.state == SettingsState::ready ? loaded.values.folder : std::string();
        const unsigned days = reminder_days(os);
        const int64_t now = os.now_seconds();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const FolderRow& row = rows_[i];
            std::string reminder;
            if (!row.folder.empty()) {
                if (const auto overdue = overdue_folder(os, backup_folder, row.folder, list_.folders[i].earlier, days,
                                                        now)) {
                    reminder = overdue_text(*overdue, now);
                }
            }
            GtkTreeIter iter;
            gtk_list_store_append(store_, &iter);
            gtk_list_store_set(store_, &iter, kShown, row.shown.c_str(), kWhen,
                               (row.when.empty() ? row.note : row.when).c_str(), kSize, row.size.c_str(), kComplete,
                               complete_text(row).c_str(), kReminder, reminder.c_str(), kLastRun, row.last_run.c_str(),
                               kLastRunDetail, row.last_run_detail.c_str(), kIndex, static_cast<gint>(i), -1);
        }
        show_last_runs();
        GtkTreeSelection* tree_selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
        for (std::size_t index : selected) {
            if (index >= rows_.size()) continue;
            GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(index), -1);
            gtk_tree_selection_select_path(tree_selection, path);
            gtk_tree_path_free(path);
        }
        std::string notice = list_.unreadable;
        const std::string damaged = remembered_folders_notice(list_);
        if (!damaged.empty()) add_line(notice, damaged);
        const LoadedSettings settings = load_settings(os);
        if (settings.state != SettingsState::ready) add_line(notice, settings.message);
        if (rows_.empty() && list_.unreadable.empty()) {
            add_line(notice,
                     "No folders yet: add one with Add folder…, or drop one from the file manager onto the list.");
        }
        gtk_label_set_text(GTK_LABEL(notice_), notice.c_str());
        gtk_widget_set_visible(notice_, !notice.empty());
        show_space(backup_space(os, list_));
        update_buttons();
    }

    static GtkWidget* spin(int low, int high, const char* accessible_name) {
        GtkWidget* b = gtk_spin_button_new_with_range(low, high, 1);
        gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(b), TRUE);
        // Stepping past an end goes on at the other, so one step up from hour 23 gives 0.
        gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(b), TRUE);
        gtk_entry_set_width_chars(GTK_ENTRY(b), 2);
        name(b, accessible_name);
        return b;
    }

    // "Back up these folders automatically: every day / every week on
    // <day>, at <time>", and the reminder's days. Off, and each control
    // left alone, where the system cannot keep a schedule: the note says why.
    void build_schedule(GtkWidget* rows) {
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        automatic_ = gtk_check_button_new_with_mnemonic("Back up these folders au_tomatically:");
        name(automatic_, "Back up these folders automatically");
        every_ = gtk_combo_box_text_new();
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(every_), "every day");
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(every_), "every week");
        gtk_combo_box_set_active(GTK_COMBO_BOX(every_), 0);
        name(every_, "How often");
        on_label_ = gtk_label_new("on");
        weekday_ = gtk_combo_box_text_new();
        for (int day = 0; day < 7; ++day) {
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(weekday_), std::string(weekday_name(day)).c_str());
        }
        gtk_combo_box_set_active(GTK_COMBO_BOX(weekday_), 0);
        name(weekday_, "Day of the week");
        hour_ = spin(0, 23, "Hour");
        minute_ = spin(0, 59, "Minute");
        for (GtkWidget* b : {hour_, minute_}) {
            g_signal_connect(b, "output", G_CALLBACK(+[](GtkSpinButton* b, gpointer) -> gboolean {
                                 char text[8];
                                 std::snprintf(text, sizeof text, "%02d", gtk_spin_button_get_value_as_int(b) % 100);
                                 gtk_entry_set_text(GTK_ENTRY(b), text);
                                 return TRUE;
                             }),
                             nullptr);
        }
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(hour_), 12);
        // "on <day>" is shown only for a weekly schedule, but its room is kept
        // for a daily one: choosing "every week" neither widens nor moves the window.
        GtkWidget* on_day = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(on_day), on_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(on_day), weekday_, FALSE, FALSE, 0);
        GtkWidget* no_day = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // A stack shows only a child already shown, and the schedule is set before show_all.
        gtk_widget_show(no_day);
        gtk_widget_show_all(on_day);
        weekly_ = gtk_stack_new();
        gtk_stack_set_homogeneous(GTK_STACK(weekly_), TRUE);
        gtk_stack_add_named(GTK_STACK(weekly_), no_day, "daily");
        gtk_stack_add_named(GTK_STACK(weekly_), on_day, "weekly");
        gtk_box_pack_start(GTK_BOX(line), automatic_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), every_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), weekly_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), gtk_label_new("at"), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), hour_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), gtk_label_new(":"), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), minute_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(rows), line, FALSE, FALSE, 0);

        schedule_note_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(schedule_note_), 0);
        gtk_label_set_line_wrap(GTK_LABEL(schedule_note_), TRUE);
        gtk_widget_set_no_show_all(schedule_note_, TRUE);
        gtk_box_pack_start(GTK_BOX(rows), schedule_note_, FALSE, FALSE, 0);

        GtkWidget* reminder_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* before = gtk_label_new_with_mnemonic("Re_mind me of a folder with no complete backup for");
        reminder_ = gtk_spin_button_new_with_range(0, 999, 1);
        gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(reminder_), TRUE);
        gtk_label_set_mnemonic_widget(GTK_LABEL(before), reminder_);
        name(reminder_, "Reminder after days without a complete backup (0: never)");
        gtk_box_pack_start(GTK_BOX(reminder_line), before, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(reminder_line), reminder_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(reminder_line), gtk_label_new("days (0: never)"), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(rows), reminder_line, FALSE, FALSE, 0);

        load_schedule();
        g_signal_connect(automatic_, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer self) {
                             static_cast<MainWindow*>(self)->schedule_changed();
                         }),
                         this);
        for (GtkWidget* combo : {every_, weekday_}) {
            g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer self) {
                                 static_cast<MainWindow*>(self)->schedule_changed();
                             }),
                             this);
        }
        for (GtkWidget* b : {hour_, minute_}) {
            g_signal_connect(b, "value-changed", G_CALLBACK(+[](GtkSpinButton*, gpointer self) {
                                 static_cast<MainWindow*>(self)->schedule_changed();
                             }),
                             this);
        }
        g_signal_connect(reminder_, "value-changed", G_CALLBACK(+[](GtkSpinButton*, gpointer self) {
                             static_cast<MainWindow*>(self)->reminder_changed();
                         }),
                         this);
    }

    // The controls as the settings hold the schedule and the reminder now;
    // what the setting says is on is given to the system again.
    void load_schedule() {
        platform::Platform& os = platform::current();
        automatic_backups_ = load_automatic_backups(os, system_schedule());
        const std::optional<Schedule>& schedule = automatic_backups_.schedule;
        loading_ = true;
        if (schedule) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(every_), schedule->every == Every::week ? 1 : 0);
            gtk_combo_box_set_active(GTK_COMBO_BOX(weekday_), schedule->weekday);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(hour_), schedule->hour);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(minute_), schedule->minute);
        }
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(automatic_), schedule.has_value());
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(reminder_), reminder_days(os));
        loading_ = false;
        update_schedule(automatic_backups_.message);
    }

    Schedule schedule_shown() const {
        Schedule when;
        when.every = gtk_combo_box_get_active(GTK_COMBO_BOX(every_)) == 1 ? Every::week : Every::day;
        // The day counts only for a weekly schedule and is 0 otherwise, so a hidden choice does
        // not slip into a daily one. A combo box with nothing chosen answers -1, which becomes 0.
        when.weekday = when.every == Every::week ? std::max(0, gtk_combo_box_get_active(GTK_COMBO_BOX(weekday_))) : 0;
        when.hour = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(hour_));
        when.minute = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(minute_));
        return when;
    }

    // What can be changed now, and the note under the controls: why there
    // is no schedule to be had, what went wrong, or when the next runs are.
    void update_schedule(const std::string& problem = {}) {
        const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(automatic_));
        // Turning a schedule off needs no manager: the files go all the same.
        const std::string& unavailable = automatic_backups_.unavailable;
        gtk_widget_set_sensitive(automatic_, unavailable.empty() || on);
        const bool settable = unavailable.empty();
        for (GtkWidget* w : {every_, weekday_, hour_, minute_}) gtk_widget_set_sensitive(w, settable);
        const bool weekly = gtk_combo_box_get_active(GTK_COMBO_BOX(every_)) == 1;
        gtk_stack_set_visible_child_name(GTK_STACK(weekly_), weekly ? "weekly" : "daily");
        AutomaticBackups shown = automatic_backups_;
        shown.message = problem;
        shown.schedule = on ? std::optional<Schedule>(schedule_shown()) : std::nullopt;
        const std::string note = automatic_backups_note(shown);
        gtk_label_set_text(GTK_LABEL(schedule_note_), note.c_str());
        gtk_widget_set_visible(schedule_note_, !note.empty());
    }

    // The user turned the schedule on or off, or changed its time; the box
    // then shows what is in force.
    void schedule_changed() {
        if (loading_) return;
        std::optional<Schedule> wanted;
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(automatic_))) wanted = schedule_shown();
        automatic_backups_ = apply_automatic_backups(platform::current(), system_schedule(), automatic_backups_,
                                                     wanted);
        set_automatic(automatic_backups_.schedule.has_value());
        update_schedule(automatic_backups_.message);
    }

    // Changes the tick without acting on it. Unguarded, putting the tick back after a failed
    // removal would enter schedule_changed again and register the schedule. It ends with loading_
    // false, so it is not for use inside load_schedule.
    void set_automatic(bool on) {
        loading_ = true;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(automatic_), on);
        loading_ = false;
    }

    void reminder_changed() {
        if (loading_) return;
        const int days = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(reminder_));
        if (const std::string problem = save_reminder_days(platform::current(), static_cast<unsigned>(days));
            !problem.empty()) {
            tell(problem);
        }
        refresh();
    }

    // The pane of Back up now: above, which folder is backed up and its
    // progress; below, once each folder's run has ended, its line, and for
    // the line picked all that its run said, with its buttons.
    void build_results(GtkWidget* rows) {
        runs_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        results_heading_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(results_heading_), 0);
        gtk_label_set_line_wrap(GTK_LABEL(results_heading_), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(results_heading_), PANGO_WRAP_WORD_CHAR);
        gtk_box_pack_start(GTK_BOX(runs_), results_heading_, FALSE, FALSE, 0);
        // The running folder's panel goes here.
        progress_slot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(runs_), progress_slot_, FALSE, FALSE, 0);

        results_ = gtk_list_box_new();
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(results_), GTK_SELECTION_BROWSE);
        name(results_, "Each folder's result");
        results_scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(results_scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(results_scroller_), GTK_SHADOW_IN);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(results_scroller_), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(results_scroller_), kResultsHeight);
        gtk_widget_set_can_focus(results_scroller_, FALSE);
        gtk_container_add(GTK_CONTAINER(results_scroller_), results_);
        gtk_box_pack_start(GTK_BOX(runs_), results_scroller_, FALSE, FALSE, 0);
        g_signal_connect(results_, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow*, gpointer self) {
                             static_cast<MainWindow*>(self)->show_result_details();
                         }),
                         this);

        GtkWidget* details_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        details_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(details_), 0);
        gtk_label_set_yalign(GTK_LABEL(details_), 0);
        gtk_label_set_selectable(GTK_LABEL(details_), TRUE);
        // An archive's path is a long word: it breaks anywhere rather than
        // being cut.
        gtk_label_set_line_wrap(GTK_LABEL(details_), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(details_), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_width_chars(GTK_LABEL(details_), 20);
        gtk_label_set_max_width_chars(GTK_LABEL(details_), 60);
        name(details_, "Result");
        GtkWidget* result_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_valign(result_buttons, GTK_ALIGN_START);
        open_result_ = gtk_button_new_with_label("Open folder");
        close_results_ = gtk_button_new_with_label("Close");
        gtk_box_pack_start(GTK_BOX(result_buttons), open_result_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(result_buttons), close_results_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(details_line), details_, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(details_line), result_buttons, FALSE, FALSE, 0);
        results_details_ = details_line;
        gtk_box_pack_start(GTK_BOX(runs_), details_line, FALSE, FALSE, 0);
        connect(open_result_, &MainWindow::open_result_folder);
        connect(close_results_, &MainWindow::close_results);
        gtk_box_pack_start(GTK_BOX(rows), runs_, FALSE, FALSE, 0);
    }

    void show_result_details() {
        const FolderResult* result = picked_result();
        gtk_label_set_text(GTK_LABEL(details_), result != nullptr ? result_details(*result).c_str() : "");
        gtk_widget_set_sensitive(open_result_, result != nullptr && result->summary.has_value());
    }

    const FolderResult* picked_result() const {
        GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(results_));
        if (row == nullptr) return nullptr;
        const auto index = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
        return index < results_list_.size() ? &results_list_[index] : nullptr;
    }

    void open_result_folder() {
        const FolderResult* result = picked_result();
        if (result != nullptr && result->summary) open_folder_of(result->summary->archive);
    }

    void close_results() {
        gtk_widget_hide(runs_);
        gtk_widget_show(last_runs_);
        gtk_widget_grab_focus(tree_);
    }

    // One folder's run has ended: its line, and what it said.
    void folder_ended(const std::string& folder, RunOutcome outcome) {
        FolderResult result{folder, outcome, {}, std::nullopt};
        if (current_ != nullptr) {
            result.messages = current_->messages();
            result.summary = current_->summary();
        }
        results_list_.push_back(std::move(result));
        // A line each, its end cut where the window is narrow: the line
        // picked is said whole below, and the tooltip says it too.
        const std::string text = result_line(results_list_.back());
        GtkWidget* line = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(line), 0);
        gtk_label_set_ellipsize(GTK_LABEL(line), PANGO_ELLIPSIZE_END);
        gtk_widget_set_tooltip_text(line, text.c_str());
        gtk_widget_set_margin_start(line, 4);
        gtk_widget_set_margin_end(line, 4);
        gtk_widget_set_margin_top(line, 2);
        gtk_widget_set_margin_bottom(line, 2);
        gtk_list_box_insert(GTK_LIST_BOX(results_), line, -1);
        // With the row the list box put it in.
        gtk_widget_show_all(gtk_widget_get_parent(line));
    }

    // Once a second: the runs going on anywhere, the log of runs and the
    // list as the settings hold it (a progress window's "Remember this
    // folder" changes it). A run that began or ended (its line is in the
    // log by then) changes the list; one that goes on changes its row's
    // figure alone, without the backup folders being looked through again.
    void look_for_runs() {
        platform::Platform& os = platform::current();
        if (!running_ && read_remembered_folders(os) != list_) {
            refresh();
            return;
        }
        std::vector<RunningBackup> now = running_backups(os);
        if (os.file_size(os.run_log_path()) != log_size_ || runs_began_or_ended(live_runs_, now)) {
            refresh();
            return;
        }
        if (now == live_runs_) return;
        live_runs_ = std::move(now);
        add_last_runs(rows_, log_, live_runs_);
        GtkTreeModel* model = GTK_TREE_MODEL(store_);
        GtkTreeIter iter;
        for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
             more = gtk_tree_model_iter_next(model, &iter)) {
            gint index = 0;
            gtk_tree_model_get(model, &iter, kIndex, &index, -1);
            if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) continue;
            const FolderRow& row = rows_[static_cast<std::size_t>(index)];
            gtk_list_store_set(store_, &iter, kLastRun, row.last_run.c_str(), kLastRunDetail,
                               row.last_run_detail.c_str(), -1);
        }
    }

    // The newest runs of the log, one line each.
    // The warning on a line of its own, in bold, where the eye finds it.
    void show_space(const BackupSpace& space) {
        gchar* text = g_markup_escape_text(space.text.c_str(), -1);
        std::string markup = text;
        g_free(text);
        if (!space.warning.empty()) {
            gchar* warning = g_markup_escape_text(space.warning.c_str(), -1);
            markup += std::string(markup.empty() ? "" : "\n") + "<b>" + warning + "</b>";
            g_free(warning);
        }
        gtk_label_set_markup(GTK_LABEL(space_), markup.c_str());
        gtk_widget_set_visible(space_, !markup.empty());
    }

    // The newest runs of the log, one line each.
    void show_last_runs() {
        const std::vector<RunLogEntry> runs = last_runs(read_run_log(platform::current()), kRunsShown);
        std::string text;
        for (const RunLogEntry& run : runs) {
            std::string line = log_time_text(run.when) + "   " + std::string(outcome_word(run.outcome)) + "   " +
                               printable(run.folder);
            // Only a run that ended complete or incomplete shows how many files it took; for other
            // outcomes the line ends with the folder.
            if (run.outcome == RunOutcome::complete || run.outcome == RunOutcome::incomplete) {
                line += "   " + count_text(run.files) + (run.files == 1 ? " file" : " files");
            }
            add_line(text, line);
        }
        if (text.empty()) text = "No runs yet.";
        gtk_label_set_text(GTK_LABEL(last_runs_text_), text.c_str());
    }

    // The folder a notification named, selected, and what its last run
    // said, over the window, once the window is up.
    void show_last_run(const std::string& folder) {
        platform::Platform& os = platform::current();
        if (const auto index = find_remembered_folder(list_, os.normalize_source_path(folder))) {
            GtkTreeSelection* tree_selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
            gtk_tree_selection_unselect_all(tree_selection);
            GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(*index), -1);
            gtk_tree_selection_select_path(tree_selection, path);
            gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree_), path, nullptr, FALSE, 0, 0);
            gtk_tree_path_free(path);
        }
        std::string notice = last_run_notice(read_run_log(os), folder);
        if (notice.empty()) return;
        auto* text = new std::pair<MainWindow*, std::string>(this, std::move(notice));
        g_idle_add(
            +[](gpointer data) -> gboolean {
                std::unique_ptr<std::pair<MainWindow*, std::string>> shown(
                    static_cast<std::pair<MainWindow*, std::string>*>(data));
                shown->first->tell(shown->second);
                return G_SOURCE_REMOVE;
            },
            text);
    }

    std::vector<std::size_t> selection() const {
        std::vector<std::size_t> indexes;
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
        GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
        for (GList* p = paths; p != nullptr; p = p->next) {
            indexes.push_back(
                static_cast<std::size_t>(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(p->data))[0]));
        }
        g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
        return indexes;
    }

    // The last backup of the first selected folder; none without one.
    const FolderRow* selected_with_archive() const {
        // The pointer leads into rows_ and is good only until the next refresh(). Callers use it
        // at once or copy what they need.
        for (std::size_t index : selection()) {
            if (index < rows_.size() && rows_[index].archive) return &rows_[index];
        }
        return nullptr;
    }

    // Called after each change of the selection, the rows or running_, as the buttons depend on
    // all three. Folders can still be added and removed during a batch, which works on its own
    // copy of the names; the settings cannot be opened.
    void update_buttons() {
        const bool running = running_;
        gtk_widget_set_sensitive(remove_, !selection().empty());
        const bool archive = selected_with_archive() != nullptr;
        gtk_widget_set_sensitive(open_, archive);
        gtk_widget_set_sensitive(show_, archive);
        gtk_widget_set_sensitive(back_up_, !running && !folders_to_back_up(rows_, selection()).empty());
        gtk_widget_set_sensitive(settings_, !running);
    }

    void tell(const std::string& text) {
        std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
        run_dialog(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    // Adds the folders, saves the list once, and says what was refused.
    void add_paths(const std::vector<std::string>& paths) {
        platform::Platform& os = platform::current();
        // Starts from the stored list, so folders another process has added since the last refresh
        // are kept when the list is saved.
        list_ = read_remembered_folders(os);
        std::string refused;
        bool changed = false;
        for (const std::string& path : paths) {
            const ListChangeResult result = add_remembered_folder(os, list_, path);
            if (result.change == ListChange::refused) add_line(refused, result.message);
            changed = changed || result.change == ListChange::changed;
        }
        if (changed) {
            // A failed save joins the refused folders in one message. The refresh below reads the
            // stored list again, so additions that were not saved do not stay on screen.
            if (const auto problem = save_remembered_folders(os, list_)) add_line(refused, *problem);
        }
        // Comes before the message, so the window behind the dialog already shows the result.
        refresh();
        if (!refused.empty()) tell(refused);
    }

    void add_folder() {
        GtkFileChooserNative* chooser = new_folder_chooser(kChooserTitle, GTK_WINDOW(window_), "_Add");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
        // Where the folders to back up are, rather than the recent files,
        // of which none is a folder to choose.
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
        std::vector<std::string> chosen;
        if (run_native_dialog(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
            for (GSList* n = names; n != nullptr; n = n->next) chosen.emplace_back(static_cast<char*>(n->data));
            g_slist_free_full(names, g_free);
        }
        g_object_unref(chooser);
        if (!chosen.empty()) add_paths(chosen);
    }

    void dropped(GtkSelectionData* data) {
        std::vector<std::string> paths;
        std::string refused;
        gchar** uris = gtk_selection_data_get_uris(data);
        for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            } else {
                add_line(refused, "Only folders on this computer can be backed up: " + printable(*uri));
            }
        }
        g_strfreev(uris);
        // The drop is answered first: the dialogs that may follow must not
        // keep the file manager waiting.
        auto* later = new std::pair<MainWindow*, std::pair<std::vector<std::string>, std::string>>(
            this, {std::move(paths), std::move(refused)});
        g_idle_add(
            +[](gpointer data) -> gboolean {
                std::unique_ptr<std::pair<MainWindow*, std::pair<std::vector<std::string>, std::string>>> drop(
                    static_cast<std::pair<MainWindow*, std::pair<std::vector<std::string>, std::string>>*>(data));
                if (!drop->second.first.empty()) drop->first->add_paths(drop->second.first);
                if (!drop->second.second.empty()) drop->first->tell(drop->second.second);
                return G_SOURCE_REMOVE;
            },
            later);
    }

    // Takes the selected folders off the list; nothing on the disk is touched.
    void remove_folders() {
        platform::Platform& os = platform::current();
        // The list is not read again first, unlike in add_paths: these positions belong to the
        // list as it is shown, and a fresh copy could have other folders at them.
        std::vector<std::size_t> chosen = selection();
        // Sorting through reverse iterators gives descending order. Rows 1 and 3 are removed as 3,
        // then 1; the other way round, removing 1 would move the folder at 3 to 2 and the wrong
        // one would go.
        std::sort(chosen.rbegin(), chosen.rend());
        for (std::size_t index : chosen) remove_remembered_folder(list_, index);
        if (const auto problem = save_remembered_folders(os, list_)) tell(*problem);
        // refresh() selects again by position, so without this the folders that moved up into the
        // freed rows would become selected.
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)));
        refresh();
    }

    // A run of a folder that is gone could only fail: the user is asked
    // where it went, or whether it is to leave the list.
    void offer_locate(std::size_t index) {
        enum { kLocate = 1, kRemove = 2 };
        const std::string text = messages::source_missing(rows_[index].folder);
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_NONE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
        const std::string locate = "_" + std::string(kLocateChoice);
        const std::string remove = "_" + std::string(kRemoveChoice);
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), locate.c_str(), kLocate, remove.c_str(), kRemove, "_Cancel",
                               GTK_RESPONSE_CANCEL, nullptr);
        const gint answer = run_dialog(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        if (answer == kRemove) {
            remove_folders();
        } else if (answer == kLocate) {
            locate_folder(index);
        }
    }

    // Puts the folder's new place in its entry.
    void locate_folder(std::size_t index) {
        GtkFileChooserNative* chooser = new_folder_chooser(kChooserTitle, GTK_WINDOW(window_), "_Select");
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
        std::string chosen;
        if (run_native_dialog(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                chosen = name;
                g_free(name);
            }
        }
        g_object_unref(chooser);
        if (chosen.empty()) return;
        platform::Platform& os = platform::current();
        const ListChangeResult result = relocate_remembered_folder(os, list_, index, chosen);
        std::string problem = result.message;
        if (result.change == ListChange::changed) {
            if (const auto unsaved = save_remembered_folders(os, list_)) problem = *unsaved;
        }
        refresh();
        if (!problem.empty()) tell(problem);
    }

    // The archive in the desktop's handler for zip files.
    void open_last_backup() {
        const FolderRow* row = selected_with_archive();
        if (row == nullptr) return;
        if (const auto problem = GtkRunPanel::open_with_desktop(*row->archive)) tell(*problem);
    }

    // The file manager with the archive selected in its folder; where no
    // file manager answers on the session bus, the folder alone.
    void show_in_folder() {
        const FolderRow* row = selected_with_archive();
        if (row == nullptr) return;
        const std::string archive = *row->archive;
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        GDBusConnection* connection = nullptr;
        if (bus != nullptr && bus[0] != '\0') connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection == nullptr) {
            open_folder_of(archive);
            return;
        }
        gchar* uri = g_filename_to_uri(archive.c_str(), nullptr, nullptr);
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri != nullptr ? uri : "");
        g_free(uri);
        g_dbus_connection_call(
            connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply != nullptr) {
                    g_variant_unref(reply);
                    return;
                }
                g_error_free(error);
                shown->window->open_folder_of(shown->archive);
            },
            new Shown{this, archive});
        g_object_unref(connection);
    }

    // The archive that Show in folder waits for the file manager to show.
    struct Shown {
        MainWindow* window;
        std::string archive;
    };

    void open_folder_of(const std::string& archive) {
        gchar* folder = g_path_get_dirname(archive.c_str());
        const std::optional<std::string> problem = GtkRunPanel::open_with_desktop(folder);
        g_free(folder);
        if (problem) tell(*problem);
    }

    // Getting files back: the restore window at the first selected folder,
    // or, with none, at an archive the user picks (a folder no longer
    // listed, a backup folder moved).
    void add_restore_button(GtkWidget* actions) {
        restore_ = button("R_estore…");
        gtk_box_pack_end(GTK_BOX(actions), restore_, FALSE, FALSE, 0);
        connect(restore_, &MainWindow::open_restore);
    }

    void open_restore() {
        for (std::size_t index : selection()) {
            if (index < rows_.size() && !rows_[index].folder.empty()) {
                open_gtk_restore_window(GTK_WINDOW(window_), rows_[index].folder);
                return;
            }
        }
        open_gtk_restore_window_for_archive(GTK_WINDOW(window_));
    }

    void open_settings() {
        run_gtk_settings_window(GTK_WINDOW(window_), "");
        // Done whether or not the dialog saved, since the backup folder decides the reminders and
        // the notice.
        refresh();
    }

    // The selected folders, or all, one run each in a panel of its own,
    // while the window stays usable for what does not disturb them.
    void back_up_now() {
        if (running_) return;
        if (worker_.joinable()) worker_.join();
        panels_.clear();
        results_list_.clear();
        gtk_container_foreach(
            GTK_CONTAINER(results_), +[](GtkWidget* line, gpointer) { gtk_widget_destroy(line); }, nullptr);
        gtk_widget_hide(results_scroller_);
        gtk_widget_hide(results_details_);
        if (const std::vector<std::size_t> chosen = selection();
            chosen.size() == 1 && chosen[0] < rows_.size() && rows_[chosen[0]].missing) {
            offer_locate(chosen[0]);
            return;
        }
        const std::vector<std::string> folders = folders_to_back_up(rows_, selection());
        if (folders.empty()) return;
        // No backup folder yet: asked once here, as a run would ask, rather
        // than by each folder's run in turn.
        if (load_settings(platform::current()).state == SettingsState::no_folder) {
            const bool saved = run_gtk_settings_window(GTK_WINDOW(window_), kMessageSetFolder);
            refresh();
            if (!saved) return;
        }
        running_ = true;
        update_buttons();
        // The pane takes the place of the last runs, which it tells of
        // better, so that the window keeps to the screen at 200 %.
        gtk_widget_hide(last_runs_);
        gtk_widget_show(runs_);
        gtk_widget_show(results_heading_);
        gtk_widget_show(progress_slot_);
        try {
            worker_ = std::thread([this, folders] {
                back_up_in_turn(
                    platform::current(), folders,
                    [this](std::size_t index, std::size_t count, const std::string& folder) -> ProgressWindow& {
                        GtkRunPanel* panel = nullptr;
                        GtkRunPanel::on_main_and_wait([&] { panel = &add_panel(run_heading(index, count, folder)); });
                        return *panel;
                    },
                    [this](const std::string& folder, ProgressWindow& window) {
                        const RunOutcome outcome = run_backup(platform::current(), folder, window);
                        GtkRunPanel::on_main_and_wait([&] { folder_ended(folder, outcome); });
                        return outcome;
                    });
                GtkRunPanel::on_main_and_wait([this] { batch_ended(); });
            });
        } catch (const std::system_error& e) {
            running_ = false;
            tell(std::string("The backup could not be started: no thread for the run: ") + e.what());
            refresh();
        }
    }

    GtkRunPanel& add_panel(const std::string& heading) {
        // The panel's callbacks need the panel, which they are made before.
        auto self = std::make_shared<GtkRunPanel*>(nullptr);
        auto panel = std::make_unique<GtkRunPanel>(
            GTK_WINDOW(window_),
            GtkRunPanel::Owner{// What the run said and made is the window's to show, in the
                               // folder's line: the panel goes with the run.
                               [this, self](bool) {
                                   gtk_widget_hide((*self)->widget());
                                   refresh();
                               },
                               [] {}, true});
        *self = panel.get();
        // Closing, or a signal, came between two runs: the next stops at once.
        if (close_when_done_) panel->request_abort();
        gtk_label_set_text(GTK_LABEL(results_heading_), heading.c_str());
        gtk_box_pack_start(GTK_BOX(progress_slot_), panel->widget(), FALSE, FALSE, 0);
        current_ = panel.get();
        panels_.push_back(std::move(panel));
        return *current_;
    }

    void batch_ended() {
        running_ = false;
        current_ = nullptr;
        // Nothing says "Backing up" any more: what each folder's run ended
        // with, and for the first that did not end well (or the last), all
        // of it.
        gtk_label_set_text(GTK_LABEL(results_heading_), results_heading(results_list_).c_str());
        gtk_widget_hide(progress_slot_);
        if (!results_list_.empty()) {
            gtk_widget_show(results_scroller_);
            // Every line shown, up to the pane's bound, whatever room the window had.
            gint natural = 0;
            gtk_widget_get_preferred_height(results_, nullptr, &natural);
            gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(results_scroller_),
                                                       std::min<gint>(natural, kResultsHeight));
            std::size_t picked = results_list_.size() - 1;
            for (std::size_t i = 0; i < results_list_.size(); ++i) {
                if (results_list_[i].outcome != RunOutcome::complete &&
                    results_list_[i].outcome != RunOutcome::nothing_to_do) {
                    picked = i;
                    break;
                }
            }
            gtk_list_box_select_row(GTK_LIST_BOX(results_),
                                    gtk_list_box_get_row_at_index(GTK_LIST_BOX(results_), static_cast<gint>(picked)));
            gtk_widget_show_all(results_details_);
            show_result_details();
        }
        refresh();
        if (close_when_done_) close();
    }

    // Closing while a run goes on stops it first: the window goes once the
    // run has deleted its unfinished archive.
    void close() {
        if (running_) {
            close_when_done_ = true;
            if (current_ != nullptr) current_->request_abort();
            return;
        }
        gtk_widget_hide(window_);
        close_gtk_restore_windows([] { gtk_main_quit(); });
    }

    // A signal stops a run as Abort does (the second ends the process, as
    // it does for a run started with a path); without one, it closes.
    // Whatever dialog is open closes first: its loop would hold off both.
    void interrupted() {
        end_dialogs();
        if (running_ && current_ != nullptr) {
            close_when_done_ = true;
            interrupt_run(*current_);
            return;
        }
        close();
    }

    GtkWidget* window_ = nullptr;
    GtkWidget* notice_ = nullptr;
    GtkWidget* space_ = nullptr;
    GtkListStore* store_ = nullptr;
    GtkWidget* tree_ = nullptr;
    GtkWidget* list_scroller_ = nullptr;
    GtkWidget* add_ = nullptr;
    GtkWidget* remove_ = nullptr;
    GtkWidget* open_ = nullptr;
    GtkWidget* show_ = nullptr;
    GtkWidget* restore_ = nullptr;
    GtkWidget* runs_ = nullptr;
    GtkWidget* results_heading_ = nullptr;
    GtkWidget* progress_slot_ = nullptr;
    GtkWidget* results_ = nullptr;
    GtkWidget* results_scroller_ = nullptr;
    GtkWidget* results_details_ = nullptr;
    GtkWidget* details_ = nullptr;
    GtkWidget* open_result_ = nullptr;
    GtkWidget* close_results_ = nullptr;
    std::vector<FolderResult> results_list_;
    std::vector<RunLogEntry> log_;
    uint64_t log_size_ = 0;
    std::vector<RunningBackup> live_runs_;
    guint live_ = 0;
    GtkWidget* settings_ = nullptr;
    GtkWidget* back_up_ = nullptr;
    GtkWidget* automatic_ = nullptr;
    GtkWidget* every_ = nullptr;
    GtkWidget* on_label_ = nullptr;
    GtkWidget* weekday_ = nullptr;
    GtkWidget* weekly_ = nullptr;  // "on <day>", or the same room left empty
    GtkWidget* hour_ = nullptr;
    GtkWidget* minute_ = nullptr;
    GtkWidget* schedule_note_ = nullptr;
    GtkWidget* reminder_ = nullptr;
    GtkWidget* last_runs_ = nullptr;
    GtkWidget* last_runs_text_ = nullptr;
    // What is in force, why the system cannot keep a schedule, and what
    // went wrong last.
    AutomaticBackups automatic_backups_;
    // Set while the controls are set from the settings, not by the user.
    bool loading_ = false;
    // The list as last read, with the changes not yet saved. Position i here is row i of rows_ and
    // of the store.
    RememberedFolders list_;
    std::vector<FolderRow> rows_;
    // Owns the panels of the last batch, finished ones too, so that their summaries can still be
    // read. Emptied when the next batch is asked for.
    std::vector<std::unique_ptr<GtkRunPanel>> panels_;
    // Borrowed from panels_; null outside a batch.
    GtkRunPanel* current_ = nullptr;
    std::thread worker_;
    // 0 stands for no source; the destructor skips those.
    guint signal_sources_[std::size(kInterrupts)] = {};
    // Read and written on the main thread only, as the worker reports its end through
    // on_main_and_wait, so it needs no lock.
    bool running_ = false;
    // Once set it is not taken back: the window closes when the batch ends.
    bool close_when_done_ = false;
};

}  // namespace

std::optional<int> run_gtk_main_window(const std::string& folder) {
    if (!open_gtk_display()) return std::nullopt;
    // One main window per user's session: a second start, a notification's
    // click, hands its folder to the window that is open (over the session
    // bus, which GtkApplication's uniqueness goes through) and ends. Without
    // a session bus the application is no unique one, and opens its window.
    GtkApplication* application = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* show = g_simple_action_new(kShowAction, G_VARIANT_TYPE_STRING);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(show));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        std::fprintf(stderr, TOVIK_PRODUCT_NAME ": the window is not known to other starts: %s\n", error->message);
        g_error_free(error);
    } else if (g_application_get_is_remote(G_APPLICATION(application))) {
        g_action_group_activate_action(G_ACTION_GROUP(application), kShowAction, g_variant_new_string(folder.c_str()));
        // The call must have left before this process does.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application))) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(show);
        g_object_unref(application);
        return 0;
    }
    {
        MainWindow window(folder);
        const gulong handler = g_signal_connect(
            show, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* folder, gpointer self) {
                static_cast<MainWindow*>(self)->present(g_variant_get_string(folder, nullptr));
            }),
            &window);
        gtk_main();
        g_signal_handler_disconnect(show, handler);
    }
    g_object_unref(show);
    g_object_unref(application);
    return 0;
}

}  // namespace tovik
