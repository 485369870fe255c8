/*
 * Hosts a web page in a WebKitGTK view inside a GTK window and links it to the handlers passed to
 * create. That call has to come first: it builds the context, content and settings, then the view,
 * the window and the main loop that the other calls rely on. Scheme requests, bridge messages and
 * navigations arrive as WebKit callbacks on the main thread and go to the handlers, while scripts
 * and snapshots finish later through small heap jobs that their callbacks free. Quitting is a
 * dialogue: the page is asked to close, and its close signal or a timer then saves the window
 * state, destroys the window and stops the loop.
 */
#include "host/linux/gtk_shell.hpp"

#include <cairo.h>
#include <libsoup/soup.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "host/linux/render_policy.hpp"

namespace gridlark::host {
namespace {

// The longest quit waits for the page's close signal before the window goes anyway.
constexpr guint kQuitGraceMs = 3000;

// Takes 0xRRGGBB and gives an opaque colour with parts from 0 to 1: 0x336699 becomes 0.2, 0.4,
// 0.6.
GdkRGBA rgba(std::uint32_t rgb) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// The work area of every monitor, in desktop coordinates.
std::vector<ScreenArea> screenAreas() {
    std::vector<ScreenArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor == nullptr) continue;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        out.push_back({area.x, area.y, area.width, area.height});
    }
    return out;
}

// Returns a reference the caller must release, or null when the data is empty or can't be decoded.
GdkPixbuf* pixbufFromPng(const std::string& png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    auto* bytes = reinterpret_cast<const guchar*>(png.data());
    bool ok = gdk_pixbuf_loader_write(loader, bytes, png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the picture, so it needs a reference of its own to survive the loader's
    // release below.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    // Reached when the write or the close failed. After a failed write the close above was
    // skipped, and a loader should be closed before it is released.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return pixbuf;
}

// One answer to a bridge message, delivered on the main thread. A request dropped without an
// answer still gets one, so the page's promise always settles.
class PendingReply {
public:
    // WebKit lends both objects for the length of the signal handler. The references keep them
    // valid until the answer is delivered, which may be much later.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        // Runs when the last holder lets go of the request. A non-null reply_ means that nobody
        // has answered yet.
        if (reply_ != nullptr) answer(PluginResult::failure("the host dropped the request"));
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(PluginResult result) {
        // The first answer wins; later ones are ignored, because reply_ is null from then on.
        if (reply_ == nullptr) return;
        // Both references move into the job, and deliver releases them. That is why the members
        // are cleared without an unref.
        auto* job = new Job{reply_, context_, std::move(result)};
        reply_ = nullptr;
        context_ = nullptr;
        // The null context is the main one. While its loop runs, a call from another thread is
        // queued there, and a call on the main thread is carried out directly.
        g_main_context_invoke(nullptr, deliver, job);
    }

private:
    struct Job {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        PluginResult result;
    };

    static gboolean deliver(gpointer data) {
        // Takes the job back from the raw pointer, so it is freed on return.
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        if (job->result.ok) {
            // The page gets the JSON as a JavaScript string, not as a parsed object. A failure
            // takes the other branch and rejects the page's promise.
            JSCValue* value = jsc_value_new_string(job->context, job->result.json.c_str());
            webkit_script_message_reply_return_value(job->reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(job->reply, job->result.error.c_str());
        }
        webkit_script_message_reply_unref(job->reply);
        g_object_unref(job->context);
        return G_SOURCE_REMOVE;
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// Painting without compositing, WebKit draws no backdrop filter: the dimmed screens (pause,
// results) blur what lies under them with one. There the layers under the screens are blurred
// themselves instead, which looks the same.
constexpr const char* kCpuBackdrop =
    "body:has(> #ui.modal) > :is(#game, #hud, #toasts) { filter: blur(4px) !important; }";

// Where OpenGL runs on the CPU (no GPU: Mesa's llvmpipe), compositing would redraw the whole
// window in software at every frame of any animation. The view then paints without it, only
// what changed, and its canvases draw on the CPU, which is faster there than emulated OpenGL.
// The player's own WEBKIT_DISABLE_COMPOSITING_MODE still works as WebKit reads it.
void drawOnTheCpu(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Features are looked up by identifier in the list this WebKit reports. One that it doesn't
    // have is simply not found, and nothing else changes.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        if (id == "CanvasUsesAcceleratedDrawing" || id == "AcceleratedDrawing")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

GInputStream* streamOf(const std::string& body) {
    // Copies the body, so the caller's string may go while WebKit is still reading. The stream
    // keeps its own reference to the bytes, and the caller owns the stream.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

// Keeps the callback on the heap between the start of a script and its end, since runScript has
// long returned by then.
struct ScriptJob {
    ScriptDone done;
};

struct SnapshotJob {
    std::string path;
    std::function<void(bool)> done;
};

#ifdef GRIDLARK_TEST_HOOKS
// Test builds: saves what the display shows of the window the moment it is mapped, before the
// program has drawn anything into it.
void saveFirstFrame(GtkWidget* window, const std::string& pngPath) {
    // The signal connection owns this string and deletes it through the destroy callback at the
    // end. The handler empties it after the first picture, so later map events do nothing.
    auto* path = new std::string(pngPath);
    g_signal_connect_data(
        window, "map-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) {
            auto* file = static_cast<std::string*>(data);
            if (file->empty()) return gboolean{FALSE};
            GdkWindow* native = gtk_widget_get_window(widget);
            gdk_display_sync(gdk_window_get_display(native));
            GdkPixbuf* shown = gdk_pixbuf_get_from_window(native, 0, 0, gdk_window_get_width(native),
                                                          gdk_window_get_height(native));
            if (shown != nullptr) {
                gdk_pixbuf_save(shown, file->c_str(), "png", nullptr, nullptr);
                g_object_unref(shown);
            }
            file->clear();
            return gboolean{FALSE};
        }),
        path, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
        GConnectFlags{});
}
#endif

}  // namespace

GtkShell::~GtkShell() {
    // finishQuit leaves window_ null, so this is for a shell that goes away without having quit.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (context_ != nullptr) g_object_unref(context_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// Returns an empty text on success and the reason otherwise. After a failure there is no view,
// window or loop, so load and run must not be called.
std::string GtkShell::create(const ShellConfig& config, ShellHandlers handlers) {
    handlers_ = std::move(handlers);
    developerExtras_ = config.developerExtras;
    g_set_application_name(config.window.title.c_str());
    // WM_CLASS is (program name, program class); both are the identifier, as the desktop entry's
    // StartupWMClass says.
    gdk_set_program_class(config.identifier.c_str());
    context_ = makeContext(config);
    // Must be known before the next two calls: makeContent adds the replacement blur and
    // makeSettings turns off accelerated drawing according to it.
    cpuPainting_ = softwareRendering(probeRendering());
    WebKitUserContentManager* content = makeContent(config);
    WebKitSettings* settings = makeSettings(config);
    // WebKit takes the context and the content manager only while a view is being constructed, so
    // both have to be complete by now.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, "settings", settings,
                                         nullptr));
    // The view holds its own references to these two. The context's is kept in context_ until the
    // destructor.
    g_object_unref(content);
    g_object_unref(settings);
    if (view_ == nullptr) return "the web view could not be created";
    GdkRGBA background = rgba(config.window.background);
    // The view shows this colour until the page has painted, the same one the window gets.
    webkit_web_view_set_background_color(view_, &background);
    connectView();
    // Without a data directory the path stays empty, and the window's state is neither loaded nor
    // saved.
    if (!config.dataDirectory.empty()) windowStatePath_ = windowStatePath(config.dataDirectory);
    makeWindow(config.window, config.firstFramePng);
    // Needs both widgets and the layer, which makeWindow creates.
    fx_->attach(window_, GTK_WIDGET(view_));
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
}

// The caller owns the returned context. The scheme is registered here, before a view exists that
// could ask for it.
WebKitWebContext* GtkShell::makeContext(const ShellConfig& config) {
    std::string cache = config.dataDirectory + "/cache";
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", config.dataDirectory.c_str(),
                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), onSchemeRequest, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Counted as secure, the page isn't held back from features that browsers reserve for secure
    // origins. The CORS setting lets scripts make cross-origin requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
    if (!config.trustedCertificatePem.empty()) {
        GTlsCertificate* certificate =
            g_tls_certificate_new_from_pem(config.trustedCertificatePem.c_str(), -1, nullptr);
        if (certificate != nullptr) {
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
            g_object_unref(certificate);
        }
    }
    return context;
}

WebKitUserContentManager* GtkShell::makeContent(const ShellConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& source : config.startScripts) {
        // Runs before the page's own scripts, so these can rely on what it sets up. Frames inside
        // the page don't get it.
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    if (cpuPainting_) {
        // A style sheet at user level loses to the page's own rules unless it says !important, as
        // the rule in kCpuBackdrop does.
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            kCpuBackdrop, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER,
            nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, config.messageChannel.c_str(), nullptr);
    // The part after the colons limits the signal to this channel, so messages to another one
    // would not reach onMessage.
    std::string signal = "script-message-with-reply-received::" + config.messageChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(onMessage), this);
    return content;
}

WebKitSettings* GtkShell::makeSettings(const ShellConfig& config) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.developerExtras);
    // Page console output goes to the terminal just when the developer extras are on.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, config.developerExtras);
    // window.open always reaches the navigation lock, which hands web addresses to the
    // system's browser; the view itself never opens a second window.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (cpuPainting_) drawOnTheCpu(settings);
    return settings;
}

void GtkShell::makeWindow(const WindowConfig& config, const std::string& firstFramePng) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_role(window, config.label.c_str());
    // The size, place and maximized state of the last start, held to the screens there are now.
    WindowState defaults;
    defaults.width = config.width;
    defaults.height = config.height;
    const WindowLimits limits{config.minWidth, config.minHeight};
    // The saved state is read with the configured size as its fallback and then fitted to the work
    // areas of the present monitors, so a window last used on an unplugged monitor can still be
    // reached.
    windowState_ = windowStatePath_.empty()
                       ? defaults
                       : fitToScreens(loadWindowState(windowStatePath_, defaults, limits),
                                      screenAreas(), limits);
    gtk_window_set_default_size(window, windowState_.width, windowState_.height);
    GdkGeometry hints{};
    hints.min_width = config.minWidth;
    hints.min_height = config.minHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // A place needs both coordinates; if either is missing, the window is centred.
    if (windowState_.x && windowState_.y) {
        gtk_window_move(window, *windowState_.x, *windowState_.y);
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    // Asked for before the window is shown, so it opens that way. The size set above remains what
    // it goes back to.
    if (windowState_.maximized) gtk_window_maximize(window);
    if (windowState_.fullscreen) gtk_window_fullscreen(window);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    // F11 puts the window in full screen and back, as in a browser; the page never sees it.
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) {
                         if (event->keyval != GDK_KEY_F11) return gboolean{FALSE};
                         GdkWindow* gdkWindow = gtk_widget_get_window(widget);
                         // The state is read from the window itself instead of a flag kept here,
                         // so F11 does the right thing after the window manager has changed it
                         // too.
                         const bool full =
                             gdkWindow != nullptr &&
                             (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         if (full)
                             gtk_window_unfullscreen(GTK_WINDOW(widget));
                         else
                             gtk_window_fullscreen(GTK_WINDOW(widget));
                         // TRUE ends the handling before the key is passed to the focused view.
                         return gboolean{TRUE};
                     }),
                     nullptr);
    gtk_window_set_resizable(window, TRUE);
    // With no usable icon data the window keeps the default icon.
    if (GdkPixbuf* icon = pixbufFromPng(config.iconPng)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    GdkRGBA background = rgba(config.background);
    // The effect's layer lies over the view and lets every event through to it.
    GtkWidget* overlay = gtk_overlay_new();
    // The view is the overlay's main child and sets the size; the layer added after it is stacked
    // on top.
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    fx_ = std::make_unique<FxLayer>();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fx_->widget());
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), fx_->widget(), TRUE);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
    // The background colour from the window's first frame: the display itself fills the window
    // with it as it maps it, before the program draws anything (the web view's first picture can
    // take a second to come), and GTK paints it wherever the view has not drawn.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(window_, GTK_STATE_FLAG_NORMAL, &background);
    // Creates the native window without showing it. The next line needs it, and the colour has to
    // be in place before gtk_widget_show_all maps the window.
    gtk_widget_realize(window_);
    gdk_window_set_background_rgba(gtk_widget_get_window(window_), &background);
    G_GNUC_END_IGNORE_DEPRECATIONS
#ifdef GRIDLARK_TEST_HOOKS
    if (!firstFramePng.empty()) saveFirstFrame(window_, firstFramePng);
#else
    (void)firstFramePng;
#endif
    gtk_widget_show_all(window_);
    gtk_window_present(window);
    // Lets keys reach the page without a click first.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkShell::connectView() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    // No permission (location, camera, notifications, ...) is ever granted.
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                         webkit_permission_request_deny(request);
                         return gboolean{TRUE};
                     }),
                     nullptr);
    // TRUE from this handler suppresses the context menu. With developer extras the menu stays,
    // since it is the way to the inspector.
    if (!developerExtras_) {
        g_signal_connect(view_, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult*, gpointer) { return gboolean{TRUE}; }),
                         nullptr);
    }
}

void GtkShell::load(std::string_view uri) {
    // A string_view need not end in a null character, so it is copied into a string that does.
    webkit_web_view_load_uri(view_, std::string(uri).c_str());
}

int GtkShell::run() {
    // Blocks until finishQuit stops the loop, then hands back the status that was set last.
    g_main_loop_run(loop_);
    return status_;
}

void GtkShell::quit(int status) {
    // Set before the guard, so a second quit can still change the exit status, but it doesn't
    // start the closing or the timer again.
    status_ = status;
    if (quitting_) return;
    quitting_ = true;
    // The page's unload handlers store what they must; a page that never lets go is left
    // after a grace period.
    quitTimeout_ = g_timeout_add(kQuitGraceMs, onQuitTimeout, this);
    // Returns at once. When the page agrees, the view emits "close" and onClose finishes the quit;
    // the timer is already set by then, so finishQuit can remove it.
    webkit_web_view_try_close(view_);
}

void GtkShell::finishQuit() {
    // Reached from the page's close, where the timer is still pending. Left in place it would fire
    // later and run this a second time; onQuitTimeout clears the id before it comes here.
    if (quitTimeout_ != 0) {
        g_source_remove(quitTimeout_);
        quitTimeout_ = 0;
    }
    // windowState_ has been kept up to date by the configure and state events, so nothing needs to
    // be asked of the window now.
    if (!windowStatePath_.empty()) saveWindowState(windowStatePath_, windowState_);
    if (window_ != nullptr) {
        // Takes the view inside down with it.
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
    g_main_loop_quit(loop_);
}

// `body` is the body of an async function, so it hands over its result with `return` and may use
// `await`. `done` is called later from the main loop, with the result as JSON or with the error.
void GtkShell::runScript(std::string body, ScriptDone done) {
    auto* job = new ScriptJob{std::move(done)};
    // The plus turns the lambda into the plain function pointer that GLib expects. It can't
    // capture anything, so the job travels through the data argument.
    auto finished = +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptJob> job(static_cast<ScriptJob*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // No value means that the script threw or could not run; the error then has the text.
        if (value == nullptr) {
            job->done(PluginResult::failure(error != nullptr ? error->message : "script failed"));
            g_clear_error(&error);
            return;
        }
        // A script that returns nothing gives undefined, which JSON can't express, so it is
        // reported as "null". The same happens to a value that has no JSON form, while `return 1 +
        // 1` gives "2".
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        job->done(PluginResult::value(json != nullptr ? json : "null"));
        g_free(json);
        g_object_unref(value);
    };
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, finished, job);
}

// Takes the picture from the web view alone, so the effect layer above it isn't in it.
// FxLayer::saveWindowPicture is the one that shows both.
void GtkShell::snapshot(std::string pngPath, std::function<void(bool saved)> done) {
    auto* job = new SnapshotJob{std::move(pngPath), std::move(done)};
    auto finished = +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        // A failed snapshot gives no surface; `done` is still called, with false.
        bool saved = surface != nullptr &&
                     cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
        if (surface != nullptr) cairo_surface_destroy(surface);
        job->done(saved);
    };
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, finished, job);
}

void GtkShell::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // The handler answers on the main thread while the request waits, so a slow one holds up the
    // whole window.
    SchemeResponse served = shell->handlers_.serve(webkit_uri_scheme_request_get_uri(request));
    GInputStream* stream = streamOf(served.body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served.contentType.c_str());
    for (const auto& [name, value] : served.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes over the headers, which is why they aren't freed here, unlike the
    // response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Has to come before the cast below: the remaining decision types are navigations and new
    // windows, and both carry a navigation action.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever downloaded into the view.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        // TRUE says that the decision has been made, so WebKit's default handling doesn't follow.
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    Navigation verdict = shell->handlers_.decide(uri, newWindow);
    if (verdict == Navigation::Allow) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Both other verdicts keep the address out of the view. One for the system's browser is passed
    // on as well, and a plain refusal ends here.
    webkit_policy_decision_ignore(decision);
    if (verdict == Navigation::OpenExternally) shell->handlers_.openExternally(uri);
    return TRUE;
}

GtkWidget* GtkShell::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Here even an allowed address opens nothing: the null below refuses the new view, and just
    // the external verdict has an effect.
    if (shell->handlers_.decide(uri, true) == Navigation::OpenExternally) {
        shell->handlers_.openExternally(uri);
    }
    return nullptr;  // no second window, whatever the page asked for
}

gboolean GtkShell::onMessage(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Shared because the callback may be copied. When the last copy goes without an answer, the
    // destructor sends a failure to the page.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        pending->answer(PluginResult::failure("malformed bridge message"));
        // TRUE tells WebKit that the reply is taken care of, even though it may come after this
        // handler has returned.
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    // The address of the page in the view goes along with the message. It is null before the first
    // load, and the handler then gets an empty text.
    const char* page = webkit_web_view_get_uri(shell->view_);
    shell->handlers_.message(text, page != nullptr ? page : "", [pending](PluginResult result) {
        pending->answer(std::move(result));
    });
    // Freed as soon as the handler returns, so a handler that works on later must have copied the
    // text, not kept the pointer.
    g_free(text);
    return TRUE;
}

void GtkShell::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // A page loading again says afresh which effect shows.
    if (event == WEBKIT_LOAD_STARTED && shell->fx_) shell->fx_->hide();
    // WebKit reports a finished load after a failed one too, so `loaded` says that loading is
    // over, not that it worked. The handler may be left unset.
    if (event == WEBKIT_LOAD_FINISHED && shell->handlers_.loaded) shell->handlers_.loaded();
}

void GtkShell::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // While quitting, the end of the web process is expected and isn't reported as a failure.
    if (shell->quitting_ || !shell->handlers_.failed) return;
    shell->handlers_.failed(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                ? "the web view ran out of memory"
                                : "the web view's process ended");
}

gboolean GtkShell::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    // The close button takes the same path as a quit from the program, so the page gets its chance
    // to store things.
    static_cast<GtkShell*>(self)->quit(0);
    return TRUE;  // the window goes once the page has closed
}

// The size and place of the window while it is neither maximized nor full screen: what a
// maximized window goes back to, and what the next start opens with.
gboolean GtkShell::onConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    const GdkWindowState state = gdkWindow != nullptr ? gdk_window_get_state(gdkWindow)
                                                      : static_cast<GdkWindowState>(0);
    // Leaves the stored size and place alone in these states. A window of 1000 by 700 that is
    // maximized keeps 1000 by 700 as the size to return to.
    if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                  GDK_WINDOW_STATE_TILED)) != 0) {
        return FALSE;
    }
    GtkWindow* window = GTK_WINDOW(widget);
    int width = 0, height = 0;
    // Gives the size in the terms gtk_window_set_default_size takes, so what is saved can be set
    // again at the next start.
    gtk_window_get_size(window, &width, &height);
    if (width > 0 && height > 0) {
        shell->windowState_.width = width;
        shell->windowState_.height = height;
    }
    // Only X11 tells a window where it is; elsewhere the system places it.
    if (std::string_view(G_OBJECT_TYPE_NAME(gtk_widget_get_display(widget))) == "GdkX11Display") {
        // The display's type is compared by name, which needs no X11 header. On other displays the
        // stored place stays as it was.
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        shell->windowState_.x = x;
        shell->windowState_.y = y;
    }
    return FALSE;
}

// Maximized and full screen, by F11 or by the window manager, are remembered for the next start.
gboolean GtkShell::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    // Changes the two flags and leaves size and place to onConfigure, so a window closed while
    // maximized is saved with both.
    WindowState& state = static_cast<GtkShell*>(self)->windowState_;
    state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void GtkShell::onClose(WebKitWebView*, gpointer self) {
    // A page that closes itself also arrives here, without a quit before it; the status is then
    // whatever it was.
    static_cast<GtkShell*>(self)->finishQuit();
}

gboolean GtkShell::onQuitTimeout(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // The source ends when this returns, so its id is cleared first; otherwise finishQuit would
    // remove it while it is still running.
    shell->quitTimeout_ = 0;
    shell->finishQuit();
    return G_SOURCE_REMOVE;
}

std::unique_ptr<Shell> makeShell(std::string& error) {
    // Unlike gtk_init, this reports a missing display instead of ending the program. GTK has to be
    // initialized before a shell creates widgets. `error` is left untouched on success.
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "cannot open the display";
        return nullptr;
    }
    return std::make_unique<GtkShell>();
}

}  // namespace gridlark::host
