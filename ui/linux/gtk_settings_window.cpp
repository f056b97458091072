#include "ui/linux/gtk_settings_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/settings_form.h"
#include "platform/platform.h"
#include "resources/product.h"
#include "resources/settings_texts.h"
#include "ui/linux/gtk_dialogs.h"
#include "ui/linux/gtk_folder_chooser.h"

namespace tovik {

namespace {

constexpr const char* kTitle = TOVIK_SETTINGS_TITLE;

// Makes plain text fit for a label that takes Pango markup: an unescaped ampersand or angle
// bracket would make the markup invalid, and the label would not show the text. GLib allocates the
// result, hence the copy and the free.
std::string escaped(const std::string& text) {
    gchar* markup = g_markup_escape_text(text.c_str(), -1);
    std::string result(markup);
    g_free(markup);
    return result;
}

class SettingsWindow {
public:
    SettingsWindow(GtkWindow* parent, const std::string& notice) {
        dialog_ = gtk_dialog_new_with_buttons(kTitle, parent, GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                              GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_icon_name(GTK_WINDOW(dialog_), "tovik-backup");
        gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT);
        GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
        gtk_container_set_border_width(GTK_CONTAINER(content), 12);
        gtk_box_set_spacing(GTK_BOX(content), 10);

        notice_ = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(notice_), 0);
        gtk_label_set_line_wrap(GTK_LABEL(notice_), TRUE);
        gtk_widget_set_no_show_all(notice_, TRUE);
        gtk_box_pack_start(GTK_BOX(content), notice_, FALSE, FALSE, 0);
        const SettingsForm stored = stored_settings_form(platform::current());
        std::string notices = notice;
        if (const std::string unshown = unshown_notice(stored); !unshown.empty()) {
            notices += (notices.empty() ? "" : "\n") + unshown;
        }
        set_notice(notices);

        grid_ = gtk_grid_new();
        gtk_grid_set_row_spacing(GTK_GRID(grid_), 4);
        gtk_grid_set_column_spacing(GTK_GRID(grid_), 8);
        // The fields scroll where the screen is too low for all of them (at
        // 200 % they take more than 1080 pixels): the notice and the buttons
        // stay in view.
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), fields_height(parent));
        gtk_container_add(GTK_CONTAINER(scroller), grid_);
        // A field that takes the focus is scrolled into view.
        fields_adjustment_ = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
        gtk_container_set_focus_vadjustment(GTK_CONTAINER(grid_), fields_adjustment_);
        gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);

        folder_ = add_entry("_Folder:", FormField::folder, nullptr);
        GtkWidget* browse = gtk_button_new_with_mnemonic("_Browse...");
        gtk_grid_attach(GTK_GRID(grid_), browse, 2, row_ - 2, 1, 1);
        g_signal_connect(browse, "clicked",
                         G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<SettingsWindow*>(self)->browse(); }),
                         this);

        password_ = add_entry("_Password:", FormField::password, nullptr);
        confirm_ = add_entry("C_onfirm password:", FormField::confirm, nullptr);
        for (GtkWidget* entry : {password_, confirm_}) {
            gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
            gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        }
        show_ = gtk_check_button_new_with_mnemonic("S_how");
        gtk_grid_attach(GTK_GRID(grid_), show_, 2, row_ - 2, 1, 1);
        g_signal_connect(show_, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                             const gboolean visible = gtk_toggle_button_get_active(button);
                             gtk_entry_set_visibility(GTK_ENTRY(static_cast<SettingsWindow*>(self)->password_),
                                                      visible);
                             gtk_entry_set_visibility(GTK_ENTRY(static_cast<SettingsWindow*>(self)->confirm_), visible);
                         }),
                         this);

        GtkWidget* encryption_label = gtk_label_new("Encryption:");
        gtk_label_set_xalign(GTK_LABEL(encryption_label), 1);
        gtk_widget_set_valign(encryption_label, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid_), encryption_label, 0, row_, 1, 1);
        encryption_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        compatible_ = gtk_radio_button_new_with_mnemonic(nullptr, "Co_mpatible (ZipCrypto)");
        strong_ = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(compatible_), "Strong (_AES-256)");
        gtk_box_pack_start(GTK_BOX(encryption_), compatible_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(encryption_), help_label(TOVIK_HELP_COMPATIBLE), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(encryption_), strong_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(encryption_), help_label(TOVIK_HELP_STRONG), FALSE, FALSE, 0);
        // Never shown: chosen, it leaves both choices unchosen, for a stored
        // value that is neither.
        unchosen_ = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(compatible_));
        g_object_ref_sink(unchosen_);
        gtk_grid_attach(GTK_GRID(grid_), encryption_, 1, row_, 2, 1);
        row_ += 1;
        // Without a password nothing is encrypted: the choice means nothing then.
        g_signal_connect(password_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer self) {
                             static_cast<SettingsWindow*>(self)->password_changed();
                         }),
                         this);

        exclude_ = add_entry("E_xclude extensions:", FormField::exclude, TOVIK_HELP_EXCLUDE);
        include_ = add_entry("_Include extensions:", FormField::include, TOVIK_HELP_INCLUDE);
        exclude_folders_ = add_entry("Exclude fol_ders:", FormField::exclude_folders, TOVIK_HELP_EXCLUDE_FOLDERS);
        dot_folders_ = gtk_check_button_new_with_mnemonic(TOVIK_DOT_FOLDERS_GTK);
        gtk_widget_set_halign(dot_folders_, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid_), dot_folders_, 1, row_, 2, 1);
        row_ += 1;
        add_keep();
        verify_ = gtk_check_button_new_with_mnemonic("Check each backup by _reading it back");
        gtk_widget_set_halign(verify_, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid_), verify_, 1, row_, 2, 1);
        row_ += 1;

        fill(stored);
        gtk_widget_show_all(content);
        gtk_widget_grab_focus(folder_);
    }

    ~SettingsWindow() {
        // Not part of the dialog, so destroying the dialog would not reach it.
        gtk_widget_destroy(unchosen_);
        g_object_unref(unchosen_);
        gtk_widget_destroy(dialog_);
    }

    bool run() {
        for (;;) {
            if (run_dialog(GTK_DIALOG(dialog_)) != GTK_RESPONSE_ACCEPT) return false;
            if (save()) return true;
        }
    }

private:
    // The most the fields may take of the screen's height (in GTK's units,
    // which the scale has divided), leaving room for the title bar, the
    // notice and the buttons.
    static int fields_height(GtkWindow* parent) {
        // A work area 1040 units high leaves 840 for the fields. One of 300 would leave 100, so
        // the least height of 200 applies.
        constexpr int kAroundFields = 200;
        constexpr int kLeast = 200;
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = nullptr;
        // The parent has a GDK window only once it is realized; before that it cannot tell which
        // monitor it is on.
        if (parent != nullptr && gtk_widget_get_window(GTK_WIDGET(parent)) != nullptr) {
            monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(parent)));
        }
        // Not every display names a primary monitor, so the first one is the next choice, and a
        // fixed height the last.
        if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
        if (monitor == nullptr) return 600;
        GdkRectangle area{};
        // The work area leaves out the desktop's panels, which the full size of the monitor would
        // include.
        gdk_monitor_get_workarea(monitor, &area);
        return std::max(kLeast, area.height - kAroundFields);
    }

    // A row with the label and the entry, then a row for what is wrong with
    // it, then (when given) a row of help.
    GtkWidget* add_entry(const char* label_text, FormField field, const char* help) {
        GtkWidget* label = gtk_label_new_with_mnemonic(label_text);
        gtk_label_set_xalign(GTK_LABEL(label), 1);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 40);
        gtk_widget_set_hexpand(entry, TRUE);
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
        name_after(entry, label);
        gtk_grid_attach(GTK_GRID(grid_), label, 0, row_, 1, 1);
        gtk_grid_attach(GTK_GRID(grid_), entry, 1, row_, 1, 1);
        GtkWidget* problem = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(problem), 0);
        gtk_label_set_line_wrap(GTK_LABEL(problem), TRUE);
        gtk_widget_set_no_show_all(problem, TRUE);
        gtk_grid_attach(GTK_GRID(grid_), problem, 1, row_ + 1, 2, 1);
        problems_[static_cast<std::size_t>(field)] = problem;
        follow_problem(problem);
        follow_changes(entry, field);
        row_ += 2;
        if (help != nullptr) {
            gtk_grid_attach(GTK_GRID(grid_), help_label(help), 1, row_, 2, 1);
            row_ += 1;
        }
        return entry;
    }

    // A narrow entry for a count, in a sentence.
    GtkWidget* count_entry(const char* name) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 6);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_DIGITS);
        atk_object_set_name(gtk_widget_get_accessible(entry), name);
        return entry;
    }

    // A line of the Keep choices: its widgets side by side, and a line under
    // it for what is wrong with its count.
    GtkWidget* keep_line(GtkWidget* choices, std::initializer_list<GtkWidget*> widgets, int indent, FormField field) {
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_margin_start(line, indent);
        for (GtkWidget* widget : widgets) gtk_box_pack_start(GTK_BOX(line), widget, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(choices), line, FALSE, FALSE, 0);
        GtkWidget* problem = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(problem), 0);
        gtk_widget_set_margin_start(problem, indent);
        gtk_widget_set_no_show_all(problem, TRUE);
        gtk_box_pack_start(GTK_BOX(choices), problem, FALSE, FALSE, 0);
        problems_[static_cast<std::size_t>(field)] = problem;
        follow_problem(problem);
        return problem;
    }

    // Keep's three choices; each count can be typed in only while its
    // choice is chosen, and choosing it by its key moves there.
    void add_keep() {
        GtkWidget* label = gtk_label_new("Keep:");
        gtk_label_set_xalign(GTK_LABEL(label), 1);
        gtk_widget_set_valign(label, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid_), label, 0, row_, 1, 1);
        GtkWidget* choices = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        keep_all_ = gtk_radio_button_new_with_mnemonic(nullptr, TOVIK_KEEP_ALL_GTK);
        gtk_box_pack_start(GTK_BOX(choices), keep_all_, FALSE, FALSE, 0);
        keep_newest_ = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(keep_all_),
                                                                      TOVIK_KEEP_NEWEST_GTK);
        keep_ = count_entry(TOVIK_KEEP_COUNT_NAME);
        keep_line(choices, {keep_newest_, keep_, gtk_label_new(TOVIK_KEEP_UNIT)}, 0, FormField::keep);
        keep_by_age_ = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(keep_all_),
                                                                      TOVIK_KEEP_BY_AGE_GTK);
        GtkWidget* by_age_text = gtk_bin_get_child(GTK_BIN(keep_by_age_));
        gtk_label_set_line_wrap(GTK_LABEL(by_age_text), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(by_age_text), 50);
        gtk_box_pack_start(GTK_BOX(choices), keep_by_age_, FALSE, FALSE, 0);
        keep_months_ = count_entry(TOVIK_KEEP_MONTHS_NAME);
        keep_line(choices,
                  {gtk_label_new(TOVIK_KEEP_MONTHS_BEFORE), keep_months_, gtk_label_new(TOVIK_KEEP_MONTHS_AFTER)}, 24,
                  FormField::keep_months);
        gtk_grid_attach(GTK_GRID(grid_), choices, 1, row_, 2, 1);
        row_ += 1;
        follow_changes(keep_, FormField::keep);
        follow_changes(keep_months_, FormField::keep_months);
        for (GtkWidget* choice : {keep_all_, keep_newest_, keep_by_age_}) {
            g_signal_connect(choice, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer self) {
                                 static_cast<SettingsWindow*>(self)->keep_choice_changed();
                             }),
                             this);
        }
        const auto into = [](GtkWidget* choice, GtkWidget* count) {
            g_object_set_data(G_OBJECT(choice), "count", count);
            g_signal_connect(choice, "mnemonic-activate", G_CALLBACK(+[](GtkWidget* chosen, gboolean, gpointer) {
                                 gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(chosen), TRUE);
                                 gtk_widget_grab_focus(GTK_WIDGET(g_object_get_data(G_OBJECT(chosen), "count")));
                                 return TRUE;
                             }),
                             nullptr);
        };
        into(keep_newest_, keep_);
        into(keep_by_age_, keep_months_);
    }

    void keep_choice_changed() {
        gtk_widget_set_sensitive(keep_, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(keep_newest_)));
        gtk_widget_set_sensitive(keep_months_, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(keep_by_age_)));
        field_changed(FormField::keep);
    }

    // What was wrong with a field goes with its first change, Save checking
    // it again; another field's goes once the change mended it.
    void follow_changes(GtkWidget* entry, FormField field) {
        g_object_set_data(G_OBJECT(entry), "tovik-field", GINT_TO_POINTER(static_cast<int>(field) + 1));
        g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* changed, gpointer self) {
                             const int field = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(changed), "tovik-field"));
                             static_cast<SettingsWindow*>(self)->field_changed(static_cast<FormField>(field - 1));
                         }),
                         this);
    }

    void field_changed(FormField field) {
        if (shown_.empty()) return;
        show_problems(problems_after_change(platform::current(), form(), shown_, field));
    }

    void show_problems(const std::vector<FieldProblem>& problems) {
        shown_ = problems;
        for (GtkWidget* problem : problems_) gtk_widget_hide(problem);
        for (const FieldProblem& problem : problems) {
            GtkWidget* label = problems_[static_cast<std::size_t>(problem.field)];
            gtk_label_set_markup(GTK_LABEL(label),
                                 ("<span foreground=\"#c01c28\">" + escaped(problem.text) + "</span>").c_str());
            gtk_widget_show(label);
        }
    }

    KeepChoice chosen_keep() const {
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(keep_newest_))) return KeepChoice::newest;
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(keep_by_age_))) return KeepChoice::by_age;
        return KeepChoice::all;
    }

    void follow_problem(GtkWidget* problem) {
        g_signal_connect(problem, "size-allocate",
                         G_CALLBACK(+[](GtkWidget* label, GtkAllocation* shown, gpointer self) {
                             static_cast<SettingsWindow*>(self)->scroll_to_problem(label, *shown);
                         }),
                         this);
    }

    // A field is named after the label the user sees by it, without its
    // colon: the name a screen reader says, and by which it is found.
    static void name_after(GtkWidget* field, GtkWidget* label) {
        // GTK has already taken out the mnemonic's underscore here: "C_onfirm password:" reads
        // "Confirm password:" and ends up as "Confirm password".
        std::string name = gtk_label_get_text(GTK_LABEL(label));
        if (name.ends_with(':')) name.pop_back();
        atk_object_set_name(gtk_widget_get_accessible(field), name.c_str());
    }

    static GtkWidget* help_label(const char* text) {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(label), ("<small>" + escaped(text) + "</small>").c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
        return label;
    }

    // Replaces whatever notice is showing; an empty text hides the line.
    void set_notice(const std::string& text) {
        if (text.empty()) {
            gtk_widget_hide(notice_);
            return;
        }
        // Also on standard error, for whoever started the program from a terminal.
        std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
        gtk_label_set_markup(GTK_LABEL(notice_), ("<b>" + escaped(text) + "</b>").c_str());
        gtk_widget_show(notice_);
    }

    void fill(const SettingsForm& form) {
        gtk_entry_set_text(GTK_ENTRY(folder_), form.folder.c_str());
        gtk_entry_set_text(GTK_ENTRY(password_), form.password.c_str());
        gtk_entry_set_text(GTK_ENTRY(confirm_), form.confirm.c_str());
        GtkWidget* chosen = !form.encryption                         ? unchosen_
                            : *form.encryption == Encryption::aes256 ? strong_
                                                                     : compatible_;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(chosen), TRUE);
        unshown_ = form.unshown;
        gtk_entry_set_text(GTK_ENTRY(exclude_), form.exclude.c_str());
        gtk_entry_set_text(GTK_ENTRY(include_), form.include.c_str());
        gtk_entry_set_text(GTK_ENTRY(exclude_folders_), form.exclude_folders.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(dot_folders_), form.dot_folders);
        const KeepChoice keep = keep_choice(form.keep);
        GtkWidget* keep_chosen = keep == KeepChoice::newest   ? keep_newest_
                                 : keep == KeepChoice::by_age ? keep_by_age_
                                                              : keep_all_;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(keep_chosen), TRUE);
        gtk_entry_set_text(GTK_ENTRY(keep_), keep == KeepChoice::newest ? form.keep.c_str() : "");
        gtk_entry_set_text(GTK_ENTRY(keep_months_), form.keep_months.c_str());
        keep_choice_changed();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(verify_), form.verify);
        password_changed();
    }

    SettingsForm form() const {
        const auto text = [](GtkWidget* entry) { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))); };
        SettingsForm form;
        form.folder = text(folder_);
        form.password = text(password_);
        form.confirm = text(confirm_);
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(strong_))) {
            form.encryption = Encryption::aes256;
        } else if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(compatible_))) {
            form.encryption.reset();
        }
        form.exclude = text(exclude_);
        form.include = text(include_);
        form.exclude_folders = text(exclude_folders_);
        form.dot_folders = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dot_folders_));
        form.keep = keep_of_choice(chosen_keep(), text(keep_));
        form.keep_months = text(keep_months_);
        form.verify = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(verify_));
        form.unshown = unshown_;
        return form;
    }

    void password_changed() {
        // Disables the whole box, its help texts included. The choice stays selected and form()
        // still reads it.
        gtk_widget_set_sensitive(encryption_, gtk_entry_get_text_length(GTK_ENTRY(password_)) > 0);
    }

    // Writes nothing until every field can be saved; each that cannot says why.
    bool save() {
        platform::Platform& os = platform::current();
        SettingsForm values = form();
        // "~/Backups" is checked and saved as the path it stands for, and shown so.
        if (std::string folder = expanded_folder(os, values.folder); folder != values.folder) {
            values.folder = std::move(folder);
            gtk_entry_set_text(GTK_ENTRY(folder_), values.folder.c_str());
        }
        if (const std::string question = missing_folder_question(os, values.folder); !question.empty()) {
            const gint answer = ask_create_folder(question);
            if (answer == GTK_RESPONSE_REJECT) browse();
            if (answer != GTK_RESPONSE_ACCEPT) return false;
            // Where it cannot be made, the checks below say it is missing, and Save waits.
            if (const platform::Done made = os.create_folder(values.folder); !made) {
                std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s: %s\n", values.folder.c_str(), made.reason().c_str());
            }
        }
        const std::vector<FieldProblem> problems = check_settings_form(os, values);
        show_problems(problems);
        if (!problems.empty()) {
            // The first problem in view, with its field, where the fields
            // scroll: once it is laid out, which is when it is allocated.
            for (GtkWidget* label : problems_) {
                if (!gtk_widget_get_visible(label)) continue;
                scroll_to_ = label;
                break;
            }
            return false;
        }
        if (const platform::Done saved = os.write_settings(settings_form_values(values)); !saved) {
            set_notice(settings_not_saved_message(os, saved.reason()));
            return false;
        }
        return true;
    }

    // GTK_RESPONSE_ACCEPT for Create, GTK_RESPONSE_REJECT for Choose another,
    // anything else where the question was closed unanswered.
    gint ask_create_folder(const std::string& question) {
        GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(dialog_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                GTK_BUTTONS_NONE, "%s", question.c_str());
        gtk_window_set_title(GTK_WINDOW(ask), kTitle);
        gtk_dialog_add_buttons(GTK_DIALOG(ask), kChooseAnotherAnswer, GTK_RESPONSE_REJECT, kCreateFolderAnswer,
                               GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_ACCEPT);
        const gint answer = run_dialog(GTK_DIALOG(ask));
        gtk_widget_destroy(ask);
        return answer;
    }

    // Once the problem is laid out: it and the row above it (its field).
    void scroll_to_problem(GtkWidget* label, const GtkAllocation& shown) {
        if (label != scroll_to_) return;
        // Done once per failed save: later layouts must not pull the view back after the user has
        // scrolled.
        scroll_to_ = nullptr;
        constexpr int kFieldAbove = 40;
        // Moves only as far as needed. A problem at 300 that is 20 high brings 260 to 320 into
        // view; one at 30 would start at -10, so the range begins at 0.
        gtk_adjustment_clamp_page(fields_adjustment_, std::max(0, shown.y - kFieldAbove), shown.y + shown.height);
    }

    void browse() {
        GtkFileChooserNative* chooser = new_folder_chooser(kFolderChooserTitle, GTK_WINDOW(dialog_), "_Choose");
        const std::string current = gtk_entry_get_text(GTK_ENTRY(folder_));
        if (!current.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), current.c_str());
        if (run_native_dialog(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                gtk_entry_set_text(GTK_ENTRY(folder_), chosen);
                g_free(chosen);
            }
            // The folder chosen may be the one typed, now made in the chooser:
            // its text is unchanged, so "changed" does not take the problem away.
            field_changed(FormField::folder);
        }
        g_object_unref(chooser);
    }

    GtkWidget* dialog_ = nullptr;
    GtkWidget* notice_ = nullptr;
    GtkWidget* grid_ = nullptr;
    GtkAdjustment* fields_adjustment_ = nullptr;
    GtkWidget* scroll_to_ = nullptr;
    // The problems shown since Save last checked the form.
    std::vector<FieldProblem> shown_;
    int row_ = 0;
    GtkWidget* folder_ = nullptr;
    GtkWidget* password_ = nullptr;
    GtkWidget* confirm_ = nullptr;
    GtkWidget* show_ = nullptr;
    GtkWidget* encryption_ = nullptr;
    GtkWidget* compatible_ = nullptr;
    GtkWidget* strong_ = nullptr;
    GtkWidget* unchosen_ = nullptr;
    GtkWidget* exclude_ = nullptr;
    GtkWidget* include_ = nullptr;
    GtkWidget* exclude_folders_ = nullptr;
    GtkWidget* dot_folders_ = nullptr;
    GtkWidget* keep_all_ = nullptr;
    GtkWidget* keep_newest_ = nullptr;
    GtkWidget* keep_ = nullptr;  // the newest N's count
    GtkWidget* keep_by_age_ = nullptr;
    GtkWidget* keep_months_ = nullptr;
    GtkWidget* verify_ = nullptr;
    std::array<GtkWidget*, 8> problems_{};
    std::vector<UnshownValue> unshown_;
};

}  // namespace

// The window lives on this call's stack, so its widgets are gone by the time the caller has the
// answer.
bool run_gtk_settings_window(GtkWindow* parent, const std::string& notice) {
    SettingsWindow window(parent, notice);
    return window.run();
}

}  // namespace tovik
