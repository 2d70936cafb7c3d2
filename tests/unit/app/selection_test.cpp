#include "app/selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace kadrix {
namespace {

using Action = SelectionStep::Action;
constexpr auto L = TMouseButton::mbLeft;
constexpr auto M = TMouseButton::mbMiddle;
constexpr auto R = TMouseButton::mbRight;

struct Event {
  char Kind;  // 'D'own, 'M'ove, 'U'p
  TMouseButton Button;
  int X, Y;
};

SelectionStep Feed(SelectionState& s, const std::vector<Event>& events) {
  SelectionStep last;
  for (const Event& e : events) {
    TPoint at{e.X, e.Y};
    last = e.Kind == 'D'   ? Press(s, e.Button, at)
           : e.Kind == 'M' ? Move(s, at)
                           : Release(s, e.Button, at);
  }
  return last;
}

struct CutOutCase {
  const char* Name;
  std::vector<Event> Events;
  int64_t Left, Top, Right, Bottom;
};

TEST(Selection, EveryWayOfSelectingGivesTheNormalisedRectangle) {
  const CutOutCase cases[] = {
      {"down-right", {{'D', L, 10, 20}, {'M', L, 12, 22}, {'U', L, 13, 25}}, 10, 20, 14, 26},
      {"up-left", {{'D', L, 13, 25}, {'U', L, 10, 20}}, 10, 20, 14, 26},
      {"down-left", {{'D', L, 13, 20}, {'U', L, 10, 25}}, 10, 20, 14, 26},
      {"up-right", {{'D', L, 10, 25}, {'U', L, 13, 20}}, 10, 20, 14, 26},
      {"middle button", {{'D', M, 13, 25}, {'U', M, 10, 20}}, 10, 20, 14, 26},
      {"click is 1x1", {{'D', L, 7, 9}, {'U', L, 7, 9}}, 7, 9, 8, 10},
      {"second button moves the start",
       {{'D', L, 50, 50}, {'D', M, 10, 20}, {'U', M, 13, 25}},
       10,
       20,
       14,
       26},
      {"first release finishes", {{'D', L, 10, 20}, {'D', M, 1, 1}, {'U', L, 3, 4}}, 1, 1, 4, 5},
      {"release without press starts at 0,0", {{'U', L, 13, 25}}, 0, 0, 14, 26},
      {"right release before does not block",
       {{'U', R, 5, 5}, {'D', L, 2, 2}, {'U', L, 3, 3}},
       2,
       2,
       4,
       4},
      {"negative corner", {{'D', L, -3, 4}, {'U', L, 2, -1}}, -3, -1, 3, 5},
  };
  for (const CutOutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SelectionState s;
    SelectionStep step = Feed(s, c.Events);
    ASSERT_EQ(step.What, Action::CutOut);
    EXPECT_EQ(step.Left, c.Left);
    EXPECT_EQ(step.Top, c.Top);
    EXPECT_EQ(step.Right, c.Right);
    EXPECT_EQ(step.Bottom, c.Bottom);
    EXPECT_FALSE(s.Selecting);
    EXPECT_TRUE(s.SelectionDone);
    EXPECT_EQ(s.StartPoint, (TPoint{static_cast<int>(c.Left), static_cast<int>(c.Top)}));
    EXPECT_EQ(s.EndPoint, (TPoint{static_cast<int>(c.Right - 1), static_cast<int>(c.Bottom - 1)}));
  }
}

TEST(Selection, ExtremeCornersDoNotOverflow) {
  SelectionState s;
  Press(s, L, {INT32_MIN, INT32_MIN});
  SelectionStep step = Release(s, L, {INT32_MAX, INT32_MAX});
  ASSERT_EQ(step.What, Action::CutOut);
  EXPECT_EQ(step.Right - step.Left, int64_t{1} << 32);
}

TEST(Selection, FrameFollowsThePointerAndVanishesOnThePressRowOrColumn) {
  struct {
    TPoint To;
    bool HasFrame;
    TRect Frame;
  } const cases[] = {
      {{13, 25}, true, {10, 20, 13, 25}},
      {{5, 15}, true, {5, 15, 10, 20}},
      {{5, 25}, true, {5, 20, 10, 25}},
      {{10, 25}, false, {}},  // on the press column
      {{13, 20}, false, {}},  // on the press row
      {{10, 20}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.To.X << "," << c.To.Y);
    SelectionState s;
    Press(s, L, {10, 20});
    SelectionStep step = Move(s, c.To);
    ASSERT_EQ(step.What, Action::Frame);
    EXPECT_EQ(step.HasFrame, c.HasFrame);
    if (c.HasFrame) {
      EXPECT_EQ(step.Frame, c.Frame);
    }
    EXPECT_TRUE(s.Selecting);
  }
}

TEST(Selection, MovesDrawNothingUnlessDragging) {
  SelectionState waiting;
  EXPECT_EQ(Move(waiting, {5, 5}).What, Action::None);
  SelectionState finished;
  Feed(finished, {{'D', L, 1, 1}, {'U', L, 5, 5}});
  EXPECT_EQ(Move(finished, {9, 9}).What, Action::None);
}

TEST(Selection, FinishedSelectionIgnoresSelectingButtons) {
  SelectionState s;
  Feed(s, {{'D', L, 10, 20}, {'U', L, 13, 25}});
  const SelectionState before = s;
  for (TMouseButton b : {L, M}) {
    EXPECT_EQ(Press(s, b, {1, 1}).What, Action::None);
    EXPECT_EQ(Release(s, b, {2, 2}).What, Action::None);
  }
  EXPECT_EQ(s.StartPoint, before.StartPoint);
  EXPECT_EQ(s.EndPoint, before.EndPoint);
  EXPECT_TRUE(s.SelectionDone);
  EXPECT_FALSE(s.Selecting);
  // The right button still closes.
  EXPECT_EQ(Press(s, R, {1, 1}).What, Action::Close);
  EXPECT_EQ(Release(s, R, {1, 1}).What, Action::Close);
}

TEST(Selection, RightButtonClosesInEveryState) {
  {
    SelectionState s;  // waiting
    EXPECT_EQ(Press(s, R, {3, 3}).What, Action::Close);
    EXPECT_FALSE(s.Selecting);
    EXPECT_FALSE(s.SelectionDone);
  }
  {
    SelectionState s;  // a press during a drag leaves Selecting set
    Press(s, L, {10, 20});
    EXPECT_EQ(Press(s, R, {3, 3}).What, Action::Close);
    EXPECT_TRUE(s.Selecting);
    EXPECT_EQ(s.StartPoint, (TPoint{10, 20}));
  }
  {
    SelectionState s;  // a release during a drag clears it first
    Press(s, L, {10, 20});
    EXPECT_EQ(Release(s, R, {3, 3}).What, Action::Close);
    EXPECT_FALSE(s.Selecting);
    EXPECT_FALSE(s.SelectionDone);
  }
}

}  // namespace
}  // namespace kadrix
