// The GTK 3 peer of the AppKit stand-in: a GtkWindow with a GtkFixed per
// container view. The view model's frames have their origin at the bottom
// left; GTK's at the top left: FlipToGtk is the one place that converts.
#include "appkit/appkit_backend.h"
#include "appkit/ns_application.h"
#include "appkit/ns_control.h"

#include <cmath>
#include <gtk/gtk.h>
#include <map>
#include <set>

namespace {

// Each value is rounded on its own after the flip. In a container 100 high, a view at y 10 with
// height 20 gets top edge 100 - 10 - 20 = 70.
GdkRectangle FlipToGtk(double containerHeight, NSRect r)
{
    return GdkRectangle{static_cast<int>(std::lround(r.origin.x)),
                        static_cast<int>(std::lround(containerHeight - r.origin.y - r.size.height)),
                        static_cast<int>(std::lround(r.size.width)),
                        static_cast<int>(std::lround(r.size.height))};
}

// Closing counts as input here: GDK_DELETE is in the list, so a click on the window's close button
// while an action runs is dropped with the keys and clicks. Expose and configure events fall to
// the default and still get through.
bool IsInput(GdkEventType type)
{
    switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_DELETE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
        return true;
    default:
        return false;
    }
}

// While an action runs the window takes no input, as a blocked main thread
// would not; drawing goes on.
void FilterEvents(GdkEvent* event, gpointer)
{
    // NSApp can still be NULL: the backend installs this handler in its constructor, which runs
    // before sharedApplication sets NSApp.
    if (NSApp != nullptr && NSApp->isBusy() && IsInput(event->type))
        return;
    // This handler takes the place of GTK's own, so what is not dropped has to be handed on, or
    // widgets would neither draw nor react.
    gtk_main_do_event(event);
}

const char kCss[] = "progressbar trough, progressbar progress { min-height: 12px; }\n"
                    "button { padding: 2px 8px; }\n";

// Keeps GTK widgets in step with the view model, mostly in one direction. windowChanged marks a
// window dirty, OnIdle later calls sync, and sync walks the view tree through syncChildren and
// syncView, where ensurePeer creates missing widgets and update copies values into them. The way
// back is narrow: OnButton and OnDelete pass clicks and close requests to the model. The model's
// pointers are not owned, so viewDestroyed and windowDestroyed must be called before those
// addresses become stale.
class GtkBackend : public AppKitBackend
{
public:
    GtkBackend()
    {
        gdk_event_handler_set(FilterEvents, nullptr, nullptr);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The screen holds its own reference to the provider.
        g_object_unref(css);
        // The metrics the view model measures with.
        cairo_font_options_t* options = cairo_font_options_create();
        // Metrics hinting rounds glyph advances to whole pixels; without it text keeps its
        // fractional widths, and lines break where the measuring expects.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        gdk_screen_set_font_options(gdk_screen_get_default(), options);
        cairo_font_options_destroy(options);
    }

    bool headless() const override { return false; }

    NSSize screenSize() const override
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr)
            monitor = gdk_display_get_monitor(display, 0);
        // The size used when no monitor is found at all, the same as the headless backend's
        // screen.
        GdkRectangle area{0, 0, 1440, 900};
        if (monitor != nullptr)
            gdk_monitor_get_geometry(monitor, &area);
        return NSMakeSize(area.width, area.height);
    }

    // The first call builds the window and its root container; later calls find them in windows_
    // and reuse them, because windowClosed merely hides the window.
    void windowShown(NSWindow* window) override
    {
        WindowPeer& peer = windows_[window];
        if (peer.window == nullptr) {
            peer.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            // GTK keeps a reference of its own to a toplevel; this second one keeps the pointer
            // valid until windowDestroyed gives it back.
            g_object_ref_sink(peer.window);
            gtk_window_set_resizable(GTK_WINDOW(peer.window), FALSE);
            peer.root = gtk_fixed_new();
            gtk_container_add(GTK_CONTAINER(peer.window), peer.root);
            g_signal_connect(peer.window, "delete-event", G_CALLBACK(OnDelete), window);
        }
        // Title, size and contents are set before the window is shown, so it does not appear empty
        // first.
        sync(window);
        gtk_widget_show(peer.root);
        gtk_widget_show(peer.window);
    }

    // The widgets stay for a later windowShown. Taking the window out of dirty_ cancels its
    // pending sync; an idle call already scheduled then simply finds less to do.
    void windowClosed(NSWindow* window) override
    {
        auto it = windows_.find(window);
        if (it != windows_.end() && it->second.window != nullptr)
            gtk_widget_hide(it->second.window);
        dirty_.erase(window);
    }

    void windowChanged(NSWindow* window) override
    {
        // Changes reported while sync is writing to the widgets must not schedule another sync.
        if (syncing_)
            return;
        dirty_.insert(window);
        // A nonzero idle_ means a call is already waiting, so a burst of changes ends in one sync.
        if (idle_ == 0)
            idle_ = g_idle_add(OnIdle, this);
    }

    // Syncs at once instead of waiting for the idle call, then turns the main loop itself. Other
    // sources that are ready, OnIdle among them, may therefore run before it returns. A window
    // that was never shown has no entry and is skipped.
    void display(NSWindow* window) override
    {
        auto it = windows_.find(window);
        if (it == windows_.end())
            return;
        sync(window);
        // The sync just made covers the pending changes, so OnIdle need not repeat it.
        dirty_.erase(window);
        GtkWidget* w = it->second.window;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
        // There is no frame clock until the widget is realized, and without one the wait below
        // could never see a painted frame.
        if (clock == nullptr)
            return;
        // Wait for one painted frame, turning the loop with input held back
        // (FilterEvents), and for at most a quarter of a second.
        painted_ = false;
        gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(OnPainted), this);
        gtk_widget_queue_draw(w);
        gint64 deadline = g_get_monotonic_time() + 250000;
        // The iteration does not block, so the deadline is checked on every turn; the sleep of one
        // millisecond keeps an idle wait from using a full core.
        while (!painted_ && g_get_monotonic_time() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        g_signal_handler_disconnect(clock, id);
        // Drawing requests may still sit in the client's buffer; the flush sends them to the
        // display before the caller goes on.
        gdk_display_flush(gdk_display_get_default());
    }

    // A view that was never synced has no peer, and nothing happens.
    void viewDestroyed(NSView* view) override
    {
        auto it = peers_.find(view);
        if (it == peers_.end())
            return;
        // A copy, because erasing the entry ends the life of the one in the map. The maps are
        // cleared before the widget is touched, so a signal raised during the teardown finds no
        // owner and no text.
        ViewPeer peer = it->second;
        peers_.erase(it);
        owners_.erase(peer.widget);
        texts_.erase(peer.widget);
        // Children may outlive their container: take them out first.
        if (peer.inner != nullptr)
            DetachChildren(peer.inner);
        GtkWidget* parent = gtk_widget_get_parent(peer.widget);
        if (parent != nullptr)
            gtk_container_remove(GTK_CONTAINER(parent), peer.widget);
        // Removing the widget from its parent dropped the parent's reference; the one taken in
        // ensurePeer keeps it alive until the unref below.
        gtk_widget_destroy(peer.widget);
        g_object_unref(peer.widget);
    }

    void windowDestroyed(NSWindow* window) override
    {
        auto it = windows_.find(window);
        if (it == windows_.end())
            return;
        // Destroying the window destroys the widgets inside it, while peers_ still points to the
        // views' ones. They are taken out first and can be placed again or go with their views.
        DetachChildren(it->second.root);
        gtk_widget_destroy(it->second.window);
        g_object_unref(it->second.window);
        windows_.erase(it);
        dirty_.erase(window);
    }

    void run(NSApplication*) override
    {
        // The application may have been stopped before the loop began; entering it then would
        // leave nothing to end it.
        if (!stopped_)
            gtk_main();
    }

    void stop() override
    {
        // The flag is never reset, so a later run returns at once. gtk_main_quit may be called
        // only while a loop runs, hence the level check.
        stopped_ = true;
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }

private:
    struct WindowPeer
    {
        GtkWidget* window = nullptr;
        GtkWidget* root = nullptr;
    };
    struct ViewPeer
    {
        GtkWidget* widget = nullptr;
        GtkWidget* inner = nullptr; // the GtkFixed that holds the subviews' peers
        std::string imageKey;
    };

    // Leaves the widgets alive, since each view's peer holds a reference from ensurePeer. The list
    // is a copy made by GTK, so removing children while walking it is fine, and only the list
    // itself is freed.
    static void DetachChildren(GtkWidget* fixed)
    {
        GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
        for (GList* c = children; c != nullptr; c = c->next)
            gtk_container_remove(GTK_CONTAINER(fixed), GTK_WIDGET(c->data));
        g_list_free(children);
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data)
    {
        // Not an action of its own: performClose ignores it while one runs.
        static_cast<NSWindow*>(data)->performClose(nullptr);
        // TRUE stops GTK's default answer, which would destroy the window behind the model's back.
        // Whether it closes is up to performClose.
        return TRUE;
    }

    // The id is cleared first, because returning G_SOURCE_REMOVE ends this source and the next
    // change must schedule a new one. The set is copied and emptied before the syncs, so the loop
    // does not walk a set that others may alter. Windows changed before they were ever shown have
    // no peer and are passed over.
    static gboolean OnIdle(gpointer data)
    {
        auto* self = static_cast<GtkBackend*>(data);
        self->idle_ = 0;
        auto dirty = self->dirty_;
        self->dirty_.clear();
        for (NSWindow* w : dirty)
            if (self->windows_.count(w) != 0)
                self->sync(w);
        return G_SOURCE_REMOVE;
    }

    static void OnPainted(GdkFrameClock*, gpointer data) { static_cast<GtkBackend*>(data)->painted_ = true; }

    static gboolean OnBoxDraw(GtkWidget* widget, cairo_t* cr, gpointer)
    {
        int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        // The half pixel centres the one-pixel line on whole pixels. For a width of 10 the path
        // runs from 0.5 to 9.5 and the stroke covers columns 0 to 9 exactly.
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.70, 0.70, 0.70);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // FALSE lets GtkFixed go on to draw the children over the box.
        return FALSE;
    }

    // Finds or creates the widget for a view. The first matching type wins, and the kind of widget
    // is fixed from then on. Only the last branch sets inner, so subviews are followed for plain
    // containers and not for controls. The returned reference stays valid while syncView descends,
    // because inserting into a std::map does not move other entries.
    ViewPeer& ensurePeer(NSView* view)
    {
        auto it = peers_.find(view);
        if (it != peers_.end())
            return it->second;
        ViewPeer peer;
        if (auto* button = dynamic_cast<NSButton*>(view)) {
            peer.widget = button->buttonType() == NSSwitchButton ? gtk_check_button_new_with_label("")
                                                                 : gtk_button_new_with_label("");
            g_signal_connect(peer.widget, "clicked", G_CALLBACK(OnButton), this);
        } else if (dynamic_cast<NSTextField*>(view) != nullptr ||
                   dynamic_cast<NSTextView*>(view) != nullptr) {
            // Text is drawn as the view model measures it, wrapped at the
            // frame's width, so that GTK's own sizing plays no part.
            peer.widget = gtk_drawing_area_new();
            g_signal_connect(peer.widget, "draw", G_CALLBACK(OnTextDraw), this);
        } else if (dynamic_cast<NSImageView*>(view) != nullptr) {
            peer.widget = gtk_image_new();
        } else if (dynamic_cast<NSProgressIndicator*>(view) != nullptr) {
            peer.widget = gtk_progress_bar_new();
        } else {
            peer.widget = gtk_fixed_new();
            peer.inner = peer.widget;
            if (dynamic_cast<NSClipView*>(view) != nullptr)
                gtk_widget_set_has_window(peer.widget, TRUE); // clips the document view
            if (dynamic_cast<NSBox*>(view) != nullptr)
                g_signal_connect(peer.widget, "draw", G_CALLBACK(OnBoxDraw), nullptr);
        }
        // New widgets carry a floating reference that the first container would take over. Sinking
        // it here makes the backend an owner, so a widget survives being removed from one
        // container and put into another.
        g_object_ref_sink(peer.widget);
        owners_[peer.widget] = view;
        return peers_[view] = peer;
    }

    // Runs the button's action in the model. GTK also emits "clicked" when update sets a check
    // button's state, and syncing_ tells that from a real click.
    static void OnButton(GtkButton* widget, gpointer data)
    {
        auto* self = static_cast<GtkBackend*>(data);
        if (self->syncing_)
            return;
        auto it = self->owners_.find(GTK_WIDGET(widget));
        if (it == self->owners_.end())
            return;
        // The cast holds because this handler is connected solely to widgets created for an
        // NSButton.
        auto* button = static_cast<NSButton*>(it->second);
        // dispatch marks the application busy, so FilterEvents drops input if the action turns the
        // loop, as display does.
        NSApp->dispatch([button] { button->performClick(); });
        // A check button has already toggled itself by now; the sync puts it back to whatever
        // state the model chose. The button pointer is not used again, as the action may have
        // destroyed the view.
        self->syncAll();
    }

    // What OnTextDraw needs to paint a text, kept per widget so that drawing does not have to ask
    // the view.
    struct TextLook
    {
        std::string text;
        NSFont font;
        NSColor color;
        NSTextAlignment alignment = NSLeftTextAlignment;
    };

    // Lays the text out afresh for each draw at the widget's current width. Without an entry or
    // with an empty text nothing is painted.
    static gboolean OnTextDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<GtkBackend*>(data);
        auto it = self->texts_.find(widget);
        if (it == self->texts_.end() || it->second.text.empty())
            return FALSE;
        const TextLook& look = it->second;
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, look.font.family.c_str());
        // An absolute size is in device units, so the screen's resolution does not scale it. Pango
        // counts in 1/1024 units: a size of 13 becomes 13312.
        pango_font_description_set_absolute_size(desc, look.font.pointSize * PANGO_SCALE);
        pango_font_description_set_weight(desc, look.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        pango_layout_set_text(layout, look.text.c_str(), -1);
        pango_layout_set_width(layout, gtk_widget_get_allocated_width(widget) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, look.alignment == NSCenterTextAlignment  ? PANGO_ALIGN_CENTER
                                           : look.alignment == NSRightTextAlignment ? PANGO_ALIGN_RIGHT
                                                                                    : PANGO_ALIGN_LEFT);
        cairo_set_source_rgba(cr, look.color.red, look.color.green, look.color.blue, look.color.alpha);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        return FALSE;
    }

    // Sets the font, and the colour if one is given, for the whole label; a NULL colour leaves the
    // theme's. The list takes over the attributes inserted into it, while the font attribute
    // copies the description, which is why that is freed here.
    static void ApplyFont(GtkWidget* label, const NSFont& font, const NSColor* color)
    {
        PangoAttrList* attrs = pango_attr_list_new();
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, font.family.c_str());
        pango_font_description_set_absolute_size(desc, font.pointSize * PANGO_SCALE);
        pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_attr_list_insert(attrs, pango_attr_font_desc_new(desc));
        pango_font_description_free(desc);
        if (color != nullptr)
            pango_attr_list_insert(attrs,
                                   pango_attr_foreground_new(static_cast<guint16>(color->red * 65535),
                                                             static_cast<guint16>(color->green * 65535),
                                                             static_cast<guint16>(color->blue * 65535)));
        gtk_label_set_attributes(GTK_LABEL(label), attrs);
        pango_attr_list_unref(attrs);
    }

    // The PNG's bytes scaled to the size; NULL when they cannot be read.
    static GdkPixbuf* Pixbuf(const std::string& data, int width, int height)
    {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader == nullptr)
            return nullptr;
        // The size has to be set before the first bytes are written, since the loader scales while
        // decoding. The picture is stretched to exactly this size, whatever its proportions.
        gdk_pixbuf_loader_set_size(loader, width, height);
        GdkPixbuf* pixbuf = nullptr;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The pixbuf belongs to the loader; the extra reference lets it outlive the loader,
            // and the caller must release it.
            pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
            if (pixbuf != nullptr)
                g_object_ref(pixbuf);
        } else {
            // A loader must be closed before its last reference goes, also after a failed write.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
        return pixbuf;
    }

    // Queues a redraw only when something differs, so syncing an unchanged window does not repaint
    // its texts.
    void SetText(GtkWidget* widget, TextLook look)
    {
        TextLook& now = texts_[widget];
        if (now.text == look.text && now.font == look.font && now.color == look.color &&
            now.alignment == look.alignment)
            return;
        now = std::move(look);
        gtk_widget_queue_draw(widget);
    }

    // Copies the view's values into its widget; plain containers match no branch. r is the frame
    // after rounding and may have a zero or negative size, which the image branch checks for.
    void update(NSView* view, ViewPeer& peer, const GdkRectangle& r)
    {
        GtkWidget* w = peer.widget;
        if (auto* button = dynamic_cast<NSButton*>(view)) {
            gtk_button_set_label(GTK_BUTTON(w), button->title().c_str());
            gtk_widget_set_sensitive(w, button->isEnabled());
            // This can emit "clicked", so update must run with syncing_ set.
            if (button->buttonType() == NSSwitchButton)
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), button->state() == NSOnState);
            // Fetched after the label is set, because GTK may build a new child for it, and the
            // font has to be applied to the current one.
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(w)); GTK_IS_LABEL(label))
                ApplyFont(label, button->font(), nullptr);
        } else if (auto* field = dynamic_cast<NSTextField*>(view)) {
            SetText(w, TextLook{field->stringValue(), field->font(), field->textColor(), field->alignment()});
        } else if (auto* text = dynamic_cast<NSTextView*>(view)) {
            SetText(w, TextLook{text->string(), text->font(), NSColor::blackColor(), text->alignment()});
        } else if (auto* imageView = dynamic_cast<NSImageView*>(view)) {
            auto image = imageView->image();
            // Decoding is costly, so it is repeated only when this key changes, for instance from
            // "a.png@16x16" to "a.png@32x32". No image gives an empty key, which differs from the
            // last one when an image was taken away and then clears the widget.
            std::string key =
                image ? image->path() + "@" + std::to_string(r.width) + "x" + std::to_string(r.height)
                      : std::string();
            if (key != peer.imageKey) {
                // Stored before decoding, so a picture that cannot be read is not tried again at
                // every sync.
                peer.imageKey = key;
                GdkPixbuf* pixbuf = nullptr;
                if (image && r.width > 0 && r.height > 0)
                    pixbuf = Pixbuf(image->data(), r.width, r.height);
                gtk_image_set_from_pixbuf(GTK_IMAGE(w), pixbuf);
                if (pixbuf != nullptr)
                    g_object_unref(pixbuf);
            }
        } else if (auto* bar = dynamic_cast<NSProgressIndicator*>(view)) {
            // A range from 0 to 200 with value 50 gives 0.25; an empty or reversed range shows no
            // progress instead of dividing by zero.
            double span = bar->maxValue() - bar->minValue();
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w),
                                          span > 0 ? (bar->doubleValue() - bar->minValue()) / span : 0);
        }
    }

    // Puts the view's peer into the container at the view's flipped frame
    // and brings it and its subviews' peers up to date.
    void syncView(NSView* view, GtkWidget* container, double containerHeight, NSPoint scroll)
    {
        ViewPeer& peer = ensurePeer(view);
        NSRect frame = view->frame();
        // The container's bounds origin is its scroll position. With an origin of y 20, a view at
        // y 50 with height 10 in a container 100 high moves to y 30, and its top edge lands at 60.
        frame.origin.x -= scroll.x;
        frame.origin.y -= scroll.y;
        GdkRectangle r = FlipToGtk(containerHeight, frame);
        GtkWidget* parent = gtk_widget_get_parent(peer.widget);
        // A view moved to another container takes its widget along; the backend's own reference
        // keeps it alive between the removal and the put.
        if (parent != container) {
            if (parent != nullptr)
                gtk_container_remove(GTK_CONTAINER(parent), peer.widget);
            gtk_fixed_put(GTK_FIXED(container), peer.widget, r.x, r.y);
        } else {
            gtk_fixed_move(GTK_FIXED(container), peer.widget, r.x, r.y);
        }
        // GTK reads -1 as "use the natural size", so sizes are kept at 1 or more.
        gtk_widget_set_size_request(peer.widget, std::max(r.width, 1), std::max(r.height, 1));
        update(view, peer, r);
        gtk_widget_set_visible(peer.widget, !view->isHidden());
        if (peer.inner != nullptr)
            syncChildren(view, peer.inner);
    }

    // Places the subviews first, then removes widgets that no longer belong to one. A removed
    // widget stays in peers_ until its view is destroyed, so adding the view again reuses it.
    void syncChildren(NSView* view, GtkWidget* fixed)
    {
        std::set<GtkWidget*> wanted;
        for (const auto& sub : view->subviews()) {
            // Subviews are flipped within this view's height and shifted by its bounds origin, so
            // each level of the tree converts against its direct container.
            syncView(sub.get(), fixed, view->frame().size.height, view->bounds().origin);
            wanted.insert(peers_[sub.get()].widget);
        }
        GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
        for (GList* c = children; c != nullptr; c = c->next)
            if (wanted.count(GTK_WIDGET(c->data)) == 0)
                gtk_container_remove(GTK_CONTAINER(fixed), GTK_WIDGET(c->data));
        g_list_free(children);
    }

    void sync(NSWindow* window)
    {
        auto it = windows_.find(window);
        if (it == windows_.end())
            return;
        // Stays set for the whole walk, so that neither windowChanged nor OnButton answers to what
        // is written here.
        syncing_ = true;
        WindowPeer& peer = it->second;
        gtk_window_set_title(GTK_WINDOW(peer.window), window->title().c_str());
        NSRect frame = window->frame();
        // Windows are flipped against the screen: one at y 100 with height 300 on a screen 900
        // high has its top at 500.
        GdkRectangle r = FlipToGtk(screenSize().height, frame);
        // A window that cannot be resized by the user takes its size from what its content
        // requests, so the root carries the size.
        gtk_widget_set_size_request(peer.root, r.width, r.height);
        gtk_window_resize(GTK_WINDOW(peer.window), r.width, r.height);
        gtk_window_move(GTK_WINDOW(peer.window), r.x, r.y);
        syncChildren(window->contentView(), peer.root);
        syncing_ = false;
    }

    // An action may have changed more windows than the one clicked in. Hidden ones are skipped;
    // windowShown syncs them when they return.
    void syncAll()
    {
        for (auto& [window, peer] : windows_)
            if (window->isVisible())
                sync(window);
    }

    std::map<NSWindow*, WindowPeer> windows_;
    std::map<NSView*, ViewPeer> peers_;
    // The reverse of peers_, for signal handlers that are given just the widget. Both get their
    // entries in ensurePeer and lose them in viewDestroyed.
    std::map<GtkWidget*, NSView*> owners_;
    std::map<GtkWidget*, TextLook> texts_;
    std::set<NSWindow*> dirty_;
    guint idle_ = 0;
    bool syncing_ = false;
    bool stopped_ = false;
    bool painted_ = false;
};

} // namespace

// Unlike gtk_init, gtk_init_check returns when no display can be opened instead of ending the
// program, which lets the caller fall back on the headless backend.
std::unique_ptr<AppKitBackend> AppKitMakeGtkBackend(int* argc, char*** argv)
{
    if (!gtk_init_check(argc, argv))
        return nullptr;
    return std::make_unique<GtkBackend>();
}
