#pragma once
// The shell on Linux: a GTK 3 window holding a WebKitGTK 4.1 web view.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "host/linux/fx_layer.hpp"
#include "host/shell.hpp"
#include "host/window_state.hpp"

namespace gridlark::host {

class GtkShell final : public Shell {
public:
    GtkShell() = default;
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    std::string create(const ShellConfig& config, ShellHandlers handlers) override;
    void load(std::string_view uri) override;
    int run() override;
    void quit(int status) override;
    void runScript(std::string body, ScriptDone done) override;
    void snapshot(std::string pngPath, std::function<void(bool saved)> done) override;

    // The seasonal effect drawn over the view (the page says which one shows).
    FxLayer& effects() { return *fx_; }

private:
    WebKitWebContext* makeContext(const ShellConfig& config);
    WebKitUserContentManager* makeContent(const ShellConfig& config);
    WebKitSettings* makeSettings(const ShellConfig& config);
    void makeWindow(const WindowConfig& config, const std::string& firstFramePng);
    void connectView();
    void finishQuit();

    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean onMessage(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
    static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onClose(WebKitWebView*, gpointer self);
    static gboolean onQuitTimeout(gpointer self);

    ShellHandlers handlers_;
    bool developerExtras_ = false;
    bool cpuPainting_ = false;  // no GPU: the view paints without compositing
    // Where the window's size, position and maximized state are kept between starts (beside
    // the web view's data; empty: not kept), and the state as it is now.
    std::string windowStatePath_;
    WindowState windowState_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    int status_ = 0;
    bool quitting_ = false;
    guint quitTimeout_ = 0;
    std::unique_ptr<FxLayer> fx_;
};

}  // namespace gridlark::host
