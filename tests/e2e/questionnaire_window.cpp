// The Uninstaller's window over a product whose record enables the
// questionnaire. No product in this system's product table does, so the
// installed product is scripted: install directories below PRODUCT_ROOT
// (sbin/pelks_daemon, etc/pelks.cfg) and a record of code "qav_mac" with the
// flag set. Everything else is the Uninstaller's: placed in an
// Uninstaller.app's Contents/MacOS, it runs from that bundle with its texts,
// images and steps, and sends its report to the four report hosts.
// Prints "box N X Y" for where each reason's check box is clicked, in window
// coordinates from the top left, then runs the main loop until the window
// is closed.
// Usage: questionnaire_window PRODUCT_ROOT
#include "uninstaller/main_layout.h"
#include "uninstaller/questionary.h"
#include "uninstaller/runtime_ops.h"

#include <cstdio>
#include <string>

namespace {

std::string g_root;
char g_paths[kInstallDirCount][kInstallDirSize];
InstallDirs g_dirs;
ProductTypeInfo g_product;

InstallDirs* Dirs()
{
    return &g_dirs;
}

ProductTypeInfo* Product(const InstallDirs*)
{
    return &g_product;
}

// The centre of a check box's square (at its left end) in window
// coordinates from the top left.
NSPoint SquareFromTop(NSView* view, NSView* page, NSView* mainView, double windowHeight)
{
    NSRect f = view->frame();
    NSPoint p = NSMakePoint(f.origin.x + f.size.height / 2, f.origin.y + f.size.height / 2);
    for (NSView* v = view->superview(); v != nullptr && v != page; v = v->superview()) {
        if (auto* clip = dynamic_cast<NSClipView*>(v)) {
            p.x -= clip->bounds().origin.x;
            p.y -= clip->bounds().origin.y;
        }
        p.x += v->frame().origin.x;
        p.y += v->frame().origin.y;
    }
    // The page fills the main view when it is shown.
    for (NSView* v = mainView; v != nullptr; v = v->superview()) {
        p.x += v->frame().origin.x;
        p.y += v->frame().origin.y;
    }
    return NSMakePoint(p.x, windowHeight - p.y);
}

void LoadNib(NSApplication* app)
{
    static MainLayout* layout = nullptr;
    if (layout != nullptr)
        return;
    layout = new MainLayout(LoadMainLayout(app, true));
    Uninsta_MainWin_Ctrl* c = layout->controller.get();
    double height = layout->window->frame().size.height;
    for (size_t i = 0; i < c->questionaryCheckBox.size(); ++i) {
        NSPoint p = SquareFromTop(c->questionaryCheckBox[i], c->questionView, c->main_view, height);
        printf("box %zu %d %d\n", i, static_cast<int>(p.x), static_cast<int>(p.y));
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: questionnaire_window PRODUCT_ROOT\n");
        return 2;
    }
    g_root = argv[1];
    for (int i = 0; i < kInstallDirCount; ++i) {
        g_dirs.path[i] = g_paths[i];
        snprintf(g_paths[i], kInstallDirSize, "%s/dir%d", g_root.c_str(), i);
    }
    snprintf(g_paths[kInstallDirSbin], kInstallDirSize, "%s/sbin", g_root.c_str());
    snprintf(g_paths[kInstallDirEtc], kInstallDirSize, "%s/etc", g_root.c_str());
    snprintf(g_product.product_code, sizeof g_product.product_code, "qav_mac");
    g_product.questionnaire_enabled = 1;
    QuestionarySeam.installDirs = Dirs;
    QuestionarySeam.installedProduct = Product;

    UninstallerRuntime.programInit();
    NSApplicationSetMainNib(LoadNib);
    char* args[] = {argv[0], nullptr};
    return NSApplicationMain(1, args);
}
