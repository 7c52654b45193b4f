/*
 * Drives the four-page uninstall wizard: introduction, questionnaire, removal and summary.
 * awakeFromNib finds the folder the wizard runs from, fills in the texts and opens page 1; from
 * then on a button click changes view_current_id and changeView sets up the window from it.
 * Opening page 3 runs the step programs inside changeView, on the calling thread, and ends by
 * calling the Continue handler itself, so page 4 opens from within that call. The outcome reaches
 * page 4 through hasLastError and lastError, and questionaryEnabled decides whether page 2 is part
 * of the path.
 */
#include "uninstaller/uninstaller_main.h"

#include "base/abort.h"
#include "mac/ns_log.h"
#include "runtime/error_texts.h"
#include "runtime/localization.h"
#include "steps/step_log_file.h"
#include "uninstaller/questionary.h"
#include "uninstaller/runtime_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSource = "Src/misc/pkg/Mac/uninstaller/uninstaller/Uninstaller_Main";

// The whole string, key, bar and text, is handed to the localisation. kTitlePage3 and
// kSummaryBadText are printf formats for FormatOne and must keep exactly one %s; the other texts
// are not used as formats.
const char* const kWindowTitle = "IDUS_INSTALL_WINDOW_TITLE|${ProductName} Setup";
const char* const kButtonContinue = "IDUS_UNINSTALL_BUTTON1|Continue";
const char* const kButtonBack = "IDUS_UNINSTALL_BUTTON2|Go Back";
const char* const kButtonUninstall = "IDUS_UNINSTALL_BUTTON3|Uninstall";
const char* const kButtonClose = "IDUS_UNINSTALL_BUTTON4|Close";
const char* const kMarkIntro = "IDUS_UNINSTALL_MARK_INTRO|Introduction";
const char* const kMarkQuestionnaire = "IDUS_UNINSTALL_MARK_QUESTIONNAIRE|Questionnaire";
const char* const kMarkUninstall = "IDUS_UNINSTALL_MARK_UNINSTALL|Uninstallation";
const char* const kMarkSummary = "IDUS_UNINSTALL_MARK_SUMMARY|Summary";
const char* const kTitlePage1 = "IDUS_INSTALL_WELCOME_TEXT_TITLE|Welcome to ${ProductName} Setup";
const char* const kIntroInfo = "IDUS_INSTALL_WELCOME_TEXT_UNINSTALL|The Setup Wizard allows you to uninstall "
                               "${ProductNameShort} from your "
                               "computer.";
const char* const kIntroWarningTitle = "IDUS_INSTALL_WELCOME_WARN_TITLE|Warning!";
const char* const kIntroWarningInfo =
    "IDUS_UNINSTALL_WARNING_DESCRIPTION|Uninstalling ${ProductNameShort} will expose your system to risk. "
    "The "
    "antivirus software helps protect your computer against viruses and other security threats.";
const char* const kUninstallTitle = "IDUS_UNINSTALL_PROGRESS_TITLE|Uninstalling ${ProductName}";
const char* const kTitlePage2 = "IDUS_UNINSTALL_QUESTIONNAIRE_TITLE|Questionnaire";
const char* const kQuestionTitle = "IDUS_UNINSTALL_QT_LABEL|Why are you uninstalling ${ProductNameShort}?";
const char* const kTitlePage3 = "IDUS_UNINSTALL_UNINSTALL_TITLE|Uninstalling %s";
const char* const kAppName = "IDUS_APP_NAME_TC|${ProductName}";
const char* const kTitlePage4Ok = "IDUS_UNINSTALL_SUMMARY_OK_TITLE|Uninstallation completed successfully.";
const char* const kTitlePage4Fail = "IDUS_UNINSTALL_SUMMARY_FAIL_TITLE|Uninstallation completed with error.";
const char* const kSummaryTitleOk = "IDUS_UNINSTALL_SUMMARY_OK_TITLE_TC|Uninstall Succeeded.";
const char* const kSummaryTitleBad = "IDUS_UNINSTALL_SUMMARY_BAD_TITLE_TC|Uninstall Failed";
const char* const kSummaryOkText =
    "IDUS_UNINSTALL_SUMMARY_OK_TEXT|The software was successfully uninstalled.";
const char* const kSummaryBadText =
    "IDUS_UNINSTALL_SUMMARY_BAD_TEXT|The following uninstall step failed: %s. "
    "Contact the software manufacturer for assistance.";
const char* const kSummaryRestartText = "IDUS_UNINSTALL_SUMMARY_RESTART_TEXT|A computer restart is required "
                                        "for the changes to take effect. Click "
                                        "Close to exit the Setup Wizard and restart the computer.";
const char* const kMenuHide = "IDUS_MENU_HIDE_QAL32|Hide ${ProductName}";
const char* const kMenuHideOthers = "IDUS_MENU_HIDE_OTHERS|Hide Others";
const char* const kMenuShowAll = "IDUS_MENU_SHOW_ALL|Show All";
const char* const kMenuEdit = "IDUS_MENU_EDIT|Edit";
const char* const kMenuUndo = "IDUS_MENU_UNDO|Undo";
const char* const kMenuRedo = "IDUS_MENU_REDO|Redo";
const char* const kMenuCut = "IDUS_MENU_CUT|Cut";
const char* const kMenuCopy = "IDUS_MENU_COPY|Copy";
const char* const kMenuPaste = "IDUS_MENU_PASTE|Paste";
const char* const kMenuDelete = "IDUS_MENU_DELETE|Delete";
const char* const kMenuSelectAll = "IDUS_MENU_SELECT_ALL|Select All";

const char* const kImageOk = "green_check.PNG";
const char* const kImageFailed = "warning.PNG";
const char* const kImageVisited = "grey_circle.PNG";
const char* const kImageCurrent = "blue_circle.PNG";

// Page 2: a reason wider than this takes two lines.
constexpr double kReasonWidth = 365;

// The localised text as UTF-8.
std::string L(const char* keyText)
{
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, keyText, kCFStringEncodingUTF8);
    CFStringRef text = LocalizedCFString(key);
    std::string out;
    if (text != nullptr) {
        // CFStringGetLength counts UTF-16 units, and one unit takes at most 3 bytes in UTF-8, so
        // 10 units get 31 bytes with the terminator. A pair of units takes 4 bytes, less than the
        // 6 reserved.
        std::string buffer(static_cast<size_t>(CFStringGetLength(text)) * 3 + 1, '\0');
        if (CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(buffer.size()),
                               kCFStringEncodingUTF8))
            out = buffer.c_str();
    }
    CFRelease(key);
    return out;
}

// The localised text used as a printf format with one text argument; the
// localisation keeps only translations with the default's conversions.
std::string FormatOne(const char* keyText, const char* argument, size_t limit)
{
    std::string format = L(keyText);
    std::string out(limit, '\0');
    int n = snprintf(out.data(), limit, format.c_str(), argument);
    // snprintf returns the length it wanted, not the length it wrote: with a limit of 2048 a text
    // of 3000 bytes is cut to 2047. A format error gives an empty string. The limit must be above
    // 0.
    out.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), limit - 1));
    return out;
}

void MoveDown(NSView* view, double by)
{
    if (view == nullptr)
        return;
    NSRect f = view->frame();
    // The y axis points up, so a smaller origin moves the view down.
    f.origin.y -= by;
    view->setFrame(f);
}

} // namespace

std::string PkgMountPoint(const char* executablePath)
{
    NSLog("Bundle exec path: %s", executablePath != nullptr ? executablePath : "(null)");
    // A std::string must not be built from a null pointer, so a null path has to end here.
    if (executablePath == nullptr)
        ExitCheck(kSource, 709, -34);
    std::string path = executablePath;
    struct stat st;
    // lstat and not stat, so that a link is seen as a link and its target can be read below.
    if (lstat(path.c_str(), &st) != 0) {
        NSLog("ERROR: stat failed! err='%s'\n", ErrnoText(errno));
        ExitCheck(kSource, 713, -31);
    }
    if (S_ISDIR(st.st_mode)) {
        NSLog("Exec path is directory");
    } else if (S_ISREG(st.st_mode)) {
        NSLog("Exec path is file");
    } else if (S_ISLNK(st.st_mode)) {
        NSLog("Exec path is symlink");
        char target[1024] = {};
        // One byte stays for the terminator; a target that fills the rest
        // may have been cut and is refused.
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        // Up to 1023 bytes are asked for, so a result of exactly 1023 may be a cut target; the
        // longest one accepted has 1022 bytes. The zeroed array supplies the terminator.
        if (n < 0 || n == static_cast<ssize_t>(sizeof target - 1)) {
            NSLog("ERROR: reading symlink '%s' failed, err= %s", path.c_str(),
                  ErrnoText(n < 0 ? errno : ENAMETOOLONG));
            ExitCheck(kSource, 719, -33);
        }
        path = target;
    } else {
        NSLog("ERROR: unknown bundle Exec path: '%s'", path.c_str());
        ExitCheck(kSource, 735, -32);
    }
    // Cuts at the first match:
    // "/Applications/X.app/Resources/Uninstaller.app/Contents/MacOS/Uninstaller" gives
    // "/Applications/X.app/Resources". The step programs are later looked up in Uninstaller.app
    // below this folder.
    size_t at = path.find("/Uninstaller.app");
    if (at == std::string::npos) {
        NSLog("ERROR: '/Uninstaller.app' not found in Exec path '%s'!\n", path.c_str());
        ExitCheck(kSource, 741, -30);
    }
    return path.substr(0, at);
}

Uninsta_MainWin_Ctrl::Uninsta_MainWin_Ctrl()
{
    // awakeFromNib uses executablePathHook and stepLogPath, so a replacement for either has to be
    // set before it runs.
    executablePathHook = [] { return NSBundle::mainExecutablePath(); };
    sleepHook = [](int ms) { usleep(static_cast<useconds_t>(ms) * 1000); };
    stepLogPath = kUninstallLogPath;
    NSApplication::sharedApplication()->activateIgnoringOtherApps(true);
}

Uninsta_MainWin_Ctrl::~Uninsta_MainWin_Ctrl()
{
    NSLog("%-20s 0x%8s  class: %s\n", "dealloc:", description().c_str(), className());
}

bool Uninsta_MainWin_Ctrl::applicationShouldTerminateAfterLastWindowClosed(NSObject*)
{
    // closeApplication only closes the window; this answer is what then ends the program.
    return true;
}

void Uninsta_MainWin_Ctrl::applicationDidFinishLaunching(NSObject*) {}

void Uninsta_MainWin_Ctrl::awakeFromNib()
{
    setPkgMountPoint();
    // Kept before a page changes the layout: fitMainTitle goes back to this title frame each time
    // it measures a title.
    mainTitleDefFrame = main_title != nullptr ? main_title->frame() : NSZeroRect;
    contentBoxDefFrame = contentBox != nullptr ? contentBox->frame() : NSZeroRect;
    progressLabel->setStringValue("");

    // The step programs only append to the step log: it starts empty. The
    // safe opener refuses a link or anything but a regular file there.
    int fd = OpenRegularForWrite(stepLogPath.c_str(), O_TRUNC);
    if (fd >= 0)
        ::close(fd);
    sync();

    if (!getStringIntialized) {
        // Compares the first 13 characters, the length of "/Applications". A wizard started from
        // elsewhere, such as a mounted volume, loads the product data from its own folder, and
        // does so before the first text is looked up below.
        if (mountFolder.compare(0, 13, "/Applications") != 0)
            UninstallerRuntime.loadBundleProductInfo(mountFolder.c_str());
        getStringIntialized = true;
    }

    initLabels();
    initQuestionary();
    // The texts and questionaryEnabled must be ready by now, because changeView sets the buttons
    // and marks from them.
    view_current_id = 1;
    changeView();

    const std::pair<std::shared_ptr<NSMenuItem>, const char*> items[] = {
        {menuUninstHideUninst(), kMenuHide}, {menuUninstHideOthers(), kMenuHideOthers},
        {menuUninstShowAll(), kMenuShowAll}, {menuEditUndo(), kMenuUndo},
        {menuEditRedo(), kMenuRedo},         {menuEditCut(), kMenuCut},
        {menuEditCopy(), kMenuCopy},         {menuEditPaste(), kMenuPaste},
        {menuEditDelete(), kMenuDelete},     {menuEditSelectAll(), kMenuSelectAll},
    };
    for (const auto& [item, text] : items)
        if (item != nullptr)
            item->setTitle(L(text));
    if (std::shared_ptr<NSMenu> edit = menuEdit())
        edit->setTitle(L(kMenuEdit));

    window()->center();
    window()->makeKeyAndOrderFront(this);
}

void Uninsta_MainWin_Ctrl::setPkgMountPoint()
{
    mountFolder.clear();
    std::string exec = executablePathHook();
    // An empty path is passed on as null, so PkgMountPoint reports it as a missing path and not as
    // a failed lstat.
    mountFolder = PkgMountPoint(exec.empty() ? nullptr : exec.c_str());
}

void Uninsta_MainWin_Ctrl::scroll2top(NSScrollView* view, int height)
{
    NSClipView* clip = view->contentView();
    // The y axis points up, so the top is the highest offset: a document 500 high in a clip view
    // of 200 scrolls to y 300.
    clip->scrollToPoint(NSMakePoint(0, static_cast<int>(height - clip->frame().size.height)));
    view->reflectScrolledClipView(clip);
}

void Uninsta_MainWin_Ctrl::initQuestionary()
{
    // The questionnaire is shown only if its set-up succeeds and it is switched on. Otherwise its
    // mark and the Go Back button are hidden, and the Uninstallation and Summary marks move up to
    // close the gap, 25 points apart.
    questionaryEnabled = QuestionaryInit() == 0 && QuestionaryEnabled();
    if (!questionaryEnabled) {
        questionLabel->setHidden(true);
        questionImageView->setHidden(true);
        previousButton->setHidden(true);
        NSRect mark2 = questionLabel->frame();
        NSRect image2 = questionImageView->frame();
        uninstallLabel->setFrameOrigin(NSMakePoint(uninstallLabel->frame().origin.x, mark2.origin.y));
        uninstallImageView->setFrameOrigin(
            NSMakePoint(uninstallImageView->frame().origin.x, image2.origin.y));
        summaryLabel->setFrameOrigin(NSMakePoint(summaryLabel->frame().origin.x, mark2.origin.y - 25));
        summaryImageView->setFrameOrigin(
            NSMakePoint(summaryImageView->frame().origin.x, image2.origin.y - 25));
        return;
    }

    // The layout gives questionView its self-hiding vertical scroller.
    const NSFont font = NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSSmallControlSize));
    selectedValuesCount = 0;
    questionaryReasonCount = static_cast<int>(QuestionaryReasonCount());

    questionTitle->setStringValueWithFit(L(kQuestionTitle),
                                         static_cast<int>(questionTitle->frame().size.height));
    const double titleHeight = questionTitle->frame().size.height;
    NSLog("question Title: frame : %f", titleHeight);

    std::vector<std::string> texts;
    std::vector<bool> twoLines;
    // Adds up the height of the content: with a title of 17, three short reasons and one long one
    // it is 17 + 34 + 3 * 22 + 40 = 157. The same 22 and 40 must be used when the rows are placed
    // below.
    double height = titleHeight + 34;
    for (int i = 0; i < questionaryReasonCount; ++i) {
        // A missing text becomes an empty row, so that a row's position stays equal to its reason
        // number.
        const char* text = QuestionaryReasonText(static_cast<uint8_t>(i));
        texts.emplace_back(text != nullptr ? text : "");
        twoLines.push_back(MeasureText(texts.back(), font, 0).width > kReasonWidth);
        height += twoLines.back() ? 40 : 22;
    }
    // The document is at least as high as the visible area; a shorter one would leave the rows at
    // the bottom, since y counts from there.
    height = std::max(height, questionView->frame().size.height);
    questionDocumentView->setFrameSize(NSMakeSize(questionDocumentView->frame().size.width, height));
    const double titleY = height - (titleHeight + 17);
    questionTitle->setFrameOrigin(NSMakePoint(17, titleY));

    Uninsta_MainWin_Ctrl* self = this;
    // Rows are placed from the top down. With a height of 300 and a title of 17 the title sits at
    // y 266 and the first box at y 232.
    double y = titleY - 34;
    for (int i = 0; i < questionaryReasonCount; ++i) {
        auto box = std::make_shared<NSButton>(NSMakeRect(17, y, 382, 18));
        box->setButtonType(NSSwitchButton);
        box->setTitle("");
        box->setAutoresizingMask(NSViewMaxXMargin | NSViewMinYMargin);
        box->setAction([self](NSObject* sender) { self->questionCheckBoxOnClick(sender); });
        const double labelHeight = twoLines[i] ? 36 : 18;
        // The label's top edge stays at y + 16 for both sizes: a single line starts at y - 2 and
        // is 18 high, a double one starts at y - 20 and is 36 high.
        auto label = std::make_shared<NSTextField>(
            NSMakeRect(37, y - 2 - (labelHeight - 18), kReasonWidth, labelHeight));
        label->setEditable(false);
        label->setSelectable(false);
        label->setBordered(false);
        label->setDrawsBackground(false);
        label->setFont(font);
        label->setStringValue(texts[i]);
        questionDocumentView->addSubview(box);
        questionDocumentView->addSubview(label);
        // These are plain pointers, and the local shared pointers end with this round, so they are
        // valid only while questionDocumentView keeps the box and label.
        questionaryCheckBox.push_back(box.get());
        questionaryCheckBoxLabel.push_back(label.get());
        y -= twoLines[i] ? 40 : 22;
    }
    scroll2top(questionView, static_cast<int>(height));
}

void Uninsta_MainWin_Ctrl::questionCheckBoxOnClick(NSObject* sender)
{
    auto* box = dynamic_cast<NSButton*>(sender);
    // The button has already changed its state when the action runs, so On means the box was just
    // ticked. The count decides whether page 2 lets the user go on.
    selectedValuesCount += box != nullptr && box->state() == NSOnState ? 1 : -1;
    setButtons();
}

void Uninsta_MainWin_Ctrl::sendQuestionaryData()
{
    QuestionaryReadUserName();
    int found = 0;
    // The box index is the reason number. The loop stops once all ticked boxes are found: with
    // boxes 1 and 3 of five ticked, it ends after index 3.
    for (size_t i = 0; i < questionaryCheckBox.size() && i < static_cast<size_t>(questionaryReasonCount) &&
                       found < selectedValuesCount;
         ++i) {
        if (questionaryCheckBox[i]->state() == NSOnState) {
            QuestionaryAddReason(static_cast<uint8_t>(i));
            ++found;
        }
    }
    // Emptied so that a further call cannot add the same reasons again.
    questionaryCheckBox.clear();
    questionaryCheckBoxLabel.clear();
    QuestionarySendReport();
}

void Uninsta_MainWin_Ctrl::initLabels()
{
    window()->setTitle(L(kWindowTitle));
    continueButton->setTitle(L(kButtonContinue));
    previousButton->setTitle(L(kButtonBack));
    main_title->setStringValue(L(kTitlePage1));
    introLabel->setStringValue(L(kMarkIntro));
    questionLabel->setStringValue(L(kMarkQuestionnaire));
    uninstallLabel->setStringValue(L(kMarkUninstall));
    summaryLabel->setStringValue(L(kMarkSummary));
    introInfo->setStringValueWithFit(L(kIntroInfo));
    introWarningTitle->setStringValue(L(kIntroWarningTitle));
    introWarningInfo->setStringValue(L(kIntroWarningInfo));
    uninstallTitle->setStringValue(L(kUninstallTitle));
    // The warning is laid out for an introduction 14 points high. If the fitted text needs 42, the
    // warning's title and text both move down by 28.
    double grown = introInfo->frame().size.height - 14.0;
    if (grown > 0) {
        MoveDown(introWarningTitle, grown);
        MoveDown(introWarningInfo, grown);
    }
}

void Uninsta_MainWin_Ctrl::closeApplication(NSObject*)
{
    close();
}

void Uninsta_MainWin_Ctrl::button_clicked(NSObject* sender)
{
    // Without the questionnaire, page 1 leads straight to page 3. Elsewhere the step is 1.
    int step = view_current_id == 1 && !questionaryEnabled ? 2 : 1;
    if (sender == continueButton) {
        if (view_current_id == 4) {
            closeApplication(sender);
            return;
        }
        view_current_id = std::min(view_current_id + step, 4);
    } else if (sender == previousButton) {
        view_current_id = std::max(view_current_id - step, 1);
    }
    // Remembers the furthest page reached, so its mark stays shown as visited after Go Back.
    max_view_id = std::max(max_view_id, view_current_id);
    changeView();
}

void Uninsta_MainWin_Ctrl::setButtons()
{
    const int page = view_current_id;
    if (page == 0)
        return;
    // This leaves Go Back enabled on page 2 alone: once the removal has started there is no way
    // back.
    previousButton->setEnabled(page != 1 && page != 3 && page != 4);
    continueButton->setEnabled(!((page == 2 && questionaryEnabled && selectedValuesCount == 0) || page == 3));
    // The Uninstall title belongs on the last page before the removal: page 2 with the
    // questionnaire, page 1 without it. Page 4 replaces whatever was set with Close.
    if (questionaryEnabled)
        continueButton->setTitle(L(page == 2 ? kButtonUninstall : kButtonContinue));
    else if (page == 1)
        continueButton->setTitle(L(kButtonUninstall));
    if (page == 4)
        continueButton->setTitle(L(kButtonClose));
}

void Uninsta_MainWin_Ctrl::setLabels()
{
    NSTextField* marks[] = {introLabel, questionLabel, uninstallLabel, summaryLabel};
    const int page = view_current_id;
    if (page < 1 || page > 4)
        return;
    NSTextField* mark = marks[page - 1];
    mark->setTextColor(NSColor::colorWithDeviceRed(0, 0, 0, 1.0));
    if (page >= 2)
        mark->setFont(NSFont::boldSystemFontOfSize(13.0));
    // Page 1 loads the images and texts for both outcomes before a step program has run; page 4
    // then picks from them by hasLastError.
    if (page == 1) {
        summaryImageOkBkp = std::make_shared<NSImageView>();
        summaryImageOkBkp->setImage(NSImage::imageNamed(kImageOk));
        summaryImageErrBkp = std::make_shared<NSImageView>();
        summaryImageErrBkp->setImage(NSImage::imageNamed(kImageFailed));
        summaryTitleOkBkp = L(kSummaryTitleOk);
        summaryTitleErrBkp = L(kSummaryTitleBad);
        summaryInfoTextOkBkp = L(kSummaryOkText);
        summaryRestartTextOkBkp = L(kSummaryRestartText);
        summaryInfoTextErrBkp = L(kSummaryBadText);
        summaryRestartTextErrBkp.clear();
    } else if (page == 4) {
        if (!hasLastError) {
            summaryImage->setImage(summaryImageOkBkp ? summaryImageOkBkp->image() : nullptr);
            summaryTitle->setStringValueWithFit(summaryTitleOkBkp, 29);
            summaryInfoText->setStringValue(summaryInfoTextOkBkp);
            summaryRestartText->setStringValue(summaryRestartTextOkBkp);
        } else {
            // lastError is the text of the phase that failed, and it fills the %s in the message.
            std::string info = FormatOne(kSummaryBadText, lastError.c_str(), 2048);
            summaryImage->setImage(summaryImageErrBkp ? summaryImageErrBkp->image() : nullptr);
            summaryTitle->setStringValueWithFit(summaryTitleErrBkp, 29);
            summaryInfoText->setStringValue(info);
            NSRect f = summaryInfoText->frame();
            // Lowering the origin and raising the height by the same 45 points keeps the top edge
            // in place and gives the longer error text room below.
            summaryInfoText->setFrame(
                NSMakeRect(f.origin.x, f.origin.y - 45.0, f.size.width, f.size.height + 45.0));
            summaryRestartText->setStringValue(summaryRestartTextErrBkp);
        }
        // A title that outgrew its 29 points takes the difference from the text below it: at 45
        // the text loses 16 from its top edge, as its origin stays.
        double extra = summaryTitle->frame().size.height - 29.0;
        if (extra > 0) {
            NSRect f = summaryInfoText->frame();
            f.size.height -= extra;
            summaryInfoText->setFrame(f);
        }
    }
}

void Uninsta_MainWin_Ctrl::setLabelImages()
{
    NSImageView* marks[] = {introImageView, questionImageView, uninstallImageView, summaryImageView};
    // The visited image is set first and the current one after it, since the current page also
    // lies within this range.
    for (int i = 1; i <= max_view_id && i <= 4; ++i)
        marks[i - 1]->setImage(NSImage::imageNamed(kImageVisited));
    if (view_current_id >= 1 && view_current_id <= 4)
        marks[view_current_id - 1]->setImage(NSImage::imageNamed(kImageCurrent));
}

void Uninsta_MainWin_Ctrl::fitMainTitle()
{
    double before = main_title->frame().size.height;
    // Starting from the default frame makes each title measured afresh, not on top of the growth
    // from the last page. The new text must already be in main_title.
    main_title->setFrame(mainTitleDefFrame);
    main_title->setStringValueWithFit(main_title->stringValue(),
                                      static_cast<int>(mainTitleDefFrame.size.height));
    double d = main_title->frame().size.height - before;
    if (d == 0)
        return;
    NSWindow* w = window();
    // The window grows only once, for the first title that needs more room, and its size limits
    // move with it. The saved title frame is raised by the same amount, as y counts from the
    // bottom edge.
    if (d > 0 && !wndSizeSet) {
        NSRect f = w->frame();
        f.size.height += d;
        w->setFrame(f, true);
        w->setMinSize(NSMakeSize(w->minSize().width, w->minSize().height + d));
        w->setMaxSize(NSMakeSize(w->maxSize().width, w->maxSize().height + d));
        wndSizeSet = true;
        w->display();
        mainTitleDefFrame.origin.y += d;
    }
    NSRect box = contentBox->frame();
    // The content box gives up what the title gained, and gets it back when d is negative: a title
    // going from 40 to 20 makes the box 20 higher.
    box.size.height -= d;
    contentBox->setFrame(box);
    w->display();
}

std::string Uninsta_MainWin_Ctrl::mainTitleText() const
{
    switch (view_current_id) {
    case 1:
        return L(kTitlePage1);
    case 2:
        return L(kTitlePage2);
    case 3:
        return FormatOne(kTitlePage3, LocalizedCString(kAppName), 2048);
    // Page 4 takes its title from hasLastError, so the flag must be set before that page opens.
    default:
        return L(hasLastError ? kTitlePage4Fail : kTitlePage4Ok);
    }
}

void Uninsta_MainWin_Ctrl::changeView()
{
    if (new_view != nullptr)
        new_view->removeFromSuperview();
    NSView* pages[] = {introView, questionView, uninstallView, summaryView};
    // Outside 1 to 4 the page stays and the title is not set.
    const bool known = view_current_id >= 1 && view_current_id <= 4;
    if (known)
        new_view = pages[view_current_id - 1];
    // The page pointers do not own their views; addSubview is given the owning pointer from
    // topLevelViews. For an unknown page new_view is still the old page, which is put back here
    // after its removal above.
    auto owned = std::find_if(topLevelViews.begin(), topLevelViews.end(),
                              [this](const auto& p) { return p.get() == new_view; });
    if (owned != topLevelViews.end()) {
        main_view->addSubview(*owned);
        new_view->setFrame(main_view->bounds());
        new_view->setNeedsDisplay(true);
    }
    setButtons();
    setLabels();
    setLabelImages();
    if (known)
        main_title->setStringValue(mainTitleText());
    fitMainTitle();
    // This comes last because it does not return until the steps have ended; the buttons, marks
    // and title of page 3 have to be set before. Page 4 is opened by a nested call of this method.
    if (view_current_id == 3)
        runUninstallation();
}

void Uninsta_MainWin_Ctrl::displayWindow()
{
    // Draws at once. While the steps run the event loop gets no turn, so changes to the label and
    // the bar would otherwise not show.
    window()->display();
}

void Uninsta_MainWin_Ctrl::runUninstallation()
{
    int err = 0;
    // Without the right no step runs: each failure closes the window and returns before page 4 is
    // opened.
    switch (uninstHelper.Authorize(&err)) {
    case UninstallerHelper::kAuthorized:
        break;
    case UninstallerHelper::kNoReference:
        NSLog("ERROR: uninstallation failed - create authorization reference failed.\n");
        closeApplication(this);
        return;
    case UninstallerHelper::kNotGranted:
        NSLog("ERROR: uninstallation failed - user authorization failed. err=%ld\n", static_cast<long>(err));
        closeApplication(this);
        return;
    default:
        NSLog("ERROR: uninstallation failed - user cancel authorization.\n");
        closeApplication(this);
        return;
    }
    // Still phase 0 here, so this shows the configuring text; the first End in the loop moves on
    // to step 1.
    progressLabel->setStringValue(uninstHelper.currentPhaseString());
    displayWindow();
    sleepHook(400);
    while (!uninstHelper.End()) {
        progressLabel->setStringValue(uninstHelper.currentPhaseString());
        progressBar->incrementBy(uninstHelper.currentPhasePercent());
        displayWindow();
        sleepHook(500);
        if (uninstHelper.NextUNSTEP(mountFolder.c_str()) != 0) {
            NSLog("ERROR: uninstallation step %ld failed\n", static_cast<long>(uninstHelper.currentPhase()));
            // Taken before the break, while the phase is still that of the failed step. The steps
            // after it are not run.
            lastError = uninstHelper.currentPhaseString();
            hasLastError = true;
            break;
        }
        // The report goes out once, after the first step has succeeded; if that step fails, the
        // loop has already ended and nothing is sent.
        if (uninstHelper.currentPhase() == 1 && questionaryEnabled) {
            QuestionaryReadUserName();
            sendQuestionaryData();
        }
    }
    // Called directly, because the Continue button is disabled on page 3. It moves from page 3 to
    // 4, where the title and the summary read hasLastError, so the outcome has to be settled by
    // now.
    button_clicked(continueButton);
    progressLabel->setStringValue(uninstHelper.currentPhaseString());
    // Seven steps of 14 percent reach only 98. An increment of 110 is more than the whole bar, so
    // it passes the end even after a failure in step 1.
    progressBar->incrementBy(110.0);
    displayWindow();
    sleepHook(600);
}
