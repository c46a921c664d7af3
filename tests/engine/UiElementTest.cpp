/*
 * Exercises the UI element tree directly, without a window or a frame loop: lookup by name and
 * kind, enabled and displayed state passed down from ancestors, class lists, parent links, click
 * handlers, value changes and progress clamping. Most of the element tests build a fresh Tree, a
 * small fixed hierarchy whose members also own the elements, so an element that a test detaches
 * can still be examined. Handlers and listeners that throw are expected to end up in the log and
 * not at the caller, which the tests concerned check through a log capture.
 */
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/VisualElement.h"
#include "tests/support/EngineFixture.h"

#include <cmath>
#include <stdexcept>

using namespace engine::ui;

namespace {

template <typename T> std::shared_ptr<T> Make(const std::string& name) {
    auto element = std::make_shared<T>();
    element->SetName(name);
    return element;
}

// root
//   panel
//     status (Label)
//     update (Button)
//     inner
//       status (Button)
//   list (ScrollView)
//     row
struct Tree {
    // These pointers own the elements alongside the tree itself, which is why a test can clear a
    // parent and go on using the child.
    std::shared_ptr<VisualElement> root = Make<VisualElement>("root");
    std::shared_ptr<VisualElement> panel = Make<VisualElement>("panel");
    std::shared_ptr<Label> status = Make<Label>("status");
    std::shared_ptr<Button> update = Make<Button>("update");
    std::shared_ptr<VisualElement> inner = Make<VisualElement>("inner");
    // Has the same name as the label, so a lookup by name alone has to choose by position and a
    // lookup by kind has to skip one of the two.
    std::shared_ptr<Button> statusButton = Make<Button>("status");
    std::shared_ptr<ScrollView> list = Make<ScrollView>("list");
    std::shared_ptr<VisualElement> row = Make<VisualElement>("row");

    Tree() {
        // The order of these calls is the document order the query test relies on: status comes
        // before update, and inner's button after both.
        root->Add(panel);
        panel->Add(status);
        panel->Add(update);
        panel->Add(inner);
        inner->Add(statusButton);
        root->Add(list);
        list->Add(row);
    }
};

} // namespace

TEST(VisualElementTest, QueryFindsTheFirstMatchOfNameAndKindInDocumentOrder) {
    Tree tree;
    // Both elements named status are a VisualElement; the label wins because it was added to panel
    // ahead of inner, which holds the button.
    EXPECT_EQ(tree.root->Q<VisualElement>("status"), tree.status);
    EXPECT_EQ(tree.root->Q<Label>("status"), tree.status);
    EXPECT_EQ(tree.root->Q<Button>("status"), tree.statusButton) << "the kind narrows the search";
    // The kind may be a base class: update is a Button and is found as a TextElement.
    EXPECT_EQ(tree.root->Q<TextElement>("update"), tree.update);
    EXPECT_EQ(tree.root->Q<Button>(), tree.update) << "an empty name matches any name";
    EXPECT_EQ(tree.root->Q<VisualElement>("row"), tree.row) << "inside the scroll view's content";
    EXPECT_EQ(tree.root->Q<Label>("update"), nullptr);
    EXPECT_EQ(tree.root->Q<VisualElement>("missing"), nullptr);
    EXPECT_EQ(tree.inner->Q<Label>("status"), nullptr) << "only the element and what lies inside it";
    EXPECT_EQ(tree.panel->Q<VisualElement>("panel"), tree.panel) << "the element itself comes first";
}

TEST(VisualElementTest, EnabledInHierarchyFollowsEveryAncestor) {
    Tree tree;
    tree.panel->SetEnabled(false);
    EXPECT_FALSE(tree.panel->EnabledSelf());
    // A disabled ancestor leaves the element's own flag alone; only the hierarchy query combines
    // the two.
    EXPECT_TRUE(tree.statusButton->EnabledSelf());
    EXPECT_FALSE(tree.statusButton->EnabledInHierarchy());
    EXPECT_FALSE(tree.update->EnabledInHierarchy());
    EXPECT_TRUE(tree.row->EnabledInHierarchy()) << "a sibling's subtree is not affected";

    tree.panel->SetEnabled(true);
    // With panel enabled again, disabling inner reaches statusButton but not update, which sits
    // beside inner.
    tree.inner->SetEnabled(false);
    EXPECT_TRUE(tree.update->EnabledInHierarchy());
    EXPECT_FALSE(tree.statusButton->EnabledInHierarchy());

    tree.list->SetEnabled(false);
    EXPECT_FALSE(tree.row->EnabledInHierarchy()) << "through the scroll view's content container";

    auto moved = tree.statusButton;
    // The button leaves inner, still disabled, for root, which is enabled. Its answer changes
    // although nobody calls SetEnabled on it.
    tree.root->Add(moved);
    EXPECT_TRUE(moved->EnabledInHierarchy()) << "moved out of the disabled element";
}

TEST(VisualElementTest, DisplayIsTheElementsOwnAndHidesWhatLiesInside) {
    Tree tree;
    EXPECT_EQ(tree.panel->Display(), DisplayStyle::Flex);
    tree.panel->SetDisplay(DisplayStyle::None);
    // Pins the number behind None to 1, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(tree.panel->Display()), 1);
    EXPECT_EQ(tree.status->Display(), DisplayStyle::Flex);
    EXPECT_FALSE(tree.status->DisplayedInHierarchy());
    EXPECT_TRUE(tree.row->DisplayedInHierarchy());
    tree.panel->SetDisplay(DisplayStyle::Flex);
    EXPECT_TRUE(tree.status->DisplayedInHierarchy());
}

TEST(VisualElementTest, ClassListHoldsEachNameOnceInOrder) {
    VisualElement element;
    element.AddToClassList("row");
    element.AddToClassList("selected");
    element.AddToClassList("row");
    EXPECT_EQ(element.ClassList(), (std::vector<std::string>{"row", "selected"}));
    element.EnableInClassList("selected", false);
    EXPECT_FALSE(element.ClassListContains("selected"));
    // Disabling an absent class and enabling one already present both change nothing, so the list
    // ends as row, highlight without a duplicate.
    element.EnableInClassList("selected", false);
    element.EnableInClassList("highlight", true);
    element.EnableInClassList("highlight", true);
    EXPECT_EQ(element.ClassList(), (std::vector<std::string>{"row", "highlight"}));
    element.RemoveFromClassList("row");
    element.RemoveFromClassList("absent");
    EXPECT_EQ(element.ClassList(), (std::vector<std::string>{"highlight"}));
}

TEST(VisualElementTest, AddMovesAnElementAndClearDetachesTheChildren) {
    Tree tree;
    tree.inner->Add(tree.update);
    EXPECT_EQ(tree.update->Parent(), tree.inner.get());
    EXPECT_EQ(tree.panel->Children().size(), 2u) << "removed from its old parent";

    // On a scroll view, Add, Clear and Children work on the content container, while
    // HierarchyChildren shows the container itself. Clear therefore drops row but keeps the place
    // where the Add below puts it back.
    tree.list->Clear();
    EXPECT_TRUE(tree.list->Children().empty());
    EXPECT_EQ(tree.list->HierarchyChildren().size(), 1u) << "the content container itself stays";
    EXPECT_EQ(tree.row->Parent(), nullptr);
    EXPECT_EQ(tree.root->Q<VisualElement>("row"), nullptr);

    tree.list->Add(tree.row);
    EXPECT_EQ(tree.row->Parent(), &tree.list->ContentContainer());
    EXPECT_EQ(tree.list->Children(), std::vector<std::shared_ptr<VisualElement>>{tree.row});
}

TEST(VisualElementTest, AddRefusesNullAndCycles) {
    Tree tree;
    EXPECT_THROW(tree.root->Add(nullptr), std::invalid_argument);
    // panel is the parent of inner, so this would close a loop; adding an element to itself is the
    // shortest such loop.
    EXPECT_THROW(tree.inner->Add(tree.panel), std::invalid_argument);
    EXPECT_THROW(tree.panel->Add(tree.panel), std::invalid_argument);
    // An Add that detached the element first and checked afterwards would leave panel without its
    // parent here.
    EXPECT_EQ(tree.panel->Parent(), tree.root.get()) << "a refused add changes nothing";
}

TEST(VisualElementTest, AChildOutlivingItsParentHasNoParent) {
    std::shared_ptr<Label> child = Make<Label>("child");
    {
        auto parent = Make<VisualElement>("parent");
        parent->Add(child);
        // Disabled so that the child's answer depends on the parent: false while the parent lives,
        // true once it is gone.
        parent->SetEnabled(false);
        EXPECT_FALSE(child->EnabledInHierarchy());
    }
    // The parent went away at the end of the block. The child's link must read as null from then
    // on instead of pointing at freed memory.
    EXPECT_EQ(child->Parent(), nullptr);
    EXPECT_TRUE(child->EnabledInHierarchy());
}

TEST(ButtonTest, ClickRunsEveryHandlerOnlyWhenEnabledInTheHierarchy) {
    testing_support::LogCapture log;
    Tree tree;
    int first = 0, second = 0;
    // The handler that throws is registered first, so the second one running proves that the click
    // carried on after the error.
    tree.update->Clicked([&] {
        ++first;
        throw std::runtime_error("handler failed");
    });
    tree.update->Clicked([&] { ++second; });

    tree.update->Click();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1) << "a failing handler does not stop the others";
    EXPECT_EQ(log.MessagesAt(engine::LogLevel::Exception),
              std::vector<std::string>{"Unhandled error: handler failed"});

    // Neither click counts, so second stays at 1. The button is enabled again in between to let
    // the second click test the parent's flag alone.
    tree.update->SetEnabled(false);
    tree.update->Click();
    tree.update->SetEnabled(true);
    tree.panel->SetEnabled(false);
    tree.update->Click();
    EXPECT_EQ(second, 1) << "disabled itself, then through its parent";
}

TEST(ButtonTest, AHandlerMayChangeTheHandlersAndTheTreeWhileTheClickRuns) {
    Tree tree;
    int clicks = 0, later = 0;
    // Both changes happen while Click is going through the handlers: Clear detaches the very
    // button being clicked, and a hundred new handlers would make a plain vector reallocate under
    // the loop. The handler registered next must still run, and the new ones must wait.
    tree.update->Clicked([&] {
        tree.panel->Clear();
        for (int i = 0; i < 100; ++i)
            tree.update->Clicked([&] { ++later; });
    });
    tree.update->Clicked([&] { ++clicks; });
    tree.update->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(later, 0) << "handlers added during a click hear the next one";
    // The button has no parent by now but is enabled itself, so the click counts. The 100 handlers
    // from the first click run; the 100 added during this one stay silent.
    tree.update->Click();
    EXPECT_EQ(later, 100);
}

TEST(FieldTest, ValueChangedIsRaisedOnlyForADifferentValue) {
    TextField field;
    std::vector<std::pair<std::string, std::string>> events;
    field.RegisterValueChangedCallback([&](const ChangeEvent<std::string>& event) {
        events.emplace_back(event.previousValue, event.newValue);
    });

    // Five assignments give two events. The repeated value is equal and silent. The one without
    // notification is stored all the same, so setting "quiet" again is no change, and clearing the
    // field reports "quiet" as the previous value although no listener was told of it.
    field.SetValue("example.org");
    field.SetValue("example.org");
    field.SetValueWithoutNotify("quiet");
    field.SetValue("quiet");
    field.SetValue("");
    EXPECT_EQ(field.Value(), "");
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"", "example.org"}, {"quiet", ""}}));

    Toggle toggle;
    std::vector<bool> values;
    toggle.RegisterValueChangedCallback(
        [&](const ChangeEvent<bool>& event) { values.push_back(event.newValue); });
    // A new toggle is already false, so this raises nothing. The last true counts because the
    // silent reset to false came before it.
    toggle.SetValue(false);
    toggle.SetValue(true);
    toggle.SetValue(true);
    toggle.SetValueWithoutNotify(false);
    toggle.SetValue(true);
    EXPECT_EQ(values, (std::vector<bool>{true, true}));
}

TEST(FieldTest, AFailingListenerIsReportedAndTheOthersStillHear) {
    testing_support::LogCapture log;
    TextField field;
    std::string heard;
    // Registered ahead of the working listener, so heard being set shows that the error was caught
    // for this listener alone. It neither reaches the caller of SetValue nor undoes the stored
    // value.
    field.RegisterValueChangedCallback(
        [](const ChangeEvent<std::string>&) { throw std::runtime_error("bad port"); });
    field.RegisterValueChangedCallback(
        [&](const ChangeEvent<std::string>& event) { heard = event.newValue; });
    field.SetValue("8080");
    EXPECT_EQ(heard, "8080");
    EXPECT_EQ(field.Value(), "8080");
    EXPECT_EQ(log.Count("bad port"), 1u);
}

TEST(ProgressBarTest, ValueIsClampedToAPercentage) {
    struct Case {
        float set;
        float expected;
    };
    // NaN needs its own case because it compares false with every number, so an ordinary clamp
    // would let it through; the bar must give 0. Infinity ends at 100 just as 250 does.
    for (auto [set, expected] : {Case{42.5f, 42.5f}, Case{-3, 0}, Case{100, 100}, Case{250, 100},
                                 Case{NAN, 0}, Case{INFINITY, 100}}) {
        ProgressBar bar;
        bar.SetValue(set);
        EXPECT_EQ(bar.Value(), expected) << "set " << set;
    }
    ProgressBar bar;
    bar.SetValue(12.5f);
    bar.SetTitle("3.1 / 25.0 MiB");
    // The number is shown without padding zeros, and setting a title does not replace it.
    EXPECT_EQ(bar.ShownValue(), "12.5");
    EXPECT_EQ(bar.ShownText(), "3.1 / 25.0 MiB");
}
