/*
 * Plays the wizard from the first page to the summary in a headless window and checks pages,
 * texts, frames, step order and log output. Tests prepare the mount folder, the authorization
 * answer and the product texts before Open, because waking the controller already reads some of
 * them. One click on the continue button then carries out the whole run before it returns, so
 * onSleep is the way to observe or disturb the wizard in between. Pages are numbered 1 for the
 * introduction, 2 for the questionnaire, 3 for the steps and 4 for the summary.
 */
#include "uninstaller/uninstaller_fixture.h"

#include "runtime/localization.h"
#include "uninstaller/runtime_ops.h"

#include <memory>
#include <unistd.h>

namespace {

const char* const kRestart =
    "A computer restart is required for the changes to take effect. Click Close to exit "
    "the Setup Wizard and restart the computer.";

TEST_F(WizardTest, IntroductionLeadsStraightToTheUninstallation)
{
    // Lines left by an earlier run, which Open is expected to clear from the step log.
    mount.Put("pelks_uninstall.log", "old lines\n");
    Open();
    EXPECT_EQ(ReadFile(logPath), "");
    EXPECT_EQ(c->mountFolder, mount.path());
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_EQ(c->window()->title(), "PRODUCT Setup");
    EXPECT_EQ(c->view_current_id, 1);
    EXPECT_EQ(c->main_view->subviews().front().get(), c->introView);
    EXPECT_EQ(c->main_title->stringValue(), "Welcome to PRODUCT Setup");
    EXPECT_EQ(c->introWarningTitle->stringValue(), "Warning!");
    EXPECT_EQ(c->uninstallTitle->stringValue(), "Uninstalling PRODUCT");
    EXPECT_EQ(c->continueButton->title(), "Uninstall");
    EXPECT_TRUE(c->continueButton->isEnabled());
    EXPECT_TRUE(c->previousButton->isHidden());
    EXPECT_FALSE(c->previousButton->isEnabled());
    // The questionnaire's mark is hidden and the later marks move up.
    EXPECT_TRUE(c->questionLabel->isHidden());
    EXPECT_TRUE(c->questionImageView->isHidden());
    // The uninstallation mark takes over the hidden mark's place, and the summary follows one
    // spacing of 25 below it.
    EXPECT_EQ(c->uninstallLabel->frame().origin.y, c->questionLabel->frame().origin.y);
    EXPECT_EQ(c->summaryLabel->frame().origin.y, c->questionLabel->frame().origin.y - 25);
    EXPECT_EQ(c->introLabel->textColor(), NSColor::blackColor());
    EXPECT_EQ(c->uninstallLabel->textColor(), NSColor::disabledControlTextColor());
    EXPECT_EQ(c->menuEditSelectAll()->title(), "Select All");
    EXPECT_EQ(c->menuUninstHideUninst()->title(), "Hide PRODUCT");
    // Opening the wizard starts no step; that takes a click.
    EXPECT_TRUE(mount.Ran().empty());
}

// A menu outlet keeps its item alive until it is given another one.
TEST_F(WizardTest, MenuOutletsHoldTheirItems)
{
    Open();
    auto item = std::make_shared<NSMenuItem>("Cut");
    std::weak_ptr<NSMenuItem> watch = item;
    c->setMenuEditCut(item);
    // Drops the test's own reference, so the item lives on only if the outlet holds one.
    item.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(c->menuEditCut()->title(), "Cut");
    // Giving the outlet null releases the last reference, and the weak pointer expires.
    c->setMenuEditCut(nullptr);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(c->menuEditCut(), nullptr);
}

TEST_F(WizardTest, SuccessfulRunEndsOnTheSummary)
{
    Open();
    // Asks for authorization, runs the seven steps and switches to the summary, all within this
    // call.
    Click(c->continueButton);
    EXPECT_EQ(mount.Ran(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(c->view_current_id, 4);
    EXPECT_EQ(c->max_view_id, 4);
    EXPECT_EQ(c->main_view->subviews().size(), 1u);
    EXPECT_EQ(c->main_view->subviews().front().get(), c->summaryView);
    EXPECT_EQ(c->main_title->stringValue(), "Uninstallation completed successfully.");
    EXPECT_EQ(c->summaryTitle->stringValue(), "Uninstall Succeeded.");
    EXPECT_EQ(c->summaryTitle->defHeight, 29);
    EXPECT_EQ(c->summaryInfoText->stringValue(), "The software was successfully uninstalled.");
    EXPECT_EQ(c->summaryRestartText->stringValue(), kRestart);
    EXPECT_EQ(c->continueButton->title(), "Close");
    EXPECT_TRUE(c->continueButton->isEnabled());
    EXPECT_FALSE(c->previousButton->isEnabled());
    EXPECT_EQ(c->progressLabel->stringValue(), "Uninstallation Finished.");
    EXPECT_EQ(c->progressBar->doubleValue(), 100);
    // One sleep of 400 ahead of the loop, one of 500 before each of the seven steps and one of 600
    // at the end, nine in all.
    EXPECT_EQ(sleeps, (std::vector<int>{400, 500, 500, 500, 500, 500, 500, 500, 600}));
    EXPECT_EQ(c->summaryLabel->font(), NSFont::boldSystemFontOfSize(13));
    EXPECT_EQ(c->uninstallLabel->font(), NSFont::boldSystemFontOfSize(13));
    EXPECT_EQ(c->summaryImageView->image(), NSImage::imageNamed("blue_circle.PNG"));
    // The summary shows one of two stored pictures; FailingStepStopsTheRunAndIsNamed expects the
    // other one.
    EXPECT_EQ(c->summaryImage->image(), c->summaryImageOkBkp->image());

    // On the summary page the same button closes the window and ends the application.
    Click(c->continueButton);
    EXPECT_FALSE(c->window()->isVisible());
    EXPECT_TRUE(NSApplication::sharedApplication()->isTerminated());
}

TEST_F(WizardTest, ProgressNamesEachStepWhileItRuns)
{
    Open();
    std::vector<std::string> seen;
    std::vector<double> bar;
    // Samples the label and the bar at each sleep, when the coming step has been announced but has
    // not run.
    onSleep = [&] {
        seen.push_back(c->progressLabel->stringValue());
        bar.push_back(c->progressBar->doubleValue());
    };
    Click(c->continueButton);
    EXPECT_EQ(seen, (std::vector<std::string>{"Configuring Uninstallation", "Stopping All GUI Agents",
                                              "Stopping Service", "Removing Launched Agents",
                                              "Removing Finder's Context Menu Scripts",
                                              "Removing Launched Daemons", "Removing Application Receipts",
                                              "Removing Application Files", "Uninstallation Finished."}));
    // The bar stands at 14 times the step number before that step runs, so 42 before step 3 and 98
    // before step 7; finishing sets it to 100.
    EXPECT_EQ(bar, (std::vector<double>{0, 14, 28, 42, 56, 70, 84, 98, 100}));
}

TEST_F(WizardTest, FailingStepStopsTheRunAndIsNamed)
{
    // The output does not start with OK, so step 3 counts as failed and steps 4 to 7 must not run.
    mount.Step(3, "ERROR\\n");
    Open();
    // Taken before the click, because showing the error moves and resizes this text.
    NSRect infoBefore = c->summaryInfoText->frame();
    testing::internal::CaptureStderr();
    Click(c->continueButton);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mount.Ran(), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(err.find("] ERROR: uninstallation step 3 failed\n"), std::string::npos) << err;
    EXPECT_EQ(c->view_current_id, 4);
    // Step N runs in phase N, whose text names what step N removes.
    EXPECT_EQ(c->lastError, "Removing Launched Agents");
    EXPECT_EQ(c->main_title->stringValue(), "Uninstallation completed with error.");
    EXPECT_EQ(c->summaryTitle->stringValue(), "Uninstall Failed");
    EXPECT_EQ(c->summaryInfoText->stringValue(),
              "The following uninstall step failed: Removing Launched Agents. "
              "Contact the software manufacturer for assistance.");
    EXPECT_EQ(c->summaryRestartText->stringValue(), "");
    EXPECT_EQ(c->summaryImage->image(), c->summaryImageErrBkp->image());
    // How far the error title has outgrown its usual height of 29.
    double titleGrowth = c->summaryTitle->frame().size.height - 29.0;
    NSRect info = c->summaryInfoText->frame();
    EXPECT_EQ(info.origin.y, infoBefore.origin.y - 45.0);
    // The text's bottom edge drops by 45 and its top edge by the title's growth. If the title grew
    // by 29, the text would be 45 - 29 = 16 taller. A title that did not grow counts as 0, so the
    // text never gains more than 45.
    EXPECT_EQ(info.size.height, infoBefore.size.height + 45.0 - std::max(0.0, titleGrowth));
    // The label stays on the failed step although the bar is filled to 100.
    EXPECT_EQ(c->progressLabel->stringValue(), "Removing Launched Agents");
    EXPECT_EQ(c->progressBar->doubleValue(), 100);
    // The failed step has made the helper give up its authorization.
    EXPECT_FALSE(c->uninstHelper.isAuthorized());
}

TEST_F(WizardTest, StepThatCannotStartFailsWithTheDriversReport)
{
    // With its script gone, step 2 cannot be launched at all, unlike a step that runs and answers
    // badly.
    unlink((mount.app() + "/Contents/Helpers/unstep2").c_str());
    Open();
    testing::internal::CaptureStderr();
    Click(c->continueButton);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mount.Ran(), (std::vector<int>{1}));
    EXPECT_NE(err.find("ERROR: authorization execute failed, err:-60031\n"), std::string::npos) << err;
    // The run ends on the same error summary, named after phase 2.
    EXPECT_EQ(c->lastError, "Stopping Service");
    EXPECT_EQ(c->summaryTitle->stringValue(), "Uninstall Failed");
}

struct RefusalCase
{
    OSStatus status;
    // Text that must appear on stderr. A denial includes its status code, a cancel does not.
    const char* log;
};

class RefusedAuthorization : public WizardTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(RefusedAuthorization, EndsTheProgramWithoutRunningASteps)
{
    g_authorizationAnswer = GetParam().status;
    Open();
    testing::internal::CaptureStderr();
    Click(c->continueButton);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(GetParam().log), std::string::npos) << err;
    EXPECT_TRUE(mount.Ran().empty());
    EXPECT_FALSE(c->window()->isVisible());
    // The refusal comes before the first sleep, the 400 ahead of the loop.
    EXPECT_TRUE(sleeps.empty());
    // The wizard had already turned to the steps page when it asked for authorization, and it
    // stays there instead of going on to the summary.
    EXPECT_EQ(c->view_current_id, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RefusedAuthorization,
    ::testing::Values(RefusalCase{errAuthorizationDenied,
                                  "ERROR: uninstallation failed - user authorization failed. err=-60005\n"},
                      RefusalCase{errAuthorizationCanceled,
                                  "ERROR: uninstallation failed - user cancel authorization.\n"}));

TEST_F(WizardTest, CloseRequestDuringTheStepsIsIgnored)
{
    Open();
    int requests = 0;
    onSleep = [&] {
        // Only the first sleep asks, the one before step 1, so all seven steps still lie ahead
        // when the request is turned down.
        if (requests++ == 0)
            c->window()->performClose(nullptr);
    };
    Click(c->continueButton);
    EXPECT_EQ(mount.Ran().size(), 7u);
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_EQ(c->summaryTitle->stringValue(), "Uninstall Succeeded.");
    // Once the run is over, the same request closes the window.
    c->window()->performClose(nullptr);
    EXPECT_FALSE(c->window()->isVisible());
}

TEST_F(WizardTest, LongMainTitleGrowsTheWindowOnce)
{
    static const char kLong[] =
        "PELK Kordel Security for Very Large Organisations and Their Many Offices Abroad";
    // Set before Open, so that the first layout already has to fit the long name.
    SetLocalizationBundle(nullptr, kLong, "PELK");
    Open();
    double line = c->mainTitleDefFrame.size.height;
    // If the title fitted on one line, d would be 0 and the comparisons below would hold without
    // any growth.
    ASSERT_GT(c->main_title->frame().size.height, line) << "the title must wrap for this test";
    double d = c->main_title->frame().size.height - line;
    NSSize base = MainLayoutWindowSize();
    EXPECT_EQ(c->window()->frame().size.height, base.height + d);
    // The minimum and maximum heights move along with the window, which keeps its height fixed at
    // the new value.
    EXPECT_EQ(c->window()->minSize().height, base.height + d);
    EXPECT_EQ(c->window()->maxSize().height, base.height + d);
    EXPECT_TRUE(c->wndSizeSet);
    // The title keeps its top at the window's top; the box keeps its place.
    EXPECT_EQ(NSMaxY(c->main_title->frame()), NSMaxY(c->mainTitleDefFrame));
    EXPECT_EQ(c->window()->frame().size.height - NSMaxY(c->main_title->frame()), 20);
    EXPECT_EQ(c->contentBox->frame(), c->contentBoxDefFrame);

    // A one-line title gives the room back to the box, not the window.
    Click(c->continueButton);
    EXPECT_EQ(c->main_title->stringValue(), "Uninstallation completed successfully.");
    EXPECT_EQ(c->main_title->frame().size.height, line);
    EXPECT_EQ(c->window()->frame().size.height, base.height + d);
    // The title is d shorter than before and the window keeps its height, so the box takes up the
    // difference.
    EXPECT_EQ(c->contentBox->frame().size.height, c->contentBoxDefFrame.size.height + d);
    // The product names are shared by the whole process, and other tests expect PRODUCT.
    SetLocalizationBundle(nullptr, "PRODUCT", "PRODUCT");
}

TEST_F(WizardTest, TranslationsComeFromTheBundleBeingRun)
{
    // Written into the bundle in the mount folder before Open, since the first button title
    // already comes from it.
    mount.Put("Uninstaller.app/Contents/Resources/en.lproj/Localizable.strings",
              "\"IDUS_UNINSTALL_BUTTON3\" = \"Remove\";\n"
              "\"IDUS_UNINSTALL_PROGRESS_TEXT4_TC\" = \"Agents go\";\n"
              // Asks for a number where the default has a text: not used.
              "\"IDUS_UNINSTALL_SUMMARY_BAD_TEXT\" = \"Step %d failed\";\n");
    // Any answer that does not begin with OK fails the step, which brings the translated text of
    // phase 3 into the summary.
    mount.Step(3, "no");
    Open();
    EXPECT_EQ(c->continueButton->title(), "Remove");
    Click(c->continueButton);
    // The translated phase text, in the default format.
    EXPECT_EQ(
        c->summaryInfoText->stringValue(),
        "The following uninstall step failed: Agents go. Contact the software manufacturer for assistance.");
}

TEST_F(WizardTest, StepLogThatIsALinkIsNotFollowed)
{
    std::string target = mount.path() + "/precious";
    mount.Put("precious", "keep me\n");
    // Open clears the step log, so following this link would empty the other file.
    ASSERT_EQ(symlink(target.c_str(), logPath.c_str()), 0);
    Open();
    EXPECT_EQ(ReadFile(target), "keep me\n");
}

TEST_F(WizardTest, ButtonsOfTheQuestionnairePage)
{
    Open();
    // With the questionnaire on, page 2 sits between 1 and 3.
    c->questionaryEnabled = true;
    c->previousButton->setHidden(false);
    c->view_current_id = 1;
    c->changeView();
    EXPECT_EQ(c->continueButton->title(), "Continue");
    Click(c->continueButton);
    EXPECT_EQ(c->view_current_id, 2);
    EXPECT_EQ(c->main_title->stringValue(), "Questionnaire");
    EXPECT_EQ(c->continueButton->title(), "Uninstall");
    EXPECT_FALSE(c->continueButton->isEnabled());
    EXPECT_TRUE(c->previousButton->isEnabled());
    // Stands in for a tick; setButtons works out the button's state from this count.
    c->selectedValuesCount = 1;
    c->setButtons();
    EXPECT_TRUE(c->continueButton->isEnabled());
    Click(c->previousButton);
    EXPECT_EQ(c->view_current_id, 1);
    EXPECT_FALSE(c->previousButton->isEnabled());
    EXPECT_TRUE(mount.Ran().empty());
}

TEST_F(WizardTest, ScrollingToTheTopShowsTheDocumentsTop)
{
    Open();
    c->questionDocumentView->setFrameSize(NSMakeSize(410, 500));
    c->scroll2top(c->questionView, 500);
    // The view shows 288 of the 500, and y grows upwards, so the top is in sight when the visible
    // part starts at 212.
    EXPECT_EQ(c->questionView->contentView()->bounds().origin, NSMakePoint(0, 500 - 288));
}

} // namespace

namespace {

TEST_F(WizardTest, UnknownPageKeepsThePageAndTitle)
{
    Open();
    // No page has this number, so changeView has nothing to switch to and leaves the introduction
    // in place.
    c->view_current_id = 7;
    c->changeView();
    ASSERT_EQ(c->main_view->subviews().size(), 1u);
    EXPECT_EQ(c->main_view->subviews().front().get(), c->introView);
    EXPECT_EQ(c->main_title->stringValue(), "Welcome to PRODUCT Setup");
    EXPECT_TRUE(mount.Ran().empty());
}

} // namespace

namespace {

// Folders passed to RecordReload. It is a global because a plain function takes the runtime's
// place and cannot capture anything.
std::vector<std::string> g_reloads;

void RecordReload(const char* mountFolder)
{
    g_reloads.push_back(mountFolder);
}

TEST_F(WizardTest, ProductTextsAreReloadedOnceFromAFolderOutsideApplications)
{
    // The runtime table is shared by the whole process, so the original entry is kept and put back
    // before the results are checked.
    auto saved = UninstallerRuntime.loadBundleProductInfo;
    UninstallerRuntime.loadBundleProductInfo = RecordReload;
    g_reloads.clear();
    Open();
    // Open has already woken the controller once. This second wake must not reload the texts,
    // hence the single entry expected below.
    c->awakeFromNib();
    UninstallerRuntime.loadBundleProductInfo = saved;
    EXPECT_EQ(g_reloads, std::vector<std::string>{mount.path()});
    EXPECT_TRUE(c->getStringIntialized);
}

} // namespace
