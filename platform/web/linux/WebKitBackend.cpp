// The WebKitGTK peer of TWebBrowser.
//
// The control's widget is a box holding the web view, so that the browser
// object's Visible can hide the view while the ui backend keeps the box's
// own geometry and visibility in step with the control.
//
// Completed navigations: the main frame's is load-changed COMMITTED; a
// frame's is a user script, injected at document end into every frame,
// which posts the frame's address to a script message handler. The script
// stays silent in the main frame, which is counted by the signal already.
// Script and handler live in a script world of their own, so that a page's
// scripts can neither see the handler nor report completions of their own.
// The main frame's FINISHED is the completed document; WebKit reports it
// after the frames' scripts have posted, as they run before the page's load
// ends.
//
// The engine's view is made after the window around the control has shown
// its first frame, so that a window such as the launcher's splash is on
// screen before the engine starts (making a view takes a large part of a
// start's time); at the latest when the control is first asked to load or
// script a page, or shortly after the control was made if its window never
// shows. Until then the control is the empty box.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/Marks.h"
#include "platform/ui/Forms.h"
#include "platform/web/WebBrowser.h"
#include "platform/web/linux/WebKitCompat.h"

namespace qorv::platform {

namespace {

constexpr const char* kFrameHandler = "qorvFrameComplete";
constexpr const char* kFrameWorld = "qorv-frames";

constexpr const char* kFrameScript =
    "(function () {\n"
    "  if (window === window.top) return;\n"
    "  try { window.webkit.messageHandlers.qorvFrameComplete.postMessage(String(location.href)); }\n"
    "  catch (e) {}\n"
    "})();\n";

// How long a late-bound assignment waits for the page to answer. A page
// that is busy for longer fails the assignment instead of freezing the
// window.
constexpr guint kAssignTimeoutMs = 10000;

// The view is made this long after the control at the latest, when its
// window has not shown a frame by then.
constexpr guint kLatestViewMs = 1000;

using webkit_library::Api;

class WebKitPeer : public WebBrowserPeer {
public:
  explicit WebKitPeer(TWebBrowser& browser) : browser_(browser) {
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(box_);
    g_signal_connect(box_, "map", G_CALLBACK(&WebKitPeer::onMap), this);
    latest_ = g_timeout_add(kLatestViewMs, &WebKitPeer::onLatest, this);
  }

  ~WebKitPeer() override {
    cancelDeferredView();
    g_signal_handlers_disconnect_by_data(box_, this);
    if (view_ != nullptr) {
      const Api& api = *api_;
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(manager_, this);
      webkit_compat::UnregisterHandlerInWorld(api, manager_, kFrameHandler, kFrameWorld);
      // A page still loading would report into a control that is gone.
      api.webkit_web_view_stop_loading(view_);
      // The page's process goes with the view: one whose script is busy
      // would otherwise outlive the program until the engine's own watchdog
      // aborts it.
      api.webkit_web_view_terminate_web_process(view_);
      g_object_unref(view_);
      g_object_unref(manager_);
    }
    g_object_unref(box_);
  }

  GtkWidget* widget() const { return box_; }

  void Navigate(const WideString& url) override {
    if (!makeView()) return;
    // WebKit takes the address as given, trailing blank included: it trims
    // surrounding blanks as a browser's address bar does.
    std::string utf8 = WideToUTF8(url);
    api_->webkit_web_view_load_uri(view_, utf8.c_str());
  }

  void SetBrowserVisible(bool visible) override {
    visible_ = visible;
    if (view_ != nullptr) gtk_widget_set_visible(GTK_WIDGET(view_), visible);
  }

  std::string AssignPageProperty(const std::vector<std::string>& path, const std::string& name,
                                 const std::string& value) override {
    if (!makeView()) return "the browser engine is not loaded";
    std::string script = BuildAssignmentScript(path, name, value);
    // The answer may come after we gave up; the state outlives this call
    // for as long as the callback still holds it.
    auto state = std::make_shared<Evaluation>();
    auto* box = new std::shared_ptr<Evaluation>(state);
    state->cancellable = g_cancellable_new();
    api_->webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        "qorv:late-bound", state->cancellable, &WebKitPeer::onEvaluated, box);
    GSource* timeout = g_timeout_source_new(kAssignTimeoutMs);
    auto* weak = new std::weak_ptr<Evaluation>(state);
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
          if (auto s = static_cast<std::weak_ptr<Evaluation>*>(data)->lock()) s->timedOut = true;
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Evaluation>*>(data); });
    g_source_attach(timeout, g_main_context_default());
    // A nested loop, as a synchronous dispatch call would run: timers and
    // sent messages keep being delivered meanwhile. A close of the main
    // window ends it too, or a busy page would keep the closed program up
    // until the timeout.
    while (!state->done && !state->timedOut && !Application->Terminated())
      g_main_context_iteration(g_main_context_default(), TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (!state->done) {
      g_cancellable_cancel(state->cancellable);
      return state->timedOut ? "the page did not answer" : "the application is closing";
    }
    return state->failure;
  }

private:
  // Whether the view is there, loading the engine and making the view on
  // the first call.
  bool makeView() {
    if (view_ != nullptr) return true;
    cancelDeferredView();
    if (api_ == nullptr) api_ = LoadEngine();
    if (api_ == nullptr) return false;
    const Api& api = *api_;
    manager_ = api.webkit_user_content_manager_new();
    g_signal_connect(manager_, (std::string("script-message-received::") + kFrameHandler).c_str(),
                     G_CALLBACK(&WebKitPeer::onScriptMessage), this);
    webkit_compat::RegisterHandlerInWorld(api, manager_, kFrameHandler, kFrameWorld);
    WebKitUserScript* script =
        api.webkit_user_script_new_for_world(kFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kFrameWorld, nullptr, nullptr);
    api.webkit_user_content_manager_add_script(manager_, script);
    api.webkit_user_script_unref(script);

    // Not the checked cast macro: it would call the engine's type function
    // by link, which the program does not have.
    view_ = reinterpret_cast<WebKitWebView*>(api.webkit_web_view_new_with_user_content_manager(manager_));
    g_object_ref_sink(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitPeer::onLoadChanged), this);
    gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    // A show_all on the window must not undo a hidden browser object.
    gtk_widget_set_no_show_all(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_visible(GTK_WIDGET(view_), visible_);
    Mark("engine-view");
    return true;
  }

  static const Api* LoadEngine() {
    const Api* api = webkit_library::Load();
    // Said once, where a user who starts the program from a terminal sees
    // it; the control stays an empty area and the rest of the program works
    // on.
    static bool told = false;
    if (api == nullptr && !told) {
      told = true;
      std::fprintf(stderr, "Qorv: the browser engine cannot be loaded: %s\n", webkit_library::LoadFailure().c_str());
    }
    return api;
  }

  void cancelDeferredView() {
    if (latest_ != 0) g_source_remove(latest_);
    latest_ = 0;
    if (idle_ != 0) g_source_remove(idle_);
    idle_ = 0;
    if (clock_ != nullptr) {
      g_signal_handlers_disconnect_by_data(clock_, this);
      g_object_unref(clock_);
      clock_ = nullptr;
    }
  }

  // Mapped: the next frame the window paints is the first with this
  // control in it; the view follows once that frame is out.
  static void onMap(GtkWidget* box, gpointer data) {
    auto* self = static_cast<WebKitPeer*>(data);
    if (self->view_ != nullptr || self->clock_ != nullptr || self->idle_ != 0) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(gtk_widget_get_toplevel(box));
    if (clock == nullptr) return;
    self->clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    g_signal_connect(clock, "after-paint", G_CALLBACK(&WebKitPeer::onAfterPaint), self);
  }

  static void onAfterPaint(GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<WebKitPeer*>(data);
    g_signal_handlers_disconnect_by_data(clock, self);
    g_object_unref(self->clock_);
    self->clock_ = nullptr;
    // Idle, so that the painted frame reaches the screen first.
    if (self->idle_ == 0) self->idle_ = g_idle_add(&WebKitPeer::onIdle, self);
  }

  static gboolean onLatest(gpointer data) {
    auto* self = static_cast<WebKitPeer*>(data);
    self->latest_ = 0;  // ends with this call
    self->makeView();
    return G_SOURCE_REMOVE;
  }

  static gboolean onIdle(gpointer data) {
    auto* self = static_cast<WebKitPeer*>(data);
    self->idle_ = 0;  // ends with this call
    self->makeView();
    return G_SOURCE_REMOVE;
  }

  struct Evaluation {
    ~Evaluation() {
      if (cancellable) g_object_unref(cancellable);
    }
    GCancellable* cancellable = nullptr;
    bool done = false;
    bool timedOut = false;
    std::string failure;
  };

  static void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Evaluation>> box(static_cast<std::shared_ptr<Evaluation>*>(data));
    Evaluation& state = **box;
    GError* error = nullptr;
    // A peer made the call, so the library is loaded.
    const Api& api = *webkit_library::Load();
    JSCValue* answer =
        api.webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(source), result, &error);
    if (!answer) {
      state.failure = error && error->message ? error->message : "the script did not run";
      if (state.failure.empty()) state.failure = "the script did not run";
      if (error) g_error_free(error);
    } else {
      if (api.jsc_value_is_string(answer)) {
        char* text = api.jsc_value_to_string(answer);
        state.failure = text ? text : "";
        g_free(text);
      } else {
        state.failure = "the script gave no answer";
      }
      g_object_unref(answer);
    }
    state.done = true;
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitPeer*>(data);
    const char* uri = self->api_->webkit_web_view_get_uri(view);
    WideString url = UTF8ToWide(uri ? uri : "");
    if (event == WEBKIT_LOAD_COMMITTED) self->browser_.NavigateComplete2(url);
    else if (event == WEBKIT_LOAD_FINISHED) self->browser_.DocumentComplete(url);
  }

  static void onScriptMessage(WebKitUserContentManager*, webkit_compat::ScriptMessage* message, gpointer data) {
    auto* self = static_cast<WebKitPeer*>(data);
    const Api& api = *self->api_;
    JSCValue* value = webkit_compat::ScriptMessageValue(api, message);
    if (!value || !api.jsc_value_is_string(value)) return;
    char* text = api.jsc_value_to_string(value);
    WideString url = UTF8ToWide(text ? text : "");
    g_free(text);
    self->browser_.NavigateComplete2(url);
  }

  TWebBrowser& browser_;
  const Api* api_ = nullptr;  // loaded with the view
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  bool visible_ = true;
  // The deferred view's sources: the frame clock watched for the first
  // painted frame, the idle after it, and the latest moment.
  GdkFrameClock* clock_ = nullptr;
  guint idle_ = 0;
  guint latest_ = 0;
};

}  // namespace

std::shared_ptr<WebBrowserPeer> CreateToolkitBrowserPeer(TWebBrowser& browser, void*& widget) {
  auto peer = std::make_shared<WebKitPeer>(browser);
  widget = peer->widget();
  gtk_widget_show(peer->widget());
  return peer;
}

}  // namespace qorv::platform
