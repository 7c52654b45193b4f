// The controller of the Uninstaller's window and the application's delegate:
// pages 1 Introduction, 2 Questionnaire, 3 Uninstallation and 4 Summary, the
// side-bar marks, the buttons, and the step loop that runs on page 3 on the
// main thread.
#pragma once

#include "appkit/ns_application.h"
#include "uninstaller/qs_text_field.h"
#include "uninstaller/uninstaller_helper.h"

#include <functional>
#include <string>
#include <vector>

// The folder that holds the Uninstaller.app of an executable path (a link is
// read once); ends the process with the EXIT statuses -30 to -35 when the
// path cannot be used.
std::string PkgMountPoint(const char* executablePath);

class Uninsta_MainWin_Ctrl : public NSWindowController, public NSApplicationDelegate
{
public:
    Uninsta_MainWin_Ctrl();
    ~Uninsta_MainWin_Ctrl() override;
    const char* className() const override { return "Uninsta_MainWin_Ctrl"; }

    void awakeFromNib();
    bool applicationShouldTerminateAfterLastWindowClosed(NSObject* sender) override;
    void applicationDidFinishLaunching(NSObject* notification) override;
    void scroll2top(NSScrollView* view, int height);
    void initQuestionary();
    void questionCheckBoxOnClick(NSObject* sender);
    void sendQuestionaryData();
    void initLabels();
    void fitMainTitle();
    void changeView();
    void setButtons();
    void setLabels();
    void setLabelImages();
    void setPkgMountPoint();
    void closeApplication(NSObject* sender);
    void button_clicked(NSObject* sender);

    // Outlets, connected by the main layout.
    NSView* main_view = nullptr;
    QSTextField* main_title = nullptr;
    NSScrollView* scroll_view = nullptr;
    NSRect scroll_view_frame{}, scroll_view_bounds{};
    NSScrollView* questionView = nullptr;
    NSView* questionDocumentView = nullptr;
    NSView *introView = nullptr, *uninstallView = nullptr, *summaryView = nullptr;
    NSTextField *introLabel = nullptr, *questionLabel = nullptr, *uninstallLabel = nullptr,
                *summaryLabel = nullptr;
    NSImageView *introImageView = nullptr, *questionImageView = nullptr, *uninstallImageView = nullptr,
                *summaryImageView = nullptr;
    NSButton *continueButton = nullptr, *previousButton = nullptr;
    NSProgressIndicator* progressBar = nullptr;
    NSTextField* progressLabel = nullptr;
    NSTextField* uninstallTitle = nullptr;
    NSTextField *introTitle = nullptr, *introWarningTitle = nullptr, *introWarningInfo = nullptr;
    QSTextField *introInfo = nullptr, *summaryTitle = nullptr, *questionTitle = nullptr;
    NSImageView* summaryImage = nullptr;
    NSTextField *summaryInfoText = nullptr, *summaryRestartText = nullptr;
    NSTextView* otherDataText = nullptr;
    NSMenu* mainMenu = nullptr;
    NSMenuItem *menuUninstHideUninst = nullptr, *menuUninstHideOthers = nullptr, *menuUninstShowAll = nullptr;
    NSMenu* menuEdit = nullptr;
    NSMenuItem *menuEditUndo = nullptr, *menuEditRedo = nullptr, *menuEditCut = nullptr,
               *menuEditCopy = nullptr, *menuEditPaste = nullptr, *menuEditDelete = nullptr,
               *menuEditSelectAll = nullptr;
    NSBox* contentBox = nullptr;

    // State.
    int view_current_id = 0;
    int max_view_id = 0;
    NSView* new_view = nullptr;
    bool getStringIntialized = false;
    int selectedValuesCount = 0;
    bool hasLastError = false; // lastError is nil while this is false
    std::string lastError;
    bool questionaryEnabled = false;
    std::string mountFolder;
    int questionaryReasonCount = 0;
    // Page 2's rows, in the order of the reasons; the document view owns them.
    std::vector<NSButton*> questionaryCheckBox;
    std::vector<NSTextField*> questionaryCheckBoxLabel;
    std::string summaryTitleOkBkp, summaryTitleErrBkp;
    std::shared_ptr<NSImageView> summaryImageOkBkp, summaryImageErrBkp;
    std::string summaryInfoTextOkBkp, summaryRestartTextOkBkp, summaryInfoTextErrBkp,
        summaryRestartTextErrBkp;
    NSRect mainTitleDefFrame{}, contentBoxDefFrame{};
    bool wndSizeSet = false;
    UninstallerHelper uninstHelper;
    // The layout's top-level views (the pages), kept while they are out of
    // the window.
    std::vector<std::shared_ptr<NSView>> topLevelViews;

    // Seams: where the running bundle's executable is, how the step loop
    // waits, and which file is the step log.
    std::function<std::string()> executablePathHook;
    std::function<void(int milliseconds)> sleepHook;
    std::string stepLogPath;

private:
    void runUninstallation();
    void displayWindow();
    std::string mainTitleText() const;
};
