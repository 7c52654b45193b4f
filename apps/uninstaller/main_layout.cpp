/*
 * Builds the wizard's window from a table: each row becomes a view that is styled, attached to the
 * window, to an earlier view or to the controller's top-level list, and then stored in a
 * controller outlet. After the rows, LoadMainLayout sets up scrolling, the progress range and the
 * button actions, then the menus and the application's delegate. Waking the controller comes last,
 * at once or by a later WakeMainLayout call, so that its outlets are in place by then.
 */
#include "uninstaller/main_layout.h"

#include <map>
#include <type_traits>

namespace {

// Makes the function for a row's connect field. The type to cast to comes from the controller's
// member itself, so a row whose kind does not fit its outlet stores null and not a mistyped
// pointer.
#define OUTLET(name)                                                                                         \
    [](Uninsta_MainWin_Ctrl& c, NSView* v) {                                                                 \
        c.name = dynamic_cast<std::remove_reference_t<decltype(c.name)>>(v);                                 \
    }

// A flexible lower margin keeps a view at its distance from the parent's top edge; kFill instead
// lets it grow with the parent in both directions.
constexpr unsigned kTop = NSViewMinYMargin;
constexpr unsigned kFill = NSViewWidthSizable | NSViewHeightSizable;
constexpr NSTextAlignment kLeft = NSLeftTextAlignment;

// Window content 620 x 420: the side bar on the left, the main title above
// the content box on the right, the buttons below it. Pages are 410 x 288.
// clang-format off
const LayoutRow kRows[] = {
    // outlet, parent, kind, frame, font size, bold, autoresizing, alignment, flags, connect
    {"introImageView", "", LayoutKind::Image, {{18, 339}, {12, 12}}, 0, false, kTop, kLeft, 0, OUTLET(introImageView)},
    {"introLabel", "", LayoutKind::TextField, {{36, 336}, {128, 18}}, 13, true, kTop, kLeft, kLayoutGreyText,
     OUTLET(introLabel)},
    {"questionImageView", "", LayoutKind::Image, {{18, 314}, {12, 12}}, 0, false, kTop, kLeft, 0,
     OUTLET(questionImageView)},
    {"questionLabel", "", LayoutKind::TextField, {{36, 311}, {128, 18}}, 13, false, kTop, kLeft, kLayoutGreyText,
     OUTLET(questionLabel)},
    {"uninstallImageView", "", LayoutKind::Image, {{18, 289}, {12, 12}}, 0, false, kTop, kLeft, 0,
     OUTLET(uninstallImageView)},
    {"uninstallLabel", "", LayoutKind::TextField, {{36, 286}, {128, 18}}, 13, false, kTop, kLeft,
     kLayoutGreyText, OUTLET(uninstallLabel)},
    {"summaryImageView", "", LayoutKind::Image, {{18, 264}, {12, 12}}, 0, false, kTop, kLeft, 0,
     OUTLET(summaryImageView)},
    {"summaryLabel", "", LayoutKind::TextField, {{36, 261}, {128, 18}}, 13, false, kTop, kLeft, kLayoutGreyText,
     OUTLET(summaryLabel)},
    {"main_title", "", LayoutKind::FitField, {{180, 380}, {420, 20}}, 15, true, kTop, kLeft, 0, OUTLET(main_title)},
    {"contentBox", "", LayoutKind::Box, {{170, 60}, {430, 308}}, 0, false, kFill, kLeft, 0, OUTLET(contentBox)},
    {"main_view", "contentBox", LayoutKind::View, {{10, 10}, {410, 288}}, 0, false, kFill, kLeft, 0,
     OUTLET(main_view)},
    {"previousButton", "", LayoutKind::Button, {{398, 14}, {104, 32}}, 13, false, 0, NSCenterTextAlignment, 0,
     OUTLET(previousButton)},
    {"continueButton", "", LayoutKind::Button, {{506, 14}, {100, 32}}, 13, false, 0, NSCenterTextAlignment,
     kLayoutDefaultButton, OUTLET(continueButton)},

    // Page 1.
    {"introView", nullptr, LayoutKind::View, {{0, 0}, {410, 288}}, 0, false, kFill, kLeft, 0, OUTLET(introView)},
    {"introTitle", "introView", LayoutKind::TextField, {{8, 264}, {394, 18}}, 13, true, kTop, kLeft, 0,
     OUTLET(introTitle)},
    {"introInfo", "introView", LayoutKind::FitField, {{8, 250}, {394, 14}}, 12, false, kTop, kLeft, 0,
     OUTLET(introInfo)},
    {"introWarningTitle", "introView", LayoutKind::TextField, {{8, 214}, {394, 18}}, 13, true, kTop, kLeft, 0,
     OUTLET(introWarningTitle)},
    {"introWarningInfo", "introView", LayoutKind::TextField, {{8, 130}, {394, 80}}, 12, false, kTop, kLeft, 0,
     OUTLET(introWarningInfo)},

    // Page 2: the questionnaire's scroll view and its document.
    {"questionView", nullptr, LayoutKind::ScrollView, {{0, 0}, {410, 288}}, 0, false, kFill, kLeft, 0,
     OUTLET(questionView)},
    {"questionDocumentView", "questionView", LayoutKind::View, {{0, 0}, {410, 288}}, 0, false, 0, kLeft, 0,
     OUTLET(questionDocumentView)},
    {"questionTitle", "questionDocumentView", LayoutKind::FitField, {{17, 257}, {365, 14}}, 11, true, 0, kLeft, 0,
     OUTLET(questionTitle)},
    // Page 2's reasons fill the document; its text view stays out of sight.
    {"scroll_view", "questionDocumentView", LayoutKind::ScrollView, {{17, 8}, {376, 56}}, 0, false, 0, kLeft,
     kLayoutHidden, OUTLET(scroll_view)},
    {"otherDataText", "scroll_view", LayoutKind::TextView, {{0, 0}, {376, 56}}, 11, false, 0, kLeft, 0,
     OUTLET(otherDataText)},

    // Page 3.
    {"uninstallView", nullptr, LayoutKind::View, {{0, 0}, {410, 288}}, 0, false, kFill, kLeft, 0,
     OUTLET(uninstallView)},
    {"uninstallTitle", "uninstallView", LayoutKind::TextField, {{8, 250}, {394, 18}}, 13, true, kTop, kLeft, 0,
     OUTLET(uninstallTitle)},
    {"progressLabel", "uninstallView", LayoutKind::TextField, {{8, 160}, {394, 16}}, 12, false, kTop, kLeft, 0,
     OUTLET(progressLabel)},
    {"progressBar", "uninstallView", LayoutKind::Progress, {{8, 136}, {394, 16}}, 0, false, kTop, kLeft, 0,
     OUTLET(progressBar)},

    // Page 4.
    {"summaryView", nullptr, LayoutKind::View, {{0, 0}, {410, 288}}, 0, false, kFill, kLeft, 0,
     OUTLET(summaryView)},
    {"summaryImage", "summaryView", LayoutKind::Image, {{8, 232}, {48, 48}}, 0, false, kTop, kLeft, 0,
     OUTLET(summaryImage)},
    {"summaryTitle", "summaryView", LayoutKind::FitField, {{66, 251}, {336, 29}}, 18, true, kTop, kLeft, 0,
     OUTLET(summaryTitle)},
    {"summaryInfoText", "summaryView", LayoutKind::TextField, {{66, 171}, {336, 72}}, 12, false, kTop, kLeft, 0,
     OUTLET(summaryInfoText)},
    {"summaryRestartText", "summaryView", LayoutKind::TextField, {{66, 126}, {336, 45}}, 12, false, kTop, kLeft,
     0, OUTLET(summaryRestartText)},
};
// clang-format on

#undef OUTLET

// Chooses the class and sets the frame only; fonts, flags and resizing are left to Style, which
// must run afterwards.
std::shared_ptr<NSView> Make(const LayoutRow& row)
{
    switch (row.kind) {
    case LayoutKind::Box:
        return std::make_shared<NSBox>(row.frame);
    case LayoutKind::ScrollView:
        return std::make_shared<NSScrollView>(row.frame);
    case LayoutKind::TextField:
        return std::make_shared<NSTextField>(row.frame);
    case LayoutKind::FitField:
        return std::make_shared<QSTextField>(row.frame);
    case LayoutKind::Button:
    // Push buttons and switches are one class and differ only in the button type set here.
    case LayoutKind::Switch: {
        auto button = std::make_shared<NSButton>(row.frame);
        button->setButtonType(row.kind == LayoutKind::Switch ? NSSwitchButton : NSMomentaryLightButton);
        return button;
    }
    case LayoutKind::Image:
        return std::make_shared<NSImageView>(row.frame);
    case LayoutKind::Progress:
        return std::make_shared<NSProgressIndicator>(row.frame);
    case LayoutKind::TextView:
        return std::make_shared<NSTextView>(row.frame);
    // Takes LayoutKind::View and any kind without a case of its own.
    default:
        return std::make_shared<NSView>(row.frame);
    }
}

// Goes by the view's class rather than the row's kind, so one view can pass through several
// blocks: a text field gets font and alignment as a control, then its label settings as a field.
void Style(const LayoutRow& row, NSView* view)
{
    view->setAutoresizingMask(row.autoresizing);
    if (row.flags & kLayoutHidden)
        view->setHidden(true);
    // Made for size 0 as well, but not applied then: both uses below test fontSize > 0, so images
    // and boxes keep their defaults.
    NSFont font =
        row.bold ? NSFont::boldSystemFontOfSize(row.fontSize) : NSFont::systemFontOfSize(row.fontSize);
    if (auto* control = dynamic_cast<NSControl*>(view)) {
        if (row.fontSize > 0)
            control->setFont(font);
        control->setAlignment(row.alignment);
    }
    if (auto* field = dynamic_cast<NSTextField*>(view)) {
        // Text fields serve purely as labels here, without editing, selection, frame or
        // background.
        field->setEditable(false);
        field->setSelectable(false);
        field->setBordered(false);
        field->setDrawsBackground(false);
        if (row.flags & kLayoutGreyText)
            field->setTextColor(NSColor::disabledControlTextColor());
    }
    // The carriage return lets the Return key press the button; in the table only continueButton
    // has this flag.
    if (auto* button = dynamic_cast<NSButton*>(view); button && (row.flags & kLayoutDefaultButton))
        button->setKeyEquivalent("\r");
    // A text view is not a control, so the block above has not given it the font.
    if (auto* text = dynamic_cast<NSTextView*>(view); text && row.fontSize > 0)
        text->setFont(font);
}

// Pairs a menu title with the controller's setter for that item, so that one lambda can fill both
// menus.
struct MenuRow
{
    const char* title;
    void (Uninsta_MainWin_Ctrl::*setOutlet)(std::shared_ptr<NSMenuItem>);
};

} // namespace

std::span<const LayoutRow> MainLayoutRows()
{
    // The span refers to a static table and stays valid after the call.
    return kRows;
}

NSSize MainLayoutWindowSize()
{
    // The row frames are laid out for this size: continueButton ends at x = 506 + 100 = 606 and
    // contentBox at 170 + 430 = 600, both within 620. Changing it means changing the frames too.
    return NSMakeSize(620, 420);
}

// The caller must keep the returned layout while the application runs: it owns the window, the
// controller and the main menu, to which the links made here are partly plain pointers. With
// `wake` false everything is connected, but awakeFromNib has not been called.
MainLayout LoadMainLayout(NSApplication* app, bool wake)
{
    MainLayout layout;
    NSSize size = MainLayoutWindowSize();
    layout.window = std::make_shared<NSWindow>(NSMakeRect(0, 0, size.width, size.height));
    // Equal minimum and maximum sizes fix the window at the size the rows were laid out for.
    layout.window->setMinSize(size);
    layout.window->setMaxSize(size);
    layout.controller = std::make_shared<Uninsta_MainWin_Ctrl>();
    Uninsta_MainWin_Ctrl& c = *layout.controller;
    c.setWindow(layout.window.get());

    // Finds a parent by its outlet name. A parent's row must therefore stand before those of its
    // children, and the outlet names must be unique, or a later row would replace an earlier view
    // here.
    std::map<std::string, std::shared_ptr<NSView>> views;
    for (const LayoutRow& row : kRows) {
        auto view = Make(row);
        Style(row, view.get());
        // A null parent marks a page, such as introView, which is attached to nothing yet;
        // topLevelViews keeps it alive once the map is gone. An empty name means the window's
        // content view, any other name an earlier row.
        if (row.parent == nullptr) {
            c.topLevelViews.push_back(view);
        } else if (*row.parent == '\0') {
            layout.window->contentView()->addSubview(view);
        } else {
            // at() throws for a parent that has not been built, so a misspelt or misplaced row
            // stops the loading.
            NSView* parent = views.at(row.parent).get();
            // A scroll view shows a single document, so its child is set, not added:
            // questionDocumentView in questionView, otherDataText in scroll_view. A second child
            // row would replace the first.
            if (auto* scroll = dynamic_cast<NSScrollView*>(parent))
                scroll->setDocumentView(view);
            else
                parent->addSubview(view);
        }
        // Outlets do not own their views; these live on through their parent or topLevelViews
        // after the map ends with this function.
        row.connect(c, view.get());
        views[row.outlet] = view;
    }
    // From here on outlets are used without a null test, so the table must have rows of fitting
    // kinds for questionView, scroll_view, progressBar and both buttons.
    c.questionView->setHasVerticalScroller(true);
    c.questionView->setAutohidesScrollers(true);
    c.questionView->setHasHorizontalScroller(false);
    c.questionView->setBorderType(NSNoBorder);
    c.scroll_view->setBorderType(NSBezelBorder);
    // Leaves the starting geometry with the controller; the frame is the row's {{17, 8}, {376,
    // 56}}.
    c.scroll_view_frame = c.scroll_view->frame();
    c.scroll_view_bounds = c.scroll_view->bounds();
    c.progressBar->setMinValue(0);
    c.progressBar->setMaxValue(100);
    // The actions capture a pointer to the controller object itself, which the returned layout
    // keeps alive; capturing the local `layout` by reference would leave them dangling.
    Uninsta_MainWin_Ctrl* controller = &c;
    c.continueButton->setAction([controller](NSObject* sender) { controller->button_clicked(sender); });
    c.previousButton->setAction([controller](NSObject* sender) { controller->button_clicked(sender); });

    // The application menu and the Edit menu.
    layout.mainMenu = std::make_shared<NSMenu>("MainMenu");
    auto appMenu = std::make_shared<NSMenu>("Uninstaller");
    auto edit = std::make_shared<NSMenu>("Edit");
    const MenuRow appItems[] = {{"Hide", &Uninsta_MainWin_Ctrl::setMenuUninstHideUninst},
                                {"Hide Others", &Uninsta_MainWin_Ctrl::setMenuUninstHideOthers},
                                {"Show All", &Uninsta_MainWin_Ctrl::setMenuUninstShowAll}};
    const MenuRow editItems[] = {{"Undo", &Uninsta_MainWin_Ctrl::setMenuEditUndo},
                                 {"Redo", &Uninsta_MainWin_Ctrl::setMenuEditRedo},
                                 {"Cut", &Uninsta_MainWin_Ctrl::setMenuEditCut},
                                 {"Copy", &Uninsta_MainWin_Ctrl::setMenuEditCopy},
                                 {"Paste", &Uninsta_MainWin_Ctrl::setMenuEditPaste},
                                 {"Delete", &Uninsta_MainWin_Ctrl::setMenuEditDelete},
                                 {"Select All", &Uninsta_MainWin_Ctrl::setMenuEditSelectAll}};
    auto connect = [&c](NSMenu& menu, const MenuRow& row) {
        auto item = std::make_shared<NSMenuItem>(row.title);
        // The menu takes its share of the item before the next line moves the pointer away; in
        // reverse order it would receive an empty one.
        menu.addItem(item);
        (c.*row.setOutlet)(std::move(item));
    };
    for (const MenuRow& row : appItems)
        connect(*appMenu, row);
    for (const MenuRow& row : editItems)
        connect(*edit, row);
    // A menu bar holds items, not menus, so each menu hangs below an item with the same title.
    // addItem hands back the item on which setSubmenu is called.
    layout.mainMenu->addItem(std::make_shared<NSMenuItem>("Uninstaller"))->setSubmenu(appMenu);
    layout.mainMenu->addItem(std::make_shared<NSMenuItem>("Edit"))->setSubmenu(edit);
    c.mainMenu = layout.mainMenu.get();
    c.setMenuEdit(edit);
    app->setMainMenu(layout.mainMenu);
    app->setDelegate(&c);
    // Has to stay behind everything above, so that awakeFromNib finds views, menus and delegate
    // set.
    if (wake)
        WakeMainLayout(layout);
    return layout;
}

// Meant for a layout loaded with `wake` false; with true, awakeFromNib has already run and this
// would run it again.
void WakeMainLayout(MainLayout& layout)
{
    layout.controller->awakeFromNib();
}
