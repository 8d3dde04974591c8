/*
 * Builds the window with GTK and WebKitGTK. RunWindow makes a maximized top-level window around a
 * web view with an ephemeral data context, hands a GtkDialogs to the caller, loads the URL and
 * runs gtk_main until the window is destroyed. The window stays hidden until OnLoadChanged shows
 * it when a load finishes. Dialogs asked for from other threads go through OnMainThread, which
 * queues the dialog code on the default main context and blocks the caller on a future until it
 * returns.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>

#include "shell/window.h"

namespace quillet {

namespace {

// Runs `fn` on the GTK main thread and waits for its result.
template <class T>
T OnMainThread(std::function<T()> fn) {
  // The unique_ptr keeps this alive until result.get() returns, and that happens only after the
  // main-thread callback has set the value.
  struct Call {
    std::function<T()> fn;
    std::promise<T> done;
  };
  auto call = std::make_unique<Call>(Call{std::move(fn), {}});
  std::future<T> result = call->done.get_future();
  // With a null context this targets the default one. On the thread that owns it, fn runs at once;
  // on any other thread it is queued for the main loop.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->done.set_value(c->fn());
        return G_SOURCE_REMOVE;
      },
      call.get());
  T value = result.get();
  return value;
}

// The returned string is newly allocated or null. It is copied and then freed, and null becomes
// "".
std::string TakeFilename(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  std::string path = name != nullptr ? name : "";
  g_free(name);
  return path;
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  Result<std::string> ChooseFolder() override {
    return OnMainThread<Result<std::string>>([this]() -> Result<std::string> {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          nullptr, parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(dialog), FALSE);
      gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
      std::string path;
      // The run blocks in a nested loop until the user answers. Any response but Accept, such as
      // cancel or closing, leaves path empty.
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        path = TakeFilename(GTK_FILE_CHOOSER(dialog));
      }
      g_object_unref(dialog);
      return path;
    });
  }

  Result<std::string> ChooseSaveFile(const std::string& folder, const std::string& name) override {
    // Capturing by reference is enough: OnMainThread waits for the lambda to finish, so folder and
    // name outlive it.
    return OnMainThread<Result<std::string>>([&]() -> Result<std::string> {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          nullptr, parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      // The chooser asks before replacing an existing file.
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
      std::string path;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        path = TakeFilename(GTK_FILE_CHOOSER(dialog));
      }
      g_object_unref(dialog);
      return path;
    });
  }

 private:
  GtkWindow* parent_;
};

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace

bool OpenDisplay() {
  // The name GDK gives the window's class (X11) and application id (Wayland).
  g_set_prgname(kAppId);
  // gtk_init_check returns FALSE instead of exiting when no display can be opened.
  if (gtk_init_check(nullptr, nullptr) != TRUE) return false;
  gdk_set_program_class(kAppId);  // after GTK's start-up, which sets its own
  return true;
}

Status RunWindow(const WindowOptions& options, const std::function<void(Dialogs&)>& started) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return Status::Error("cannot make the window");
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  // The themed icon wins, and the file is only a fallback. A failed file load is dropped and
  // leaves the window without an icon.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppId)) {
    gtk_window_set_icon_name(GTK_WINDOW(window), kAppId);
  } else if (!options.icon_file.empty()) {
    // A copy of the program without its icon beside it goes without one.
    GError* error = nullptr;
    gtk_window_set_icon_from_file(GTK_WINDOW(window), options.icon_file.c_str(), &error);
    if (error != nullptr) g_error_free(error);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_maximize(GTK_WINDOW(window));

  // Nothing the pages keep outlives the session: an ephemeral profile.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // Developer tools are off, and media may play without a click.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);

  // A load finishing shows the window, so nothing is seen before the first page is ready.
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), window);
  // Closing the window ends gtk_main, which lets RunWindow go on to release its objects.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // dialogs is a local and is valid only while RunWindow runs, that is, until the window closes.
  GtkDialogs dialogs(GTK_WINDOW(window));
  if (started) started(dialogs);
  // The load starts after started, so the caller has the dialogs before any page can ask for one.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  gtk_main();

  // Only the context and the data manager are released here. The window and view went with the
  // window's destruction.
  g_object_unref(context);
  g_object_unref(data);
  return Status();
}

}  // namespace quillet
