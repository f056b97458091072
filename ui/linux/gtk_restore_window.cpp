#include "ui/linux/gtk_restore_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/archive_name.h"
#include "app/printable.h"
#include "app/progress_text.h"
#include "app/restore.h"
#include "app/restore_view.h"
#include "app/settings.h"
#include "platform/platform.h"
#include "resources/product.h"
#include "ui/linux/gtk_controls.h"
#include "ui/linux/gtk_dialogs.h"
#include "ui/linux/gtk_folder_chooser.h"
#include "ui/linux/gtk_run_panel.h"
#include "ui/linux/gtk_window.h"

namespace tovik {

namespace {

constexpr const char* kTitle = "Restore from backup";
constexpr const char* kPasswordTitle = "Password of the backup";
constexpr const char* kArchiveChooserTitle = "Open a backup archive";
// What the window takes on a 1920×1080 screen at 200 % (960×540 in GTK's
// units), with room for the title bar and a panel: the lists scroll.
constexpr int kWidth = 820;
constexpr int kHeight = 460;
constexpr int kResultHeight = 90;
constexpr int kBackupsWidth = 270;
constexpr uint32_t kBarSteps = 1'000'000;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The columns of a backup's folder, and of the versions and the files found.
enum ContentColumn { kName, kSize, kModified, kIcon, kContentIndex, kContentColumns };
enum VersionColumn { kPath, kVersionSize, kVersionModified, kBackups, kCurrent, kVersionIndex, kVersionColumns };

enum BackupColumn { kMade, kState, kBackupIndex, kBackupColumns };

enum class View { contents, found, versions };

struct ColumnSpec {
    const char* title;
    int column;
    bool expand;
    float xalign;
};

// A list of rows in a frame that scrolls, named for screen readers.
GtkWidget* make_list(GtkListStore* store, const char* accessible, std::initializer_list<ColumnSpec> columns,
                     GtkSelectionMode mode, bool icons, GtkWidget** scroller) {
    GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    set_accessible_name(tree, accessible);
    // The icon in a column of its own: a cell of one renderer is read by
    // its text alone.
    if (icons) {
        GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_pixbuf_new(),
                                                                             "icon-name", kIcon, nullptr);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
    }
    for (const ColumnSpec& c : columns) {
        GtkTreeViewColumn* column = gtk_tree_view_column_new();
        gtk_tree_view_column_set_title(column, c.title);
        GtkCellRenderer* cell = gtk_cell_renderer_text_new();
        g_object_set(cell, "xalign", c.xalign, nullptr);
        if (c.expand) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
        gtk_tree_view_column_pack_start(column, cell, TRUE);
        gtk_tree_view_column_add_attribute(column, cell, "text", c.column);
        gtk_tree_view_column_set_expand(column, c.expand);
        gtk_tree_view_column_set_resizable(column, TRUE);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
    }
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), mode);
    *scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(*scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(*scroller), GTK_SHADOW_IN);
    gtk_widget_set_can_focus(*scroller, FALSE);
    gtk_container_add(GTK_CONTAINER(*scroller), tree);
    return tree;
}

// The indices (the last column) of the selected rows, in the list's order.
std::vector<std::size_t> selected_indices(GtkWidget* tree, int column) {
    std::vector<std::size_t> found;
    GtkTreeModel* model = nullptr;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), &model);
    for (GList* r = rows; r != nullptr; r = r->next) {
        GtkTreeIter iter;
        if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(r->data))) continue;
        gint index = -1;
        gtk_tree_model_get(model, &iter, column, &index, -1);
        if (index >= 0) found.push_back(static_cast<std::size_t>(index));
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return found;
}

GtkWidget* mnemonic_label(const char* text, GtkWidget* widget) {
    GtkWidget* label = gtk_label_new_with_mnemonic(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), widget);
    return label;
}

// The standalone window's end: the main loop goes with it.
bool g_standalone = false;

class RestoreWindow;
// The windows open now, and what to do once the last has gone, when the
// main window asked them all to close.
std::set<RestoreWindow*> g_open;
std::function<void()> g_after_last;

class RestoreWindow {
public:
    RestoreWindow(GtkWindow* parent, RestorePlace place) : place_(std::move(place)) {
        g_open.insert(this);
        build(parent);
        load_place();
    }

    ~RestoreWindow() {
        for (guint& source : signal_sources_) {
            if (source != 0) g_source_remove(source);
        }
        g_open.erase(this);
        if (g_open.empty() && g_after_last) std::exchange(g_after_last, nullptr)();
    }

    // A standalone window stops its restore on the signals, as a terminal
    // run does, then goes.
    void stop_on_signals() {
        for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
            signal_sources_[i] = g_unix_signal_add(
                kInterrupts[i],
                +[](gpointer self) -> gboolean {
                    // An open question is closed first, as if the user had: a
                    // conflict skips, a password gives up.
                    end_dialogs();
                    static_cast<RestoreWindow*>(self)->close();
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
    }

    GtkWindow* window() const { return GTK_WINDOW(window_); }

    // Another place in the same window: an archive opened by hand.
    void show_place(RestorePlace place) {
        if (running_) return;
        place_ = std::move(place);
        load_place();
    }

private:
    template <typename Action>
    void connect(gpointer widget, const char* signal, Action action) {
        struct Call {
            RestoreWindow* window;
            Action action;
        };
        g_signal_connect_data(
            widget, signal, G_CALLBACK(+[](gpointer, gpointer data) {
                auto* call = static_cast<Call*>(data);
                (call->window->*(call->action))();
            }),
            new Call{this, action}, +[](gpointer data, GClosure*) { delete static_cast<Call*>(data); },
            GConnectFlags{});
    }

    void build(GtkWindow* parent) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), kTitle);
        gtk_window_set_icon_name(GTK_WINDOW(window_), "tovik-backup");
        gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
        if (parent != nullptr) {
            gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
        } else {
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        }
        header_ = gtk_header_bar_new();
        gtk_header_bar_set_title(GTK_HEADER_BAR(header_), kTitle);
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
        open_archive_ = mnemonic_button("_Open a backup archive…");
        restore_ = mnemonic_button("_Restore");
        gtk_style_context_add_class(gtk_widget_get_style_context(restore_), GTK_STYLE_CLASS_SUGGESTED_ACTION);
        gtk_header_bar_pack_start(GTK_HEADER_BAR(header_), open_archive_);
        gtk_header_bar_pack_end(GTK_HEADER_BAR(header_), restore_);
        gtk_window_set_titlebar(GTK_WINDOW(window_), header_);

        GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(rows), 12);
        gtk_container_add(GTK_CONTAINER(window_), rows);

        notice_ = notice_label();
        gtk_box_pack_start(GTK_BOX(rows), notice_, FALSE, FALSE, 0);

        // The search across all of the folder's backups, above them.
        GtkWidget* search_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        search_ = gtk_search_entry_new();
        set_accessible_name(search_, "Search all backups by name");
        gtk_entry_set_placeholder_text(GTK_ENTRY(search_), "A part of a file's name");
        gtk_box_pack_start(GTK_BOX(search_row), mnemonic_label("Searc_h:", search_), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(search_row), search_, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(rows), search_row, FALSE, FALSE, 0);

        // The backups, newest first, beside what the one chosen holds.
        GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
        set_accessible_name(paned, "Between the backups and their files");
        GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        GtkWidget* scroller = nullptr;
        backup_ = make_list(gtk_list_store_new(kBackupColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT), "Backups",
                            {{"Made", kMade, true, 0}, {"State", kState, false, 0}}, GTK_SELECTION_BROWSE, false,
                            &scroller);
        gtk_box_pack_start(GTK_BOX(left), mnemonic_label("_Backups:", backup_), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(left), scroller, TRUE, TRUE, 0);
        gtk_widget_set_size_request(left, kBackupsWidth, -1);
        GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_widget_set_margin_start(right, 6);
        gtk_paned_pack1(GTK_PANED(paned), left, FALSE, FALSE);
        gtk_paned_pack2(GTK_PANED(paned), right, TRUE, FALSE);
        gtk_box_pack_start(GTK_BOX(rows), paned, TRUE, TRUE, 0);

        // Where the list is: the folder shown, or what it lists instead.
        GtkWidget* where = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        up_ = mnemonic_button("_Up");
        location_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(location_), 0);
        gtk_label_set_ellipsize(GTK_LABEL(location_), PANGO_ELLIPSIZE_MIDDLE);
        versions_button_ = mnemonic_button("_Versions");
        gtk_box_pack_start(GTK_BOX(where), up_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(where), location_, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(where), versions_button_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(right), where, FALSE, FALSE, 0);

        stack_ = gtk_stack_new();
        contents_ = make_list(
            gtk_list_store_new(kContentColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT),
            "Files in the backup",
            {{"Name", kName, true, 0}, {"Size", kSize, false, 1}, {"Modified", kModified, false, 0}},
            GTK_SELECTION_MULTIPLE, true, &scroller);
        gtk_stack_add_named(GTK_STACK(stack_), scroller, "contents");
        const auto version_store = [] {
            return gtk_list_store_new(kVersionColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                      G_TYPE_STRING, G_TYPE_INT);
        };
        found_ = make_list(version_store(), "Files found",
                           {{"File", kPath, true, 0},
                            {"Size", kVersionSize, false, 1},
                            {"Modified", kVersionModified, false, 0},
                            {"Backups", kBackups, true, 0}},
                           GTK_SELECTION_SINGLE, false, &scroller);
        gtk_stack_add_named(GTK_STACK(stack_), scroller, "found");
        versions_ = make_list(version_store(), "Versions",
                              {{"Modified", kVersionModified, false, 0},
                               {"Size", kVersionSize, false, 1},
                               {"Backups", kBackups, true, 0},
                               {"On the disk", kCurrent, false, 0}},
                              GTK_SELECTION_SINGLE, false, &scroller);
        gtk_stack_add_named(GTK_STACK(stack_), scroller, "versions");
        gtk_box_pack_start(GTK_BOX(right), stack_, TRUE, TRUE, 0);

        // Where the restored files go.
        GtkWidget* to = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        original_ = gtk_radio_button_new_with_mnemonic(nullptr, "_Where they were");
        set_accessible_name(original_, "Where they were");
        other_ = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(original_), "_Into this folder:");
        set_accessible_name(other_, "Into this folder:");
        target_ = gtk_entry_new();
        set_accessible_name(target_, "The folder to restore into");
        gtk_widget_set_hexpand(target_, TRUE);
        choose_ = mnemonic_button("_Choose…");
        gtk_box_pack_start(GTK_BOX(to), gtk_label_new("Restore to:"), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(to), original_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(to), other_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(to), target_, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(to), choose_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(rows), to, FALSE, FALSE, 0);

        // A restore's progress, while it goes on.
        progress_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* bar_and_status = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        bar_ = gtk_progress_bar_new();
        set_accessible_name(bar_, "Restore progress");
        status_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(status_), 0);
        gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
        gtk_box_pack_start(GTK_BOX(bar_and_status), bar_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(bar_and_status), status_, FALSE, FALSE, 0);
        abort_button_ = mnemonic_button("_Abort");
        gtk_widget_set_valign(abort_button_, GTK_ALIGN_CENTER);
        gtk_box_pack_start(GTK_BOX(progress_), bar_and_status, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(progress_), abort_button_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(rows), progress_, FALSE, FALSE, 0);

        // What the last restore did, every file not restored as asked named.
        result_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(result_), 0);
        gtk_label_set_yalign(GTK_LABEL(result_), 0);
        gtk_label_set_line_wrap(GTK_LABEL(result_), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(result_), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_selectable(GTK_LABEL(result_), TRUE);
        result_scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(result_scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(result_scroller_), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(result_scroller_), kResultHeight);
        gtk_widget_set_can_focus(result_scroller_, FALSE);
        gtk_container_add(GTK_CONTAINER(result_scroller_), result_);
        gtk_box_pack_start(GTK_BOX(rows), result_scroller_, FALSE, FALSE, 0);

        connect(restore_, "clicked", &RestoreWindow::restore);
        connect(open_archive_, "clicked", &RestoreWindow::open_archive);
        connect(up_, "clicked", &RestoreWindow::go_up);
        connect(versions_button_, "clicked", &RestoreWindow::show_selected_versions);
        connect(choose_, "clicked", &RestoreWindow::choose_target);
        connect(abort_button_, "clicked", &RestoreWindow::abort);
        connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(backup_)), "changed", &RestoreWindow::backup_chosen);
        connect(search_, "search-changed", &RestoreWindow::search);
        connect(other_, "toggled", &RestoreWindow::update_controls);
        connect(target_, "changed", &RestoreWindow::update_controls);
        for (GtkWidget* list : {contents_, found_, versions_}) {
            connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), "changed", &RestoreWindow::update_controls);
        }
        g_signal_connect(contents_, "row-activated",
                         G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer self) {
                             static_cast<RestoreWindow*>(self)->open_selected();
                         }),
                         this);
        g_signal_connect(found_, "row-activated",
                         G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer self) {
                             static_cast<RestoreWindow*>(self)->show_selected_versions();
                         }),
                         this);
        // Backspace goes up a folder, as in the file manager.
        g_signal_connect(contents_, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                             if (key->keyval != GDK_KEY_BackSpace) return FALSE;
                             static_cast<RestoreWindow*>(self)->go_up();
                             return TRUE;
                         }),
                         this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<RestoreWindow*>(self)->close();
                             return TRUE;
                         }),
                         this);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             delete static_cast<RestoreWindow*>(self);
                             if (g_standalone) gtk_main_quit();
                         }),
                         this);
        gtk_widget_show_all(window_);
        gtk_widget_hide(progress_);
        gtk_widget_hide(result_scroller_);
    }

    // The place's backups, the newest chosen, and what the place names shown.
    void load_place() {
        platform::Platform& os = platform::current();
        backups_ = place_backups(os, place_);
        listings_.assign(backups_.size(), {});
        loaded_.assign(backups_.size(), false);
        gtk_header_bar_set_subtitle(GTK_HEADER_BAR(header_), printable(place_.folder).c_str());
        std::string notice = place_.problem;
        if (notice.empty() && backups_.empty()) notice = "No backup of " + printable(place_.folder) + " was found.";
        if (!place_.lone_archive.empty() && place_.folder.empty()) {
            notice = "This archive does not say which folder it backs up: it is restored into a folder you choose.";
        }
        gtk_label_set_text(GTK_LABEL(notice_), notice.c_str());
        gtk_widget_set_visible(notice_, !notice.empty());
        if (place_.folder.empty()) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(other_), TRUE);
        gtk_widget_set_sensitive(original_, !place_.folder.empty());

        loading_ = true;
        GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(backup_)));
        gtk_list_store_clear(store);
        const std::vector<BackupChoiceRow> rows = backup_choice_rows(os, backups_);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            GtkTreeIter iter;
            gtk_list_store_append(store, &iter);
            gtk_list_store_set(store, &iter, kMade, rows[i].when.c_str(), kState, rows[i].state.c_str(), kBackupIndex,
                               static_cast<gint>(i), -1);
        }
        gtk_entry_set_text(GTK_ENTRY(search_), "");
        chosen_ = 0;
        if (!backups_.empty()) {
            GtkTreePath* first = gtk_tree_path_new_first();
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(backup_), first, nullptr, FALSE);
            gtk_tree_path_free(first);
        }
        loading_ = false;
        folder_ = place_.file ? parent_folder(place_.below) : place_.below;
        // A folder that the newest backup does not hold (it was never in
        // it): the nearest one above it that it holds.
        if (const BackupListing* listing = chosen_listing()) {
            while (!folder_.empty() && folder_contents(*listing, folder_).empty()) folder_ = parent_folder(folder_);
        }
        if (place_.file) {
            show_versions(place_.below);
        } else {
            show_contents();
        }
        gtk_widget_grab_focus(place_.file ? versions_ : contents_);
    }

    const BackupListing* listing(std::size_t index) {
        if (index >= backups_.size()) return nullptr;
        if (!loaded_[index]) {
            listings_[index] = list_backup(platform::current(), backups_[index].path);
            loaded_[index] = true;
        }
        return &listings_[index];
    }
    const BackupListing* chosen_listing() { return listing(chosen_); }

    const std::vector<BackupListing>& all_listings() {
        for (std::size_t i = 0; i < backups_.size(); ++i) listing(i);
        return listings_;
    }

    void backup_chosen() {
        if (loading_) return;
        const std::vector<std::size_t> chosen = selected_indices(backup_, kBackupIndex);
        if (chosen.size() != 1 || chosen[0] >= backups_.size()) return;
        chosen_ = chosen[0];
        if (view_ == View::contents) show_contents();
    }

    void show_contents() {
        view_ = View::contents;
        GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(contents_)));
        gtk_list_store_clear(store);
        rows_.clear();
        std::string location = location_text(place_.folder.empty() ? "" : place_.folder, folder_);
        if (const BackupListing* listing = chosen_listing()) {
            if (listing->outcome != ListingOutcome::read) {
                location = "This backup cannot be read: " + listing->problem;
            } else {
                rows_ = folder_contents(*listing, folder_);
            }
        }
        platform::Platform& os = platform::current();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const ContentRow row = content_row(os, rows_[i]);
            GtkTreeIter iter;
            gtk_list_store_append(store, &iter);
            gtk_list_store_set(store, &iter, kName, row.name.c_str(), kSize, row.size.c_str(), kModified,
                               row.modified.c_str(), kIcon, rows_[i].folder ? "folder" : "text-x-generic",
                               kContentIndex, static_cast<gint>(i), -1);
        }
        gtk_label_set_text(GTK_LABEL(location_), location.c_str());
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "contents");
        update_controls();
    }

    void fill_versions(GtkWidget* list, const std::vector<FileVersion>& versions) {
        GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(list)));
        gtk_list_store_clear(store);
        version_rows_ = version_rows(platform::current(), backups_, versions);
        for (std::size_t i = 0; i < version_rows_.size(); ++i) {
            const VersionRow& row = version_rows_[i];
            GtkTreeIter iter;
            gtk_list_store_append(store, &iter);
            gtk_list_store_set(store, &iter, kPath, printable(row.path).c_str(), kVersionSize, row.size.c_str(),
                               kVersionModified, row.modified.c_str(), kBackups, row.backups.c_str(), kCurrent,
                               row.current.c_str(), kVersionIndex, static_cast<gint>(i), -1);
        }
    }

    void show_versions(const std::string& path) {
        view_ = View::versions;
        versions_path_ = path;
        platform::Platform& os = platform::current();
        std::optional<std::string> current;
        if (!place_.folder.empty()) current = disk_path(place_.folder, path);
        const std::vector<FileVersion> versions = file_versions(os, all_listings(), path, current);
        fill_versions(versions_, versions);
        const std::string location = versions_heading(path, versions.size());
        gtk_label_set_text(GTK_LABEL(location_), location.c_str());
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "versions");
        if (!versions.empty()) {
            GtkTreePath* first = gtk_tree_path_new_first();
            gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(versions_)), first);
            gtk_tree_path_free(first);
        }
        update_controls();
    }

    void search() {
        if (loading_) return;
        const std::string text = gtk_entry_get_text(GTK_ENTRY(search_));
        if (text.empty()) {
            show_contents();
            return;
        }
        view_ = View::found;
        const std::vector<FileVersion> found = search_backups(all_listings(), text);
        fill_versions(found_, found);
        const std::string location = found_heading(text, found.size());
        gtk_label_set_text(GTK_LABEL(location_), location.c_str());
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "found");
        update_controls();
    }

    // A folder opens; a file shows its versions.
    void open_selected() {
        const std::vector<std::size_t> chosen = selected_indices(contents_, kContentIndex);
        if (chosen.size() != 1 || chosen[0] >= rows_.size()) return;
        const BackupRow& row = rows_[chosen[0]];
        if (row.folder) {
            folder_ = row.path;
            show_contents();
            GtkTreePath* first = gtk_tree_path_new_first();
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(contents_), first, nullptr, FALSE);
            gtk_tree_path_free(first);
        } else {
            show_versions(row.path);
        }
    }

    void show_selected_versions() {
        if (view_ == View::found) {
            const std::vector<std::size_t> chosen = selected_indices(found_, kVersionIndex);
            if (chosen.size() == 1 && chosen[0] < version_rows_.size()) show_versions(version_rows_[chosen[0]].path);
            return;
        }
        const std::vector<std::size_t> chosen = selected_indices(contents_, kContentIndex);
        if (view_ == View::contents && chosen.size() == 1 && chosen[0] < rows_.size() && !rows_[chosen[0]].folder) {
            show_versions(rows_[chosen[0]].path);
        }
    }

    // Up a folder; from the versions or the files found, back to the folder.
    void go_up() {
        if (view_ == View::contents) {
            if (folder_.empty()) return;
            const std::string left = folder_;
            folder_ = parent_folder(folder_);
            show_contents();
            select_row_named(left.substr(left.rfind('/') + 1));
            return;
        }
        if (view_ == View::found) {
            gtk_entry_set_text(GTK_ENTRY(search_), "");
        } else {
            show_contents();
        }
        gtk_widget_grab_focus(contents_);
    }

    void select_row_named(const std::string& name) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].name != name) continue;
            GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(i), -1);
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(contents_), path, nullptr, FALSE);
            gtk_tree_path_free(path);
        }
    }

    void update_controls() {
        const bool contents = view_ == View::contents;
        const std::vector<std::size_t> selected = contents ? selected_indices(contents_, kContentIndex)
                                                           : selected_indices(view_ == View::found ? found_ : versions_,
                                                                              kVersionIndex);
        const bool one_file = contents
                                  ? selected.size() == 1 && selected[0] < rows_.size() && !rows_[selected[0]].folder
                                  : view_ == View::found && selected.size() == 1;
        gtk_widget_set_sensitive(versions_button_, !running_ && one_file);
        gtk_widget_set_sensitive(up_, !running_ && (!contents || !folder_.empty()));
        const bool target_ok = !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(other_)) ||
                               gtk_entry_get_text_length(GTK_ENTRY(target_)) > 0;
        const bool what = contents ? chosen_listing() != nullptr && chosen_listing()->outcome == ListingOutcome::read
                                   : !selected.empty();
        gtk_widget_set_sensitive(restore_, !running_ && what && target_ok);
        gtk_widget_set_sensitive(target_, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(other_)));
        gtk_widget_set_sensitive(choose_, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(other_)));
        for (GtkWidget* w : {backup_, search_, open_archive_}) gtk_widget_set_sensitive(w, !running_);
    }

    void choose_target() {
        GtkFileChooserNative* chooser = new_folder_chooser(kTargetChooserTitle, GTK_WINDOW(window_), "_Choose");
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
        if (run_native_dialog(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                gtk_entry_set_text(GTK_ENTRY(target_), folder);
                g_free(folder);
            }
        }
        g_object_unref(chooser);
    }

    void open_archive() {
        if (const auto chosen = choose_archive(GTK_WINDOW(window_))) {
            show_place(archive_place(platform::current(), *chosen));
        }
    }

public:
    static std::optional<std::string> choose_archive(GtkWindow* parent) {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(kArchiveChooserTitle, parent,
                                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        GtkFileFilter* zips = gtk_file_filter_new();
        gtk_file_filter_set_name(zips, "Zip archives");
        gtk_file_filter_add_pattern(zips, "*.zip");
        gtk_file_filter_add_pattern(zips, "*.ZIP");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), zips);
        const LoadedSettings settings = load_settings(platform::current());
        if (settings.state == SettingsState::ready) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), settings.values.folder.c_str());
        }
        std::optional<std::string> chosen;
        if (run_native_dialog(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                chosen = file;
                g_free(file);
            }
        }
        g_object_unref(chooser);
        return chosen;
    }

    void close() {
        if (running_) {
            close_when_done_ = true;
            abort_flag_ = true;
            return;
        }
        gtk_widget_destroy(window_);
    }

private:
    void tell(const std::string& text) {
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
        run_dialog(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    void restore() {
        if (running_) return;
        RestoreRequest request;
        if (view_ == View::contents) {
            if (chosen_ >= backups_.size()) return;
            request.archive = backups_[chosen_].path;
            restoring_time_ = archive_seconds(backups_[chosen_].stamp);
            std::vector<std::string> selected;
            for (std::size_t index : selected_indices(contents_, kContentIndex)) {
                if (index < rows_.size()) selected.push_back(rows_[index].path);
            }
            request.paths = paths_to_restore(folder_, selected);
        } else {
            const std::vector<std::size_t> chosen = selected_indices(view_ == View::found ? found_ : versions_,
                                                                     kVersionIndex);
            if (chosen.size() != 1 || chosen[0] >= version_rows_.size()) return;
            const VersionRow& row = version_rows_[chosen[0]];
            request.archive = backups_[row.newest].path;
            restoring_time_ = archive_seconds(backups_[row.newest].stamp);
            request.paths = {row.path};
        }
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(other_))) {
            request.target = gtk_entry_get_text(GTK_ENTRY(target_));
            if (request.target.empty()) return;
        } else {
            request.target = original_place(place_);
        }
        const LoadedSettings settings = load_settings(platform::current());
        if (!settings.values.password.empty()) request.password = settings.values.password;
        request.abort = &abort_flag_;
        request.ask = [this](const RestoreConflict& conflict) {
            ConflictAnswer answer{ConflictChoice::skip, false};
            GtkRunPanel::on_main_and_wait([&] { answer = ask_conflict(conflict); });
            return answer;
        };
        request.ask_password = [this](const std::string& archive, int attempt) {
            std::optional<std::string> password;
            GtkRunPanel::on_main_and_wait([&] { password = ask_password(archive, attempt); });
            return password;
        };
        request.progress = [this](const RestoreProgress& progress) {
            GtkRunPanel::on_main_and_wait([&] { show_progress(progress); });
        };

        abort_flag_ = false;
        running_ = true;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), 0);
        gtk_label_set_text(GTK_LABEL(status_), "Looking at what is there…");
        gtk_widget_show(progress_);
        gtk_widget_hide(result_scroller_);
        update_controls();
        gtk_widget_grab_focus(abort_button_);
        try {
            worker_ = std::thread([this, request] {
                RestoreSummary summary = restore_backup(platform::current(), request);
                GtkRunPanel::on_main([this, summary] { finished(summary); });
            });
        } catch (const std::system_error& e) {
            running_ = false;
            gtk_widget_hide(progress_);
            update_controls();
            tell(std::string("The restore could not be started: no thread for it: ") + e.what());
        }
    }

    void show_progress(const RestoreProgress& progress) {
        const ProgressSnapshot snapshot{progress.files_done, progress.files_total, progress.bytes_done,
                                        progress.bytes_total};
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_),
                                      static_cast<double>(bar_position(snapshot, kBarSteps)) / kBarSteps);
        gtk_label_set_text(GTK_LABEL(status_), restore_status_text(progress).c_str());
    }

    void abort() {
        abort_flag_ = true;
        gtk_label_set_text(GTK_LABEL(status_), "Stopping…");
        gtk_widget_set_sensitive(abort_button_, FALSE);
    }

    void finished(const RestoreSummary& summary) {
        if (worker_.joinable()) worker_.join();
        running_ = false;
        gtk_widget_set_sensitive(abort_button_, TRUE);
        gtk_widget_hide(progress_);
        const std::string text = restore_result_text(summary);
        gtk_label_set_text(GTK_LABEL(result_), text.c_str());
        gtk_widget_show(result_scroller_);
        // Also for whoever started the window from a terminal, and once shown.
        std::fprintf(stderr, "%s: %s\n", TOVIK_PRODUCT_NAME, printable(restore_summary_text(summary)).c_str());
        for (const std::string& line : restore_detail_lines(summary)) {
            std::fprintf(stderr, "%s: %s\n", TOVIK_PRODUCT_NAME, printable(line).c_str());
        }
        if (close_when_done_) {
            gtk_widget_destroy(window_);
            return;
        }
        // The file on the disk may now be one of the versions.
        if (view_ == View::versions) show_versions(versions_path_);
        update_controls();
        gtk_widget_grab_focus(view_ == View::contents ? contents_ : view_ == View::found ? found_ : versions_);
    }

    ConflictAnswer ask_conflict(const RestoreConflict& conflict) {
        enum { kReplace = 1, kKeepBoth, kSkip };
        const ConflictQuestion question = conflict_question(platform::current(), conflict);
        GtkWidget* dialog = gtk_dialog_new_with_buttons(kConflictTitle, GTK_WINDOW(window_), GTK_DIALOG_MODAL, nullptr,
                                                        nullptr);
        const struct {
            const char* mnemonic;
            int response;
        } choices[] = {{"_Replace", kReplace}, {"_Keep both", kKeepBoth}, {"_Skip", kSkip}};
        for (const auto& choice : choices) {
            GtkWidget* b = mnemonic_button(choice.mnemonic);
            gtk_dialog_add_action_widget(GTK_DIALOG(dialog), b, choice.response);
        }
        // Keeping both loses nothing: it is what Enter does.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kKeepBoth);
        GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_container_set_border_width(GTK_CONTAINER(area), 12);
        gtk_box_set_spacing(GTK_BOX(area), 8);
        GtkWidget* text = gtk_label_new(question.text.c_str());
        GtkWidget* detail = gtk_label_new(question.detail.c_str());
        for (GtkWidget* label : {text, detail}) {
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
            gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
        }
        const std::string kept = "Keep both writes the backup's copy beside it, as " +
                                 printable(kept_both_name(conflict.target.substr(conflict.target.find_last_of('/') + 1),
                                                          platform::current().local_time(restoring_time_))) +
                                 ".";
        GtkWidget* hint = gtk_label_new(kept.c_str());
        gtk_label_set_xalign(GTK_LABEL(hint), 0);
        gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(hint), 60);
        gtk_box_pack_start(GTK_BOX(area), hint, FALSE, FALSE, 0);
        GtkWidget* all = gtk_check_button_new_with_mnemonic("For _all the others too");
        set_accessible_name(all, kForAllChoice);
        gtk_box_pack_start(GTK_BOX(area), all, FALSE, FALSE, 0);
        gtk_widget_show_all(dialog);
        gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kKeepBoth));
        const gint response = run_dialog(GTK_DIALOG(dialog));
        ConflictAnswer answer{ConflictChoice::skip, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(all)) != FALSE};
        if (response == kReplace) answer.choice = ConflictChoice::replace;
        if (response == kKeepBoth) answer.choice = ConflictChoice::keep_both;
        // Closed without an answer: the file there is left as it is.
        if (response != kReplace && response != kKeepBoth && response != kSkip) answer.for_all = false;
        gtk_widget_destroy(dialog);
        return answer;
    }

    std::optional<std::string> ask_password(const std::string& archive, int attempt) {
        GtkWidget* dialog = gtk_dialog_new_with_buttons(kPasswordTitle, GTK_WINDOW(window_), GTK_DIALOG_MODAL,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_OK,
                                                        nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_container_set_border_width(GTK_CONTAINER(area), 12);
        gtk_box_set_spacing(GTK_BOX(area), 8);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        set_accessible_name(entry, "Password");
        // The archive's name may hold underscores: no mnemonic in it.
        GtkWidget* label = gtk_label_new(password_question(archive, attempt).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
        gtk_widget_show_all(dialog);
        gtk_widget_grab_focus(entry);
        std::optional<std::string> password;
        if (run_dialog(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK && gtk_entry_get_text_length(GTK_ENTRY(entry)) > 0) {
            password = gtk_entry_get_text(GTK_ENTRY(entry));
        }
        gtk_widget_destroy(dialog);
        return password;
    }

    RestorePlace place_;
    std::vector<BackupArchive> backups_;
    std::vector<BackupListing> listings_;
    std::vector<bool> loaded_;
    std::size_t chosen_ = 0;
    std::string folder_;
    std::vector<BackupRow> rows_;
    std::vector<VersionRow> version_rows_;
    std::string versions_path_;
    View view_ = View::contents;
    bool loading_ = false;
    // The time of the backup being restored from, which names a kept copy.
    int64_t restoring_time_ = 0;

    GtkWidget* window_ = nullptr;
    GtkWidget* header_ = nullptr;
    GtkWidget* notice_ = nullptr;
    GtkWidget* open_archive_ = nullptr;
    GtkWidget* restore_ = nullptr;
    GtkWidget* backup_ = nullptr;
    GtkWidget* search_ = nullptr;
    GtkWidget* up_ = nullptr;
    GtkWidget* location_ = nullptr;
    GtkWidget* versions_button_ = nullptr;
    GtkWidget* stack_ = nullptr;
    GtkWidget* contents_ = nullptr;
    GtkWidget* found_ = nullptr;
    GtkWidget* versions_ = nullptr;
    GtkWidget* original_ = nullptr;
    GtkWidget* other_ = nullptr;
    GtkWidget* target_ = nullptr;
    GtkWidget* choose_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* abort_button_ = nullptr;
    GtkWidget* result_ = nullptr;
    GtkWidget* result_scroller_ = nullptr;

    std::thread worker_;
    std::atomic<bool> abort_flag_{false};
    bool running_ = false;
    bool close_when_done_ = false;
    guint signal_sources_[std::size(kInterrupts)] = {};
};

std::string backup_folder_setting() {
    const LoadedSettings settings = load_settings(platform::current());
    return settings.state == SettingsState::ready ? settings.values.folder : std::string();
}

}  // namespace

void open_gtk_restore_window(GtkWindow* parent, const std::string& path) {
    new RestoreWindow(parent, window_place(platform::current(), backup_folder_setting(), path));
}

void close_gtk_restore_windows(std::function<void()> then) {
    if (g_open.empty()) {
        then();
        return;
    }
    g_after_last = std::move(then);
    // A copy: a window not restoring goes at once, and leaves the set.
    for (RestoreWindow* window : std::vector<RestoreWindow*>(g_open.begin(), g_open.end())) window->close();
}

void open_gtk_restore_window_for_archive(GtkWindow* parent) {
    if (const auto archive = RestoreWindow::choose_archive(parent)) {
        new RestoreWindow(parent, archive_place(platform::current(), *archive));
    }
}

std::optional<int> run_gtk_restore_window(const std::string& path) {
    if (!open_gtk_display()) return std::nullopt;
    g_standalone = true;
    auto* window = new RestoreWindow(nullptr, window_place(platform::current(), backup_folder_setting(), path));
    window->stop_on_signals();
    gtk_main();
    return 0;
}

}  // namespace tovik
