// The measurement-choice dialog, and the main window's "IMD" choice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WorkbenchTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "workbench/RadioDialogForm.h"
#include "workbench/RadioDialogObj.h"
#include "workbench/main.h"

namespace {

TEST(RadioDialogItems, SplitIntoLinesAsAStringListTakesThem) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"Single measurement\r\n3D mapping", {"Single measurement", "3D mapping"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n", {""}},
        {std::string("a\0b", 3), {"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

// The form is found as the active modal widget. The result is null until the dialog's modal loop
// has shown it, which is why WhenShown polls.
TRadioDialogForm* OpenForm() {
    return qobject_cast<TRadioDialogForm*>(QApplication::activeModalWidget());
}

// Runs `act` on the dialog form once it is shown; what it saw of the form is kept.
struct Seen {
    bool shown = false;
    QString caption, groupCaption;
    QStringList items;
    // Starts at -2, which differs from every index and from -1, so an unrecorded value cannot pass
    // as any answer.
    int checked = -2;
    QSize size;
    QRect group, ok, cancel;
};

// Execute blocks inside the dialog's modal loop, so a 5 ms timer polls from within that loop and
// stops on the first tick that finds the form. The timer lives on the heap and is freed with
// deleteLater from its own slot, because it is the sender of the signal being handled. `seen` is
// captured by reference and must outlive the Execute call that the poll runs under.
void WhenShown(Seen& seen, std::function<void(TRadioDialogForm&)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, act] {
        TRadioDialogForm* form = OpenForm();
        // Ticks before the modal form exists leave the timer running.
        if (!form) return;
        timer->stop();
        timer->deleteLater();
        seen.shown = true;
        seen.caption = form->windowTitle();
        seen.groupCaption = form->RadioGroup1->title();
        // Buttons are read in findChildren order, the same order ClickItem indexes.
        for (QRadioButton* r : form->RadioGroup1->findChildren<QRadioButton*>()) seen.items << r->text();
        seen.checked = form->ItemIndex();
        seen.size = form->size();
        seen.group = form->RadioGroup1->geometry();
        seen.ok = form->BitBtn1->geometry();
        seen.cancel = form->BitBtn2->geometry();
        // act runs after the snapshot, so the recorded fields show the form as first shown, before
        // act changes or closes it.
        act(*form);
    });
    timer->start();
}

// allWidgets also lists hidden widgets, so a zero count shows the form was destroyed and not
// merely hidden.
int FormsLeft() {
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        if (qobject_cast<TRadioDialogForm*>(w)) ++n;
    return n;
}

// The index must be below the number of buttons, counted in findChildren order.
void ClickItem(TRadioDialogForm& form, int index) {
    form.RadioGroup1->findChildren<QRadioButton*>().at(index)->click();
}

// No WhenShown poller is set up here, so if Execute showed a form on empty Items the test would
// hang instead of failing.
TEST(RadioDialog, EmptyItemsShowNothing) {
    TestApplication();
    TRadioDialog dialog;
    EXPECT_EQ(dialog.CaptionText, "");
    EXPECT_EQ(dialog.Items, "");
    EXPECT_EQ(dialog.ItemsCaption, "");
    EXPECT_EQ(dialog.FormHeight, 0);
    EXPECT_EQ(dialog.Execute(), -1);  // returns at once: a shown form would wait here
    EXPECT_EQ(FormsLeft(), 0);
}

struct AnswerCase {
    const char* name;
    std::function<void(TRadioDialogForm&)> act;
    int expected;
};

class RadioDialogAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Every row uses the same three items and the default captions, so the checks on the shown form
// hold for each way of ending the dialog.
TEST_P(RadioDialogAnswers, ReturnTheConfirmedIndexOrMinusOne) {
    TestApplication();
    TRadioDialog dialog;
    dialog.Items = "first\r\nsecond\r\nthird";
    Seen seen;
    WhenShown(seen, GetParam().act);
    EXPECT_EQ(dialog.Execute(), GetParam().expected);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.checked, 0);  // the first choice is selected when shown
    EXPECT_EQ(seen.items, (QStringList{"first", "second", "third"}));
    EXPECT_EQ(seen.caption, "Select option");
    EXPECT_EQ(seen.groupCaption, "Options");
    EXPECT_EQ(FormsLeft(), 0);  // no form is left after Execute
}

// Each row pairs an action with the expected result. OK returns the checked index and Return acts
// as OK. Cancel, Escape and closing the window each give -1, even after another item was clicked.
// The row name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, RadioDialogAnswers,
    ::testing::Values(AnswerCase{"OkAsShown", [](TRadioDialogForm& f) { f.BitBtn1->click(); }, 0},
                      AnswerCase{"SecondItemOk",
                                 [](TRadioDialogForm& f) {
                                     ClickItem(f, 1);
                                     f.BitBtn1->click();
                                 },
                                 1},
                      AnswerCase{"ReturnIsOk",
                                 [](TRadioDialogForm& f) {
                                     ClickItem(f, 2);
                                     QTest::keyClick(&f, Qt::Key_Return);
                                 },
                                 2},
                      AnswerCase{"Cancel",
                                 [](TRadioDialogForm& f) {
                                     ClickItem(f, 1);
                                     f.BitBtn2->click();
                                 },
                                 -1},
                      AnswerCase{"Escape", [](TRadioDialogForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }, -1},
                      AnswerCase{"Closed", [](TRadioDialogForm& f) { f.close(); }, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// With the default height of 0 the form is 142 high. At 200 the group is 200 - 53 = 147 high and
// both buttons sit at y = 200 - 34 = 166; the width stays 306 and all x values stay the same.
TEST(RadioDialog, CaptionsAndHeightFromTheProperties) {
    TestApplication();
    TRadioDialog dialog;
    dialog.Items = "only";
    for (int height : {0, 200}) {
        dialog.FormHeight = height;
        Seen seen;
        WhenShown(seen, [](TRadioDialogForm& f) { f.BitBtn1->click(); });
        EXPECT_EQ(dialog.Execute(), 0);
        const int h = height == 0 ? 142 : 200;
        EXPECT_EQ(seen.size, QSize(306, h));
        // The group stretches; the buttons keep their distance to the bottom.
        EXPECT_EQ(seen.group, QRect(24, 8, 257, h - 53));
        EXPECT_EQ(seen.ok, QRect(48, h - 34, 75, 25));
        EXPECT_EQ(seen.cancel, QRect(176, h - 34, 75, 25));
    }

    // The captions are set on the same dialog after the height runs, so they take effect on the
    // next Execute.
    dialog.CaptionText = "IMD measurements";
    dialog.ItemsCaption = "Select measurement type";
    Seen seen;
    WhenShown(seen, [](TRadioDialogForm& f) { f.BitBtn2->click(); });
    EXPECT_EQ(dialog.Execute(), -1);
    EXPECT_EQ(seen.caption, "IMD measurements");
    EXPECT_EQ(seen.groupCaption, "Select measurement type");
}

// The main window, with the IMD windows replaced by counters.
class ImdChoiceWindow : public TForm1 {
public:
    using TForm1::TForm1;
    // The overrides count calls, so the test sees which window the choice would open without
    // building it.
    void OpenImdStudyForm() override { ++study; }
    void OpenImdMappingForm() override { ++mapping; }
    int study = 0;
    int mapping = 0;
};

class ImdChoiceTest : public WindowTestBase {
protected:
    // The window is held in the base's form pointer, so TearDown closes and frees it. The returned
    // reference is valid until then.
    ImdChoiceWindow& OpenCounting() {
        auto window = std::make_unique<ImdChoiceWindow>(ui, clock, regional, Info());
        ImdChoiceWindow& w = *window;
        form = std::move(window);
        form->show();
        return w;
    }
};

TEST_F(ImdChoiceTest, OpensTheChosenWindowOrNothing) {
    ImdChoiceWindow& window = OpenCounting();
    TRadioDialog* d = window.RadioDialog1;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->CaptionText, "IMD measurements");
    EXPECT_EQ(d->ItemsCaption, "Select measurement type");
    EXPECT_EQ(d->FormHeight, 0);

    struct Case {
        std::function<void(TRadioDialogForm&)> act;
        int study, mapping;
    };
    // All rows run in order on one window, so the counts add up: OK on the first item opens the
    // study window (1, 0), the second item opens mapping (1, 1), and Cancel leaves both at (1, 1).
    const Case cases[] = {
        {[](TRadioDialogForm& f) { f.BitBtn1->click(); }, 1, 0},
        {[](TRadioDialogForm& f) {
             ClickItem(f, 1);
             f.BitBtn1->click();
         },
         1, 1},
        {[](TRadioDialogForm& f) { f.BitBtn2->click(); }, 1, 1},
    };
    for (const Case& c : cases) {
        Seen seen;
        bool buttonEnabled = false;
        WhenShown(seen, [&](TRadioDialogForm& f) {
            // The button state is read while the dialog is open, that is, during the button's own
            // click handler.
            buttonEnabled = window.IMDgraphBtn->isEnabled();
            c.act(f);
        });
        // click() returns only after the modal dialog has ended, because the dialog runs inside
        // the button's handler.
        window.IMDgraphBtn->click();
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(seen.items, (QStringList{"Single measurement", "3D mapping"}));
        EXPECT_EQ(seen.caption, "IMD measurements");
        EXPECT_EQ(seen.groupCaption, "Select measurement type");
        EXPECT_TRUE(buttonEnabled);  // the buttons are not disabled around the choice
        EXPECT_EQ(window.study, c.study);
        EXPECT_EQ(window.mapping, c.mapping);
        EXPECT_EQ(FormsLeft(), 0);
    }
}

}  // namespace
