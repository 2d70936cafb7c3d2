#include "app/selection.h"

#include <algorithm>
#include <utility>

namespace kadrix {

SelectionStep Press(SelectionState& state, TMouseButton button, TPoint at) {
  SelectionStep step;
  if (button == TMouseButton::mbRight) {
    step.What = SelectionStep::Action::Close;
    return step;
  }
  if (state.SelectionDone) return step;
  state.StartPoint = at;
  state.Selecting = true;
  return step;
}

SelectionStep Move(SelectionState& state, TPoint at) {
  SelectionStep step;
  if (!state.Selecting) return step;
  step.What = SelectionStep::Action::Frame;
  TRect r{std::min(state.StartPoint.X, at.X), std::min(state.StartPoint.Y, at.Y),
          std::max(state.StartPoint.X, at.X), std::max(state.StartPoint.Y, at.Y)};
  if (r.Left != r.Right && r.Top != r.Bottom) {
    step.HasFrame = true;
    step.Frame = r;
  }
  return step;
}

SelectionStep Release(SelectionState& state, TMouseButton button, TPoint at) {
  SelectionStep step;
  state.Selecting = false;
  if (button == TMouseButton::mbRight) {
    step.What = SelectionStep::Action::Close;
    return step;
  }
  if (state.SelectionDone) return step;
  state.SelectionDone = true;
  state.EndPoint = at;
  if (state.StartPoint.X > state.EndPoint.X) std::swap(state.StartPoint.X, state.EndPoint.X);
  if (state.StartPoint.Y > state.EndPoint.Y) std::swap(state.StartPoint.Y, state.EndPoint.Y);
  step.What = SelectionStep::Action::CutOut;
  step.Left = state.StartPoint.X;
  step.Top = state.StartPoint.Y;
  step.Right = int64_t{state.EndPoint.X} + 1;
  step.Bottom = int64_t{state.EndPoint.Y} + 1;
  return step;
}

}  // namespace kadrix
