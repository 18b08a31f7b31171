/*
 * Checks the component model through what it visibly does: ownership and the order in which owned
 * components are freed, the csDestroying and csFreeNotification states, insert and remove
 * notifications to siblings and to free-notification partners, naming rules, design-state spread,
 * Assign errors, class info and event values. TWatcher is the probe for most tests: it appends to
 * a shared log each notification it hears about another component, and in its destructor whether
 * it was marked destroying. Tests clear the log after setup, so only the step under test is
 * compared.
 */
#include <gtest/gtest.h>

#include <utility>

#include "TestClasses.h"

namespace qorv::platform::testing {
namespace {

// Records what it is told and what it sees while being destroyed.
class TWatcher : public TComponent {
public:
  explicit TWatcher(TComponent* AOwner, std::vector<std::string>* log) : TComponent(AOwner), log_(log) {}
  ~TWatcher() override {
    // Read during destruction, while the owner pointer is still set; stays false for a watcher
    // without an owner.
    if (Owner()) OwnerDestroyingSeen = Owner()->ComponentState().Contains(csDestroying);
    // The entry reads "~Name destroying" when Free marked the component before deletion and "~Name
    // plain" when it was deleted directly.
    if (log_) log_->push_back("~" + Name() + (ComponentState().Contains(csDestroying) ? " destroying" : " plain"));
  }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // The base class handles the notification first; the watcher only records it.
    TComponent::Notification(AComponent, Operation);
    // Notices about itself are skipped. A component inserted before it is named logs an empty
    // name, so the insert of the unnamed Other shows as "Watch +".
    if (AComponent != this && log_)
      log_->push_back(Name() + (Operation == opInsert ? " +" : " -") + AComponent->Name());
  }
  bool OwnerDestroyingSeen = false;

private:
  std::vector<std::string>* log_;
};

// Three watchers are freed through their owner; the log shows the last created going first, each
// already marked destroying.
TEST(ComponentTest, OwnerFreesOwnedInReverseOrderWhileMarkedDestroying) {
  std::vector<std::string> log;
  auto* owner = new TComponent(nullptr);
  for (const char* n : {"A", "B", "C"}) {
    auto* w = new TWatcher(owner, &log);
    w->SetName(n);
  }
  // Drops the insert entries the watchers logged about each other while being created.
  log.clear();
  owner->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"~C destroying", "~B destroying", "~A destroying"}));
}

TEST(ComponentTest, FreeMarksDestroyingBeforeTheDerivedDestructorRuns) {
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* w = new TWatcher(&owner, &log);
  w->SetName("W");
  auto* plain = new TWatcher(&owner, &log);
  plain->SetName("P");
  log.clear();
  w->Free();
  // W goes through Free and logs "destroying"; P is deleted directly and logs "plain". P's "-W"
  // comes after W's destructor line.
  delete plain;
  EXPECT_EQ(owner.ComponentCount(), 0);
  // P, a sibling, hears of W's removal.
  EXPECT_EQ(log, (std::vector<std::string>{"~W destroying", "P -W", "~P plain"}));
}

TEST(ComponentTest, InsertAndRemoveAreAnnouncedToTheOwnersComponents) {
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* watcher = new TWatcher(&owner, &log);
  watcher->SetName("Watch");
  auto* other = new TWatcher(&owner, nullptr);
  other->SetName("Other");
  // The insert was announced before the name was given.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Watch +");
  log.clear();
  // Deleting Other is announced to Watch as a removal, and the owner's count drops to 1.
  delete other;
  EXPECT_EQ(log, (std::vector<std::string>{"Watch -Other"}));
  EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST(ComponentTest, FreeNotificationReachesComponentsOfOtherOwners) {
  std::vector<std::string> log;
  auto* ownerA = new TComponent(nullptr);
  auto* ownerB = new TComponent(nullptr);
  auto* watcher = new TWatcher(ownerA, &log);
  watcher->SetName("Watch");
  auto* target = new TComponent(ownerB);
  target->SetName("Target");
  // Links components of different owners; the watcher is flagged csFreeNotification.
  watcher->FreeNotification(target);
  EXPECT_TRUE(watcher->ComponentState().Contains(csFreeNotification));
  log.clear();
  // Freeing ownerB frees Target, and the watcher hears of it even though ownerA does not own
  // Target.
  ownerB->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"Watch -Target"}));

  // The other way round: the watcher goes first, and the target's later
  // destruction must not reach it. The target hears of the watcher's going,
  // which is what makes it forget the watcher.
  auto* ownerC = new TComponent(nullptr);
  auto* target2 = new TWatcher(ownerC, &log);
  target2->SetName("T2");
  watcher->FreeNotification(target2);
  log.clear();
  ownerA->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"~Watch destroying", "T2 -Watch"}));
  log.clear();
  ownerC->Free();
  // Only T2's own destructor line appears; the freed watcher is not told.
  EXPECT_EQ(log, (std::vector<std::string>{"~T2 destroying"}));
}

TEST(ComponentTest, NamesAreIdentifiersUniqueWithinTheOwner) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  a->SetName("Button1");
  auto* b = new TComponent(&owner);
  // The duplicate check ignores case, so "button1" clashes with "Button1".
  EXPECT_THROW(b->SetName("button1"), EComponentError);
  EXPECT_THROW(b->SetName("1abc"), EComponentError);
  EXPECT_THROW(b->SetName("a-b"), EComponentError);
  b->SetName("_b2");
  // FindComponent also ignores case.
  EXPECT_EQ(owner.FindComponent("BUTTON1"), a);
  EXPECT_EQ(owner.FindComponent("_B2"), b);
  EXPECT_EQ(owner.FindComponent("none"), nullptr);
  EXPECT_EQ(b->ComponentIndex(), 1);
  // Index 2 is past the two owned components and throws instead of returning null.
  EXPECT_THROW(owner.Components(2), EListError);
}

TEST(ComponentTest, DesigningPropagatesToOwnedAndNewComponents) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  owner.SetDesigning(true);
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  auto* b = new TComponent(&owner);
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  // ThisOnly clears the flag on the owner alone, so a keeps csDesigning.
  owner.SetDesigning(false, TComponent::Propagation::ThisOnly);
  EXPECT_FALSE(owner.ComponentState().Contains(csDesigning));
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
}

TEST(ComponentTest, AssignFailsWithTheClassNames) {
  TStringList list;
  TInfoSettings settings;
  struct Row {
    TPersistent* dest;
    TPersistent* source;
    const char* message;
  };
  const Row rows[] = {
      {&list, &settings, "Cannot assign a TInfoSettings to a TStringList"},
      {&list, nullptr, "Cannot assign a nil to a TStringList"},
      {&settings, &list, "Cannot assign a TStringList to a TInfoSettings"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      // A null source is named "nil" in the message.
      row.dest->Assign(row.source);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), row.message);
    }
  }
  TStringList other;
  other.Add("x");
  // A source of the same class does assign, and Text joins its lines with CR LF.
  list.Assign(&other);
  EXPECT_EQ(list.Text(), "x\r\n");
}

TEST(ComponentTest, ClassInfoNamesAndInheritance) {
  TWidget w(nullptr);
  EXPECT_EQ(w.ClassName(), "TWidget");
  EXPECT_TRUE(w.InheritsFrom(TComponent::StaticClassInfo()));
  EXPECT_FALSE(w.InheritsFrom(TTestForm::StaticClassInfo()));
  // Published properties of ancestors come first.
  auto props = w.ClassInfo().Properties();
  ASSERT_FALSE(props.empty());
  EXPECT_EQ(props.front()->Name, "Tag");
  // FindProperty finds the property from a lower-case name.
  EXPECT_EQ(w.ClassInfo().FindProperty("interval")->Kind, TPropKind::Integer);
}

TEST(ComponentTest, EventsHoldObjectAndMethod) {
  TTestForm form(nullptr);
  TNotifyEvent e;
  EXPECT_FALSE(Assigned(e));
  e = TNotifyEvent::Of(&form, &TTestForm::WidgetTimer);
  ASSERT_TRUE(Assigned(e));
  EXPECT_EQ(e.Data(), &form);
  // Calling the event runs WidgetTimer on form, which counts calls in Timers.
  e(&form);
  EXPECT_EQ(form.Timers, 1);
  TAskEvent ask = TAskEvent::Of(&form, &TTestForm::WidgetAsk);
  bool answer = false;
  // The handler reports through the answer reference.
  ask(&form, "yes?", answer);
  EXPECT_TRUE(answer);
}

}  // namespace
}  // namespace qorv::platform::testing
