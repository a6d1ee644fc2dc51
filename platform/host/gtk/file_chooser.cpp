/*
 * Lets a worker thread ask for files and block until the person answers, while the GTK work stays
 * on the main thread. The public calls go through run(), which posts show() to the main loop and
 * waits on a future; on_response() later fills the matching promise with a Choice. One
 * heap-allocated Pending carries the promise between them and changes owner at each step, so
 * dropping it at any point before the answer still wakes the waiting thread. The callers then turn
 * the Choice into paths, an empty result for a cancel, or an error.
 */
#include "platform/host/gtk/file_chooser.h"

#include "platform/host/gtk/gtk_internal.h"

#include <future>

namespace platform::host::gtk {

namespace {

using Paths = std::vector<std::filesystem::path>;

// What a closed chooser gave: nothing (cancelled), the chosen paths, or the first entry
// that is not a local file.
struct Choice {
    // Stays false for every response other than GTK_RESPONSE_ACCEPT, closing the window included.
    bool accepted = false;
    Paths paths;
    std::string not_local; // the entry's URI
};

// "webm" -> "*.[wW][eE][bB][mM]": GTK's patterns are case-sensitive, file names on this
// desktop come in either case.
std::string pattern_for(std::string extension) {
    // One leading dot is dropped, so ".webm" and "webm" give the same pattern.
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = static_cast<char>(g_ascii_tolower(c));
        const char upper = static_cast<char>(g_ascii_toupper(c));
        // Digits, punctuation and the bytes of non-ASCII characters have no ASCII case and go in
        // once: "mp3" becomes "*.[mM][pP]3".
        if (lower == upper) {
            // A character with a meaning in patterns is put in brackets to match only itself: "*"
            // becomes "[*]".
            if (c == '[' || c == ']' || c == '*' || c == '?')
                pattern += std::string("[") + c + "]";
            else
                pattern += c;
        } else {
            pattern += std::string("[") + lower + upper + "]";
        }
    }
    return pattern;
}

// The chooser's title says what is asked for ("Open audio files"), from the filter's name
// where it has one.
std::string chooser_title(GtkFileChooserAction action, bool multiple, const FileFilter& filter) {
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        return "Save as";
    std::string kind;
    if (!filter.name.empty()) {
        // Lowercased as UTF-8, so names outside ASCII work too; the returned string is ours to
        // free.
        gchar* lower = g_utf8_strdown(filter.name.c_str(), -1);
        kind = std::string(lower) + " ";
        g_free(lower);
    }
    return "Open " + kind + (multiple ? "files" : "file");
}

// Destroying this without setting the answer makes the waiting future throw.
struct Pending {
    std::promise<Choice> answer;
    GtkFileChooserNative* chooser = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back what show() released to the signal, so the request is freed on return. This
    // relies on a chooser responding once.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    Choice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        choice.accepted = true;
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) {
            auto* file = static_cast<GFile*>(item->data);
            // Null for an entry that has no local path; just the first such entry is remembered,
            // for the error text.
            if (char* path = g_file_get_path(file)) {
                choice.paths.emplace_back(path);
                g_free(path);
            } else if (choice.not_local.empty()) {
                char* uri = g_file_get_uri(file);
                // Never left empty, since callers detect a non-local entry by this text being
                // non-empty.
                choice.not_local = uri ? uri : "?";
                g_free(uri);
            }
        }
        // Both the list and the references to its files belong to the caller.
        g_slist_free_full(files, g_object_unref);
    }
    pending->answer.set_value(std::move(choice));
    gtk_native_dialog_destroy(dialog);
    // Destroying a native dialog does not release the reference its creation gave us, so that is
    // dropped separately, and last.
    g_object_unref(pending->chooser);
}

class GtkFileDialogs : public FileDialogs {
  public:
    explicit GtkFileDialogs(AppImpl& app) : app_(app), alive_(app.lifetime()) {}

    support::Result<std::optional<std::filesystem::path>>
    pick_file(const std::string& window_label, const FileFilter& filter) override {
        auto choice = run(window_label, GTK_FILE_CHOOSER_ACTION_OPEN, false, "", filter);
        return one_path(choice);
    }

    support::Result<Paths> pick_files(const std::string& window_label,
                                      const FileFilter& filter) override {
        auto choice = run(window_label, GTK_FILE_CHOOSER_ACTION_OPEN, true, "", filter);
        if (!choice)
            return support::make_error("Couldn't open the file chooser: " + choice.error_text());
        // One non-local entry fails the whole pick, even when other entries had paths.
        if (!choice->not_local.empty())
            return support::make_error("The file chooser failed: " + choice->not_local +
                                       " is not a local file");
        // A cancelled chooser ends here as an empty list, not as an error.
        return std::move(choice->paths);
    }

    support::Result<std::optional<std::filesystem::path>>
    save_file(const std::string& window_label, const std::string& suggested_name,
              const FileFilter& filter) override {
        auto choice =
            run(window_label, GTK_FILE_CHOOSER_ACTION_SAVE, false, suggested_name, filter);
        return one_path(choice);
    }

  private:
    // Takes the choice by non-const reference because it moves the path out.
    static support::Result<std::optional<std::filesystem::path>>
    one_path(support::Result<Choice>& choice) {
        if (!choice)
            return choice.error();
        if (!choice->not_local.empty())
            return support::make_error(choice->not_local + " is not a local file");
        if (!choice->accepted || choice->paths.empty())
            return std::optional<std::filesystem::path>();
        return std::optional<std::filesystem::path>(std::move(choice->paths.front()));
    }

    // Shows the chooser on the main thread and waits here for the person's answer.
    support::Result<Choice> run(const std::string& window_label, GtkFileChooserAction action,
                                bool multiple, const std::string& suggested_name,
                                const FileFilter& filter) {
        // The response arrives through this loop, so blocking its thread would wait forever.
        if (g_main_context_is_owner(g_main_context_default()))
            return support::make_error("a file dialog cannot wait on the event loop's thread");
        auto pending = std::make_unique<Pending>();
        // The future must be taken before the request is moved into the job.
        auto answer = pending->answer.get_future();
        // The main-thread job owns the request until the chooser takes it: a job dropped at
        // exit breaks the promise, and the wait below ends instead of hanging.
        auto job = std::make_shared<std::unique_ptr<Pending>>(std::move(pending));
        on_main(
            [this, alive = alive_, job, window_label, action, multiple, suggested_name, filter] {
                // The captured token is tested before anything is reached through this. Returning
                // leaves the request in the job, and its destruction ends the wait.
                if (alive.expired())
                    return;
                show(std::move(*job), window_label, action, multiple, suggested_name, filter);
            });
        // Gives up this thread's share of the request. If it were kept, a dropped job could not
        // break the promise and get() would never return.
        job.reset();
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return support::make_error("the program is closing");
        }
    }

    void show(std::unique_ptr<Pending> pending, const std::string& window_label,
              GtkFileChooserAction action, bool multiple, const std::string& suggested_name,
              const FileFilter& filter) {
        // A label that matches no window gives a chooser without a parent.
        GtkWindowImpl* parent = app_.find(window_label);
        const std::string title = chooser_title(action, multiple, filter);
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            title.c_str(), parent ? parent->window : nullptr, action, nullptr, nullptr);
        GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        // on_response() still checks each entry for a local path.
        gtk_file_chooser_set_local_only(as_chooser, TRUE);
        gtk_file_chooser_set_select_multiple(as_chooser, multiple ? TRUE : FALSE);
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
            gtk_file_chooser_set_current_name(as_chooser, suggested_name.c_str());
        }
        // No extensions: no filter, every file can be chosen.
        if (!filter.extensions.empty()) {
            GtkFileFilter* file_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(file_filter, filter.name.c_str());
            for (const auto& extension : filter.extensions)
                gtk_file_filter_add_pattern(file_filter, pattern_for(extension).c_str());
            gtk_file_chooser_add_filter(as_chooser, file_filter); // takes the reference
        }
        // Stored before release(), as on_response() needs it to drop the chooser's reference. From
        // the connect on, the signal handler owns the request, and the chooser is shown only after
        // that.
        pending->chooser = chooser;
        g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    AppImpl& app_;
    // Weak, so an open request does not prolong the app's lifetime.
    std::weak_ptr<void> alive_;
};

} // namespace

std::unique_ptr<FileDialogs> make_file_dialogs(AppImpl& app) {
    return std::make_unique<GtkFileDialogs>(app);
}

} // namespace platform::host::gtk
