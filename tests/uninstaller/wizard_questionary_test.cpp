/*
 * Takes the wizard through its questionnaire page and checks the report that follows. The fixture
 * adds an installed product to the wizard's mount folder, and tests adjust that product before
 * Open, when the wizard decides whether the page exists. From there the clicks lead from the
 * introduction to the reasons and, once one is ticked, into the steps. The report leaves between
 * step 1 and step 2, and a listener on the local machine stands in for the server.
 */
#include "uninstaller/questionary_fixture.h"
#include "uninstaller/uninstaller_fixture.h"

namespace {

// The wizard over an installed product whose record enables the
// questionnaire.
class QuestionnaireWizardTest : public WizardTest
{
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        installed.product.questionnaire_enabled = 1;
        // The version printed here comes back as the Product version node of the report.
        installed.Daemon("echo 'pelks_daemon version 7.2'");
        // This username is expected again in the report's Username node.
        installed.Put("etc/pelks.cfg", "[global]\nav_update_username = \"jdoe\"\n");
    }
    // Uses at, so an index without a box throws instead of reading past the vector, for example
    // after the run has cleared the boxes.
    NSButton* Box(int i) { return c->questionaryCheckBox.at(static_cast<size_t>(i)); }

    QuestionaryProduct installed;
};

TEST_F(QuestionnaireWizardTest, PageTwoListsTheReasonsFromTheTop)
{
    Open();
    ASSERT_TRUE(c->questionaryEnabled);
    EXPECT_FALSE(c->questionLabel->isHidden());
    EXPECT_FALSE(c->questionImageView->isHidden());
    EXPECT_FALSE(c->previousButton->isHidden());
    // Marks are 25 apart and y grows upwards, so the questionnaire's mark sits right below the
    // introduction's.
    EXPECT_EQ(c->questionLabel->frame().origin.y + 25, c->introLabel->frame().origin.y);
    EXPECT_EQ(c->continueButton->title(), "Continue");
    Click(c->continueButton);
    ASSERT_EQ(c->view_current_id, 2);
    EXPECT_EQ(c->main_view->subviews().front().get(), c->questionView);
    EXPECT_EQ(c->main_title->stringValue(), "Questionnaire");
    EXPECT_EQ(c->questionLabel->font(), NSFont::boldSystemFontOfSize(13));
    EXPECT_EQ(c->questionImageView->image(), NSImage::imageNamed("blue_circle.PNG"));

    EXPECT_EQ(c->questionTitle->stringValue(), "Why are you uninstalling PRODUCT?");
    const double titleHeight = c->questionTitle->frame().size.height;
    const double height = c->questionDocumentView->frame().size.height;
    EXPECT_GE(height, c->questionView->frame().size.height);
    // With y growing upwards, a gap of 17 under the document's top edge means subtracting the
    // title's height and 17 from the full height.
    EXPECT_EQ(c->questionTitle->frame().origin, NSMakePoint(17, height - (titleHeight + 17)));
    EXPECT_TRUE(c->questionView->hasVerticalScroller());
    EXPECT_TRUE(c->questionView->autohidesScrollers());
    EXPECT_FALSE(c->questionView->hasHorizontalScroller());
    // Scrolled to the top: the visible part begins at the document's height less the height that
    // fits in the view.
    EXPECT_EQ(c->questionView->contentView()->bounds().origin.y,
              height - c->questionView->contentSize().height);

    ASSERT_EQ(c->questionaryReasonCount, 11);
    ASSERT_EQ(c->questionaryCheckBox.size(), 11u);
    ASSERT_EQ(c->questionaryCheckBoxLabel.size(), 11u);
    const NSFont font = NSFont::systemFontOfSize(11);
    // Bottom of the first box; each round lowers it by the height of the row just checked.
    double y = height - (titleHeight + 17) - 34;
    // Sums up the height the content needs, to be compared with the document's height after the
    // loop.
    double rows = titleHeight + 34;
    for (int i = 0; i < 11; ++i) {
        NSButton* box = Box(i);
        NSTextField* label = c->questionaryCheckBoxLabel[static_cast<size_t>(i)];
        // A reason wider than the label's 365 wraps onto a second line.
        const bool wide = MeasureText(label->stringValue(), font, 0).width > 365;
        EXPECT_EQ(label->stringValue(), QuestionaryReasonText(static_cast<uint8_t>(i)));
        EXPECT_EQ(box->frame(), NSMakeRect(17, y, 382, 18)) << i;
        // A two-line label is 18 taller and starts 18 lower, so its top edge stays level with the
        // box: y - 20 + 36 and y - 2 + 18 both give y + 16.
        EXPECT_EQ(label->frame(), NSMakeRect(37, y - 2 - (wide ? 18 : 0), 365, wide ? 36 : 18)) << i;
        EXPECT_EQ(box->state(), NSOffState);
        EXPECT_EQ(box->title(), "");
        EXPECT_EQ(box->autoresizingMask(), 12u);
        EXPECT_EQ(label->font(), font);
        EXPECT_FALSE(label->isEditable());
        EXPECT_EQ(box->superview(), c->questionDocumentView);
        // A row is its label's height plus 4, so 22 for one line and 40 for two.
        y -= wide ? 40 : 22;
        rows += wide ? 40 : 22;
    }
    // The document is never shorter than the view; if the reasons need less room, the view's
    // height is used.
    EXPECT_EQ(height, std::max(rows, c->questionView->frame().size.height));
    // The page's text view would cover the last reasons.
    EXPECT_TRUE(c->scroll_view->isHidden());
    EXPECT_EQ(c->questionaryCheckBoxLabel[1]->stringValue(),
              "Uninstalling temporarily and will come back to PELK");
}

TEST_F(QuestionnaireWizardTest, ContinueWaitsForATick)
{
    Open();
    Click(c->continueButton);
    ASSERT_EQ(c->view_current_id, 2);
    EXPECT_FALSE(c->continueButton->isEnabled());
    EXPECT_EQ(c->continueButton->title(), "Uninstall");
    EXPECT_TRUE(c->previousButton->isEnabled());
    Click(Box(3));
    EXPECT_EQ(c->selectedValuesCount, 1);
    EXPECT_TRUE(c->continueButton->isEnabled());
    // A second click unticks the box and takes it out of the count, which locks the button again.
    Click(Box(3));
    EXPECT_EQ(c->selectedValuesCount, 0);
    EXPECT_FALSE(c->continueButton->isEnabled());
    Click(Box(9));
    Click(Box(0));
    EXPECT_EQ(c->selectedValuesCount, 2);
    // Going back keeps the two ticks, so on return the button is enabled without another click.
    Click(c->previousButton);
    EXPECT_EQ(c->view_current_id, 1);
    EXPECT_EQ(c->continueButton->title(), "Continue");
    Click(c->continueButton);
    EXPECT_EQ(c->view_current_id, 2);
    EXPECT_TRUE(c->continueButton->isEnabled());
    EXPECT_TRUE(mount.Ran().empty());
}

TEST_F(QuestionnaireWizardTest, OneReportIsSentAfterTheFirstStep)
{
    Listener listener;
    installed.PointReportAt("127.0.0.1", listener.port());
    Open();
    std::vector<bool> sentBeforeStep;
    // Runs inside each scripted sleep, the moments at which a test can look in while the click is
    // still being handled. Looking does not use up the connection, which is accepted further down.
    onSleep = [&] { sentBeforeStep.push_back(listener.HasAnotherConnection()); };
    Click(c->continueButton);
    Click(Box(9));
    Click(Box(5));
    Click(Box(3));
    Click(Box(5)); // ticked and unticked again: not a reason
    Click(c->continueButton);
    EXPECT_EQ(mount.Ran(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(c->view_current_id, 4);
    EXPECT_FALSE(c->hasLastError);
    // Sleeps: 400 before the loop, 500 before each step, 600 at the end.
    EXPECT_EQ(sentBeforeStep, (std::vector<bool>{false, false, true, true, true, true, true, true, true}));
    // The boxes are gone once the run is over.
    EXPECT_TRUE(c->questionaryCheckBox.empty());

    std::string request = listener.AcceptAndReadAll();
    // The one report has been accepted by now, so a further connection would mean a second one.
    EXPECT_FALSE(listener.HasAnotherConnection());
    size_t end = request.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << request;
    // The 27 characters run up to and including the carriage return, so the whole request line is
    // compared.
    EXPECT_EQ(request.compare(0, 27, "POST /unregister/ HTTP/1.1\r"), 0) << request;
    std::string root;
    // The body starts 4 characters after the match, past the blank line that ends the headers.
    // Each box still ticked adds its own Reason node at the end: boxes 9 and 3 give two, and box 5
    // gives none.
    EXPECT_EQ(ReportNodes(request.substr(end + 4), &root), (std::vector<std::string>{
                                                               "NODE:Reason=:STRING",
                                                               "NODE:Additional message=:STRING",
                                                               "NODE:Product type=qav:STRING",
                                                               "NODE:Product platform=mac:STRING",
                                                               "NODE:Product version=7.2:STRING",
                                                               "NODE:Username=jdoe:STRING",
                                                               "NODE:Reason=AFFECTING_COMPUTER:STRING",
                                                               "NODE:Reason=PRICE:STRING",
                                                           }))
        << request;
    EXPECT_EQ(root, "UNINSTALLREPORT");
}

TEST_F(QuestionnaireWizardTest, UnreachableEndpointLeavesTheRunAlone)
{
    // The temporary listener is gone at the end of this statement, leaving a port number where
    // nothing of the test listens any more.
    int released = Listener().port();
    installed.PointReportAt("127.0.0.1", released);
    Open();
    Click(c->continueButton);
    Click(Box(0));
    Click(c->continueButton);
    // The failed connection neither stops the steps nor turns the summary into an error.
    EXPECT_EQ(mount.Ran(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(c->summaryTitle->stringValue(), "Uninstall Succeeded.");
}

TEST_F(QuestionnaireWizardTest, NoReportWhenTheFirstStepFails)
{
    Listener listener;
    installed.PointReportAt("127.0.0.1", listener.port());
    // The report waits for step 1 to pass, so a failure there means none is sent although a reason
    // is ticked.
    mount.Step(1, "ERROR\\n");
    Open();
    Click(c->continueButton);
    Click(Box(2));
    Click(c->continueButton);
    EXPECT_EQ(mount.Ran(), (std::vector<int>{1}));
    EXPECT_TRUE(c->hasLastError);
    EXPECT_FALSE(listener.HasAnotherConnection());
}

TEST_F(QuestionnaireWizardTest, RecordWithoutTheFlagSkipsThePageAndTheReport)
{
    Listener listener;
    installed.PointReportAt("127.0.0.1", listener.port());
    // Replaces the value from SetUp and has to come before Open. The endpoint still listens, so
    // the flag alone accounts for the missing report.
    installed.product.questionnaire_enabled = 0;
    Open();
    EXPECT_FALSE(c->questionaryEnabled);
    EXPECT_TRUE(c->questionLabel->isHidden());
    EXPECT_TRUE(c->questionaryCheckBox.empty());
    // Without page 2 the first page leads straight to the steps, and its button says so.
    EXPECT_EQ(c->continueButton->title(), "Uninstall");
    Click(c->continueButton);
    EXPECT_EQ(mount.Ran(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(listener.HasAnotherConnection());
}

} // namespace
