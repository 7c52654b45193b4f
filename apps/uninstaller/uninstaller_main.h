// The controller of the Uninstaller's window and the application's delegate:
// pages 1 Introduction, 2 Questionnaire, 3 Uninstallation and 4 Summary, the
// side-bar marks, the buttons, and the step loop that runs on page 3 on the
// main thread.
#pragma once

#include "appkit/ns_application.h"
#include "uninstaller/qs_text_field.h"
#include "uninstaller/uninstaller_helper.h"

#include <atomic>
#include <functional>
#include <memory>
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

    // The menu outlets: atomic, and each holds a share of its item until it
    // is replaced or the controller goes.
    std::shared_ptr<NSMenuItem> menuUninstHideUninst() const { return menuUninstHideUninst_.load(); }
    void setMenuUninstHideUninst(std::shared_ptr<NSMenuItem> item)
    {
        menuUninstHideUninst_.store(std::move(item));
    }
    std::shared_ptr<NSMenuItem> menuUninstHideOthers() const { return menuUninstHideOthers_.load(); }
    void setMenuUninstHideOthers(std::shared_ptr<NSMenuItem> item)
    {
        menuUninstHideOthers_.store(std::move(item));
    }
    std::shared_ptr<NSMenuItem> menuUninstShowAll() const { return menuUninstShowAll_.load(); }
    void setMenuUninstShowAll(std::shared_ptr<NSMenuItem> item) { menuUninstShowAll_.store(std::move(item)); }
    std::shared_ptr<NSMenu> menuEdit() const { return menuEdit_.load(); }
    void setMenuEdit(std::shared_ptr<NSMenu> item) { menuEdit_.store(std::move(item)); }
    std::shared_ptr<NSMenuItem> menuEditUndo() const { return menuEditUndo_.load(); }
    void setMenuEditUndo(std::shared_ptr<NSMenuItem> item) { menuEditUndo_.store(std::move(item)); }
    std::shared_ptr<NSMenuItem> menuEditRedo() const { return menuEditRedo_.load(); }
    void setMenuEditRedo(std::shared_ptr<NSMenuItem> item) { menuEditRedo_.store(std::move(item)); }
    std::shared_ptr<NSMenuItem> menuEditCut() const { return menuEditCut_.load(); }
    void setMenuEditCut(std::shared_ptr<NSMenuItem> item) { menuEditCut_.store(std::move(item)); }
    std::shared_ptr<NSMenuItem> menuEditCopy() const { return menuEditCopy_.load(); }
    void setMenuEditCopy(std::shared_ptr<NSMenuItem> item) { menuEditCopy_.store(std::move(item)); }
    std::shared_ptr<NSMenuItem> menuEditPaste() const { return menuEditPaste_.load(); }
    void setMenuEditPaste(std::shared_ptr<NSMenuItem> item) { menuEditPaste_.store(std::move(item)); }
    std::shared_ptr<NSMenuItem> menuEditDelete() const { return menuEditDelete_.load(); }
    void setMenuEditDelete(std::shared_ptr<NSMenuItem> item) { menuEditDelete_.store(std::move(item)); }
    std::shared_ptr<NSMenuItem> menuEditSelectAll() const { return menuEditSelectAll_.load(); }
    void setMenuEditSelectAll(std::shared_ptr<NSMenuItem> item) { menuEditSelectAll_.store(std::move(item)); }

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
    std::atomic<std::shared_ptr<NSMenuItem>> menuUninstHideUninst_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuUninstHideOthers_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuUninstShowAll_;
    std::atomic<std::shared_ptr<NSMenu>> menuEdit_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuEditUndo_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuEditRedo_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuEditCut_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuEditCopy_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuEditPaste_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuEditDelete_;
    std::atomic<std::shared_ptr<NSMenuItem>> menuEditSelectAll_;

    void runUninstallation();
    void displayWindow();
    std::string mainTitleText() const;
};
